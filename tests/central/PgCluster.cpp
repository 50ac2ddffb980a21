#include "PgCluster.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Debian keeps each server version's tools in /usr/lib/postgresql/VERSION/bin; the newest.
QString ServerBin()
{
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, because as text "9" would sort after "16". A name that is not a whole
    // number, such as "9.6", counts as 0 and goes to the front, so the backward walk below reaches
    // it last.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    // A version folder without initdb, as a client-only install leaves it, is passed over for the
    // next older one.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it)
        if (QFile::exists(root.filePath(*it + QStringLiteral("/bin/initdb"))))
            return root.filePath(*it + QStringLiteral("/bin"));
    // Make turns the empty path into its error about a missing server.
    return {};
}

// A port nobody listens on now; the server may still lose it to another program, so Start
// tries a few.
int FreePort()
{
    // Binds to port 0, which lets the kernel choose an unused port, reads the choice back and
    // closes the socket so that the server can take it. Returns 0 when a call fails.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The calls run in this order and the first failure leaves port at 0. getsockname gives the
    // port in network byte order: the bytes 0x1F 0x90 become 8080 through ntohs.
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

// Changes the owner of this one path and not of what a folder holds, so files put there later by
// root need a call of their own. False when the machine has no postgres user or chown is refused.
bool ChownToPostgres(const QString& Root)
{
    const passwd* pw = getpwnam("postgres");
    return pw && chown(QFile::encodeName(Root).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

// Runs one program to its end; success means a normal exit with status 0. Output may be null when
// the caller has no use for the text, which goes into Error on a failure in either case.
bool Run(const QString& Program, const QStringList& Args, QString* Output, QString* Error,
         int TimeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Program, Args);
    // This is also false when the program could not be started at all, so a missing tool reads as
    // "did not finish" with nothing after the colon.
    if (!p.waitForFinished(TimeoutMs)) {
        p.kill();
        // Waits for the killed child to end, so that its last output can be read and the QProcess
        // is not destroyed while the child still runs.
        p.waitForFinished();
        *Error = Program + QStringLiteral(" did not finish: ") + QString::fromLocal8Bit(p.readAll());
        return false;
    }
    // Output is filled before the status is judged, so a caller also sees what a failed run
    // printed.
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (Output)
        *Output = out;
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *Error = QStringLiteral("%1 %2 failed: %3").arg(Program, Args.join(QLatin1Char(' ')), out);
        return false;
    }
    return true;
}
}  // namespace

// The temporary folder exists from here on and goes when Dir is destroyed; CreateIn gives it up
// early.
TPgCluster::TPgCluster() : Dir(std::make_unique<QTemporaryDir>()) {}

// The members are destroyed after this body, so the server is told to stop before Dir deletes the
// folder under it. A throwaway cluster gets the immediate stop, as its data goes anyway.
TPgCluster::~TPgCluster()
{
    QString ignored;
    // A kept cluster stops cleanly, so that its next start needs no recovery.
    if (Running)
        Stop(!Kept, &ignored);
}

// As root, the tool runs through runuser as the postgres user; "--" ends runuser's own options, so
// that -D and the like reach the tool. Bin and AsRoot must be set before the first call.
bool TPgCluster::RunServerTool(const QString& Tool, const QStringList& Args, QString* Error,
                               int TimeoutMs) const
{
    const QString program = Bin + QLatin1Char('/') + Tool;
    if (AsRoot)
        return Run(QStringLiteral("runuser"),
                   QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"),
                               program} + Args,
                   nullptr, Error, TimeoutMs);
    return Run(program, Args, nullptr, Error, TimeoutMs);
}

bool TPgCluster::Create(QString* Error, bool Durable)
{
    // Dir is empty once CreateIn has run, so Create on such an object fails here and leaves the
    // caller's folder alone.
    if (!Dir || !Dir->isValid()) {
        *Error = QStringLiteral("no temporary folder");
        return false;
    }
    Root = Dir->path();
    return Make(Durable, Error);
}

// The file data/PG_VERSION, which initdb writes, decides the path taken. Without it the cluster is
// made from scratch. With it, the fields that Make would fill are set here and the server is just
// started, on the certificates and password already in the folder.
bool TPgCluster::CreateIn(const QString& Folder, bool Durable, QString* Error)
{
    Dir.reset();  // the folder is the caller's and stays
    Kept = true;
    // Absolute, because the server changes into its data directory, where a relative socket folder
    // or certificate path would lead elsewhere.
    Root = QDir(Folder).absolutePath();
    if (!QDir().mkpath(Root)) {
        *Error = QStringLiteral("cannot make %1").arg(Root);
        return false;
    }
    if (!QFile::exists(FilePath(QStringLiteral("data/PG_VERSION"))))
        return Make(Durable, Error);
    DurableWrites = Durable;
    Bin = ServerBin();
    AsRoot = geteuid() == 0;
    Reopen = true;
    // The superuser's password from the last time stands for any port.
    if (!QFile::exists(PasswordFile())) {
        *Error = QStringLiteral("%1 is missing").arg(PasswordFile());
        return false;
    }
    qputenv("PGPASSFILE", QFile::encodeName(PasswordFile()));
    return Start(Error);
}

// Root must be set and exist. The certificates come before Start, which turns ssl on and names
// their files; the password comes after it, because ALTER ROLE needs a running server.
bool TPgCluster::Make(bool Durable, QString* Error)
{
    DurableWrites = Durable;
    Bin = ServerBin();
    if (Bin.isEmpty()) {
        *Error = QStringLiteral("no PostgreSQL server under /usr/lib/postgresql (install the "
                                "Debian package postgresql: tools/install-deps.sh)");
        return false;
    }
    AsRoot = geteuid() == 0;
    // The server creates its socket and log directly in Root, so the postgres user has to own that
    // folder before any tool runs there.
    if (AsRoot && !ChownToPostgres(Root)) {
        *Error = QStringLiteral("cannot give %1 to the postgres user").arg(Root);
        return false;
    }
    // The template: made once per machine and server version, then copied, which takes a
    // fraction of initdb's time. Made aside and renamed, so a half-made one is never used.
    const QString version = QFileInfo(QFileInfo(Bin).path()).fileName();
    const QString tmp = QDir::tempPath();
    // With Bin at /usr/lib/postgresql/16/bin and user 1000 the name ends in 16-1000. The version
    // is in it because data directories differ between major versions, the user because the server
    // insists on owning its data.
    const QString templ = tmp + QStringLiteral("/brenlo-pg-template-%1-%2").arg(version).arg(geteuid());
    if (!QFile::exists(templ + QStringLiteral("/PG_VERSION"))) {
        // The UUID keeps two processes that make the template at the same time out of each other's
        // folder.
        const QString making = templ + QStringLiteral(".making-") + QUuid::createUuid().toString(QUuid::Id128);
        QDir().mkpath(making);
        if (AsRoot && !ChownToPostgres(making)) {
            *Error = QStringLiteral("cannot give %1 to the postgres user").arg(making);
            return false;
        }
        // Trust on the socket lets the superuser in before any password exists, while scram on TCP
        // makes the URIs need one. -N skips the flush to disk, and C.UTF-8 keeps the sort order
        // the same whatever the machine's locale.
        if (!RunServerTool(QStringLiteral("initdb"),
                           {QStringLiteral("-D"), making + QStringLiteral("/data"),
                            QStringLiteral("-U"), QStringLiteral("postgres"),
                            QStringLiteral("--auth-local=trust"),
                            QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-N"),
                            QStringLiteral("-E"), QStringLiteral("UTF8"),
                            QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-instructions")},
                           Error, 180000))
            return false;
        // Another process may have won the race; its template is as good.
        if (!QDir().rename(making + QStringLiteral("/data"), templ))
            QDir(making).removeRecursively();
        QDir(making).removeRecursively();
    }
    QString out;
    // -a keeps owner and modes, without which the server would refuse the data directory. The
    // target must not exist yet, or cp would put the template inside it as a subfolder.
    if (!Run(QStringLiteral("cp"), {QStringLiteral("-a"), templ, FilePath(QStringLiteral("data"))},
             &out, Error, 60000))
        return false;
    // The variable belongs to the whole process and its children inherit it, so the cluster made
    // last decides which password file libpq reads.
    qputenv("PGPASSFILE", QFile::encodeName(PasswordFile()));
    if (!MakeServerCertificate(Error) || !Start(Error))
        return false;
    // 32 hexadecimal digits, which need no escaping in the SQL literal or in the password file.
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    // Goes over the socket, where no password is asked. The file gets the password only after the
    // server has accepted it.
    return Psql(QStringLiteral("postgres"),
                QStringLiteral("ALTER ROLE postgres PASSWORD '%1'").arg(password), &out, Error) &&
           AddPassword(QStringLiteral("postgres"), password, Error);
}

bool TPgCluster::Start(QString* Error)
{
    // A new port is worth trying only when the last one was taken, so any other failure leaves the
    // loop early.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // PortNumber is 0 on a new object, so its first attempt draws a port; on a restart the
        // first attempt keeps the old one and the later attempts draw.
        if (PortNumber == 0 || attempt > 0)
            PortNumber = FreePort();
        // pg_ctl hands this string to the server split at blanks, so Root and ClusterName must
        // contain none.
        QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1")
                              .arg(PortNumber)
                              .arg(Root);
        // With both off, a crash of the server process still keeps what was committed, since the
        // operating system holds the written pages; a crash of the whole machine may not.
        if (!DurableWrites)
            options += QStringLiteral(" -c fsync=off -c full_page_writes=off");
        // For a setting given twice the later one wins, so ServerOptions can override the settings
        // before it but not the cluster name and ssl settings after it.
        if (!ServerOptions.isEmpty())
            options += QLatin1Char(' ') + ServerOptions;
        // A standby reports this name to its primary as application_name, which is how MakeStandby
        // finds it in pg_stat_replication.
        if (!ClusterName.isEmpty())
            options += QStringLiteral(" -c cluster_name=%1").arg(ClusterName);
        options += QStringLiteral(" -c ssl=on -c ssl_cert_file=%1 -c ssl_key_file=%2")
                       .arg(FilePath(QStringLiteral("server.crt")),
                            FilePath(QStringLiteral("server.key")));
        // -w returns once the server accepts connections, after at most 60 seconds. The outer
        // limit of 90 seconds is longer, so that pg_ctl can give its own message before Run would
        // kill it.
        if (RunServerTool(QStringLiteral("pg_ctl"),
                          {QStringLiteral("-D"), FilePath(QStringLiteral("data")),
                           QStringLiteral("-l"), FilePath(QStringLiteral("server.log")),
                           QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                           QStringLiteral("-o"), options, QStringLiteral("start")},
                          Error, 90000)) {
            Running = true;
            return true;
        }
        // Keep the same port after a restart when it is still free: the stations keep their URI.
        QFile log(FilePath(QStringLiteral("server.log")));
        // The reason for a refused start, such as a port in use, stands in the server's log and
        // not in pg_ctl's output, so the tail has to be added before the search below.
        if (log.open(QIODevice::ReadOnly))
            *Error += QStringLiteral(" | server log: ") + QString::fromLocal8Bit(log.readAll().right(2000));
        if (!Error->contains(QLatin1String("in use")))
            return false;
    }
    // Reached after five taken ports; Error holds the text of the last attempt, as Run replaces it
    // on every failure.
    return false;
}

// Running is cleared before the attempt, so the destructor does not try again after a failed stop.
// The port and folder stay set for a later Start.
bool TPgCluster::Stop(bool Immediate, QString* Error)
{
    Running = false;
    return RunServerTool(QStringLiteral("pg_ctl"),
                         {QStringLiteral("-D"), FilePath(QStringLiteral("data")),
                          QStringLiteral("-m"),
                          Immediate ? QStringLiteral("immediate") : QStringLiteral("fast"),
                          QStringLiteral("-w"), QStringLiteral("stop")},
                         Error);
}

QString TPgCluster::Uri(const QString& User, const QString& Database) const
{
    return PlainUri(User, Database) +
           QStringLiteral("?sslmode=verify-full&sslrootcert=%1").arg(CaFile());
}

QString TPgCluster::PlainUri(const QString& User, const QString& Database) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(User).arg(PortNumber).arg(Database);
}

QString TPgCluster::CaFile() const { return FilePath(QStringLiteral("ca.crt")); }

// Writes a self-signed certificate and its key into the root folder. -nodes leaves the key without
// a passphrase, which openssl would otherwise stop to ask for. CertificateFile is set even when
// openssl fails.
bool TPgCluster::MakeCa(const QString& Name, QString* CertificateFile, QString* Error) const
{
    // Elliptic-curve keys: made in milliseconds, where RSA would slow every test's start.
    *CertificateFile = FilePath(Name + QStringLiteral(".crt"));
    return Run(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                QStringLiteral("/CN=brenlo test CA %1").arg(Name), QStringLiteral("-keyout"),
                FilePath(Name + QStringLiteral(".key")), QStringLiteral("-out"),
                *CertificateFile},
               nullptr, Error, 60000);
}

// Makes the CA first, because -CA and -CAkey have openssl sign with that key instead of the new
// certificate's own. openssl runs as the caller, so under root the key must be handed to postgres
// afterwards.
bool TPgCluster::MakeServerCertificate(QString* Error) const
{
    QString ca;
    const QString key = FilePath(QStringLiteral("server.key"));
    if (!MakeCa(QStringLiteral("ca"), &ca, Error) ||
        !Run(QStringLiteral("openssl"),
             {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
              QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
              QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
              QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
              QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
              QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-CA"),
              ca, QStringLiteral("-CAkey"), FilePath(QStringLiteral("ca.key")),
              QStringLiteral("-keyout"), key, QStringLiteral("-out"),
              FilePath(QStringLiteral("server.crt"))},
             nullptr, Error, 60000))
        return false;
    // The server refuses a key that others may read, and must own it.
    if (!QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        (AsRoot && !ChownToPostgres(key))) {
        *Error = QStringLiteral("cannot give %1 to the server alone").arg(key);
        return false;
    }
    return true;
}

// Root begins with a slash, which libpq takes for a socket folder. -X skips the user's psqlrc, and
// -A -t leave bare values: a count of 0 prints as "0" and a line end. Notices land in Output too,
// since Run merges both streams.
bool TPgCluster::Psql(const QString& Database, const QString& Sql, QString* Output,
                      QString* Error, int TimeoutMs) const
{
    return Run(Bin + QStringLiteral("/psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
                Root, QStringLiteral("-p"), QString::number(PortNumber), QStringLiteral("-U"),
                QStringLiteral("postgres"), QStringLiteral("-d"), Database, QStringLiteral("-c"), Sql},
               Output, Error, TimeoutMs);
}

// Does not go through Run, because the caller wants psql's own exit status. A crash and a psql
// that could not be started give -1 as well.
int TPgCluster::PsqlClient(const QStringList& Args, QString* Output) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Bin + QStringLiteral("/psql"), QStringList{QStringLiteral("-X")} + Args);
    const bool finished = p.waitForFinished(60000);
    if (!finished) {
        p.kill();
        p.waitForFinished();
    }
    *Output = QString::fromLocal8Bit(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Trust on the socket lets in any role that may log in, so User may be one without a password.
bool TPgCluster::PsqlFile(const QString& Database, const QString& Path, QString* Output,
                          QString* Error, const QString& User) const
{
    // No -v ON_ERROR_STOP here: whether the script stops at an error is the script's own.
    return Run(Bin + QStringLiteral("/psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"), Root,
                QStringLiteral("-p"), QString::number(PortNumber), QStringLiteral("-U"), User,
                QStringLiteral("-d"), Database, QStringLiteral("-f"), Path},
               Output, Error, 60000);
}

// For a standby this is the primary's file, so a password added through either cluster serves
// both.
QString TPgCluster::PasswordFile() const
{
    return PasswordPath.isEmpty() ? FilePath(QStringLiteral("pgpass")) : PasswordPath;
}

QString TPgCluster::FilePath(const QString& Name) const { return Root + QLatin1Char('/') + Name; }

bool TPgCluster::AddPassword(const QString& User, const QString& Password, QString* Error)
{
    QFile file(PasswordFile());
    if (!file.open(QIODevice::Append) ||
        file.write(QStringLiteral("127.0.0.1:*:*:%1:%2\n").arg(User, Password).toUtf8()) < 0) {
        *Error = file.errorString();
        return false;
    }
    // libpq ignores a password file that others may read.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// Asks at least once, even with a timeout of 0. A query that fails counts as "not yet", so a
// server that is still coming up is simply asked again.
bool TPgCluster::WaitFor(const QString& Sql, const QString& Expected, int TimeoutMs,
                         QString* Error) const
{
    QDeadlineTimer deadline(TimeoutMs);
    QString out;
    while (true) {
        // New in each round, so the final message shows the error of the last query and not one
        // from earlier.
        QString failed;
        if (Psql(QStringLiteral("postgres"), Sql, &out, &failed) && out.trimmed() == Expected)
            return true;
        if (deadline.hasExpired()) {
            *Error = QStringLiteral("after %1 ms, %2 gave \"%3\" %4, not \"%5\"")
                         .arg(TimeoutMs)
                         .arg(Sql, out.trimmed(), failed, Expected);
            return false;
        }
        QThread::msleep(50);
    }
}

// Standby must be freshly constructed, not created: it brings its own temporary folder, and the
// fields set here replace what Make would set. This cluster must be running, and its folder must
// outlast the standby's use of the password file there.
bool TPgCluster::MakeStandby(TPgCluster* Standby, bool Synchronous, QString* Error)
{
    TPgCluster& s = *Standby;
    if (!s.Dir || !s.Dir->isValid()) {
        *Error = QStringLiteral("no temporary folder");
        return false;
    }
    s.Root = s.Dir->path();
    s.Bin = Bin;
    s.AsRoot = AsRoot;
    s.DurableWrites = DurableWrites;
    s.ClusterName = QStringLiteral("standby");
    s.PasswordPath = PasswordFile();
    if (AsRoot && !ChownToPostgres(s.Root)) {
        *Error = QStringLiteral("cannot give %1 to the postgres user").arg(s.Root);
        return false;
    }
    // The same certificate: it is for 127.0.0.1, where both listen, so the stations verify
    // either server against the one CA.
    for (const char* file : {"ca.crt", "server.crt", "server.key"}) {
        const QString name = QString::fromLatin1(file);
        // QFile::copy does not overwrite, so a second call with the same Standby ends here.
        if (!QFile::copy(FilePath(name), s.FilePath(name))) {
            *Error = QStringLiteral("cannot copy %1 to the standby").arg(name);
            return false;
        }
    }
    // Under root the copy belongs to root, so the key has to be handed over again.
    const QString key = s.FilePath(QStringLiteral("server.key"));
    if (!QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        (AsRoot && !ChownToPostgres(key))) {
        *Error = QStringLiteral("cannot give %1 to the server alone").arg(key);
        return false;
    }
    // Over this cluster's socket as the superuser, whom initdb's pg_hba.conf lets replicate
    // there; -R leaves standby.signal and primary_conninfo for the standby to stream with.
    if (!RunServerTool(QStringLiteral("pg_basebackup"),
                       {QStringLiteral("-h"), Root, QStringLiteral("-p"),
                        QString::number(PortNumber), QStringLiteral("-U"),
                        QStringLiteral("postgres"), QStringLiteral("-D"),
                        s.FilePath(QStringLiteral("data")), QStringLiteral("-R"),
                        QStringLiteral("-X"), QStringLiteral("stream"), QStringLiteral("-c"),
                        QStringLiteral("fast")},
                       Error, 120000) ||
        !s.Start(Error))
        return false;
    // Prints nothing until the standby streams, then its sync_state, which both waits below
    // compare.
    const QString streaming =
        QStringLiteral("SELECT sync_state FROM pg_stat_replication WHERE application_name = '%1' "
                       "AND state = 'streaming'")
            .arg(s.ClusterName);
    if (!Synchronous)
        return WaitFor(streaming, QStringLiteral("async"), 60000, Error);
    // Set after the copy, so that the standby, once promoted and alone, waits for no standby.
    QString out;
    // Two psql calls, because ALTER SYSTEM cannot run in a transaction block and several
    // statements in one -c would form one. The new setting takes effect at the reload, without a
    // restart.
    return Psql(QStringLiteral("postgres"),
                QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = '%1'").arg(s.ClusterName),
                &out, Error) &&
           Psql(QStringLiteral("postgres"), QStringLiteral("SELECT pg_reload_conf()"), &out,
                Error) &&
           WaitFor(streaming, QStringLiteral("sync"), 60000, Error);
}

// pg_is_in_recovery prints f once the server has left standby mode and can take writes.
bool TPgCluster::Promote(QString* Error)
{
    return RunServerTool(QStringLiteral("pg_ctl"),
                         {QStringLiteral("-D"), FilePath(QStringLiteral("data")),
                          QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                          QStringLiteral("promote")},
                         Error, 90000) &&
           WaitFor(QStringLiteral("SELECT pg_is_in_recovery()"), QStringLiteral("f"), 60000, Error);
}
