#include "central/CentralDatabase.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>

#include <libpq-fe.h>
#include <sys/socket.h>

namespace {
// The libpq keywords a URI may carry; anything else (a password first of all) is refused.
constexpr const char* PassedKeywords[] = {
    "sslmode", "sslrootcert", "sslcert", "sslkey", "sslcrl", "connect_timeout",
    "application_name", "service", "target_session_attrs", "gssencmode", "channel_binding"};

// The keywords the station always sets: bounded waits, so that neither a server that is gone,
// nor a cut network, nor a lock held elsewhere holds a forwarder for long, and a UTC session
// for the times read back.
QString FixedOptions()
{
    return QStringLiteral("keepalives=1;keepalives_idle=10;keepalives_interval=5;"
                          "keepalives_count=3;tcp_user_timeout=30000;"
                          "options='-c TimeZone=UTC -c client_min_messages=warning "
                          "-c statement_timeout=%1s -c lock_timeout=%2s'")
        .arg(CentralStatementTimeout.count())
        .arg(CentralLockTimeout.count());
}

// The sslmodes under which libpq checks the server's certificate against the station's CA.
bool Verified(const QString& SslMode)
{
    return SslMode == QLatin1String("verify-full") || SslMode == QLatin1String("verify-ca");
}

// A host that is a folder (or empty: libpq's default socket folder) is a Unix socket on this
// machine, which no one on the network can sit in the middle of.
bool UnixSocket(const QString& Host)
{
    return Host.isEmpty() || Host.startsWith(QLatin1Char('/'));
}

// The PGconn under Qt's driver, for what QSqlDatabase does not say (the socket, TLS).
PGconn* Connection(const QSqlDatabase& Db)
{
    const QVariant handle = Db.driver() ? Db.driver()->handle() : QVariant();
    // Qt names the type by libpq's struct tag (pg_conn*), older Qt by the typedef.
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "pg_conn*") != 0 &&
                              qstrcmp(handle.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

// What libpq actually made of the connection, whatever the URI, the environment (PGHOST,
// PGSSLMODE) or a service file said: empty when it is a socket or verified TLS, otherwise the
// sslmode that it ran under.
std::optional<QString> UnverifiedMode(PGconn* Conn)
{
    const char* host = PQhost(Conn);
    if (host && (host[0] == '/' || host[0] == '@'))
        return std::nullopt;
    QString mode;
    if (PQconninfoOption* options = PQconninfo(Conn)) {
        for (PQconninfoOption* o = options; o->keyword; ++o)
            if (qstrcmp(o->keyword, "sslmode") == 0 && o->val)
                mode = QString::fromUtf8(o->val);
        PQconninfoFree(options);
    }
    if (PQsslInUse(Conn) == 1 && Verified(mode))
        return std::nullopt;
    return mode.isEmpty() ? QStringLiteral("none") : mode;
}

// QPSQL joins the options into the libpq connection string as they stand, so a value must be
// one plain word: a blank or a quote would start a keyword of its own.
bool PlainValue(const QString& Value)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._/:+-]+$"));
    return plain.match(Value).hasMatch();
}

TCentralFailure Classify(const QString& Text)
{
    if (Text.contains(QLatin1String("database \"")) && Text.contains(QLatin1String("does not exist")))
        return cfUnknownDatabase;
    for (const char* refused :
         {"password authentication failed", "no password supplied", "role \"",
          "pg_hba.conf", "authentication failed", "permission denied for database",
          "not permitted to log in"})
        if (Text.contains(QLatin1String(refused)))
            return cfLoginRefused;
    return cfUnreachable;
}

QString OneLine(QString Text)
{
    Text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return Text.simplified();
}
}  // namespace

QString TCentralTarget::Display() const
{
    const QString user = User.isEmpty() ? QStringLiteral("(login name)") : User;
    // The service entry names the servers (and libpq may take its ports too).
    if (!Service.isEmpty() && Hosts.size() == 1 && Hosts[0].Host.isEmpty() && Hosts[0].Port == 0)
        return QStringLiteral("%1@(service %2)/%3").arg(user, Service, Database);
    QStringList hosts;
    for (const TCentralHost& h : Hosts)
        hosts << QStringLiteral("%1:%2")
                     .arg(h.Host.isEmpty()               ? QStringLiteral("(local socket)")
                          : h.Host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(h.Host)
                                                             : h.Host)
                     .arg(h.Port == 0 ? 5432 : h.Port);
    return QStringLiteral("%1@%2/%3").arg(user, hosts.join(QLatin1Char(',')), Database);
}

namespace {
// "h", "h:p", "[v6]:p" or ":p", one entry of the URI's host list; percent-decoded.
bool SplitHostEntry(const QString& Entry, QString* Host, QString* Port)
{
    QString rest = Entry;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        *Host = rest.mid(1, close - 1);
        rest = rest.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        *Port = rest.mid(1);
    } else {
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        *Host = colon < 0 ? rest : rest.left(colon);
        *Port = colon < 0 ? QString() : rest.mid(colon + 1);
    }
    *Host = QUrl::fromPercentEncoding(Host->toUtf8());
    return true;
}
}  // namespace

bool ParseCentralUri(const QString& Uri, TCentralTarget* Target, QString* Error,
                     bool AllowUnverified)
{
    const auto bad = [&](const QString& Why) {
        *Error = QStringLiteral("bad central database URI: %1").arg(Why);
        return false;
    };
    // QUrl takes one host, libpq a list (postgresql://user@h1:p1,h2:p2/db): the list is read
    // here, and QUrl reads the rest with one stand-in host in its place.
    const qsizetype schemeEnd = Uri.indexOf(QLatin1String("://"));
    const QString scheme = schemeEnd < 0 ? QString() : Uri.left(schemeEnd).toLower();
    if (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))
        return bad(QStringLiteral("it must start with postgresql://"));
    const QString afterScheme = Uri.mid(schemeEnd + 3);
    qsizetype authorityEnd = afterScheme.size();
    for (const QChar end : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')})
        if (const qsizetype at = afterScheme.indexOf(end); at >= 0)
            authorityEnd = std::min(authorityEnd, at);
    const QString authority = afterScheme.left(authorityEnd);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString hostList = authority.mid(at + 1);
    const QUrl url(QStringLiteral("postgresql://%1stand-in%2")
                       .arg(authority.left(at + 1), afterScheme.mid(authorityEnd)),
                   QUrl::StrictMode);
    if (!url.isValid())
        return bad(QStringLiteral("not a URI (%1)").arg(url.errorString()));
    if (!url.password().isEmpty())
        return bad(QStringLiteral("it holds a password; keep passwords in ~/.pgpass (or "
                                  "PGPASSFILE) or the service file, never in the URI"));
    TCentralTarget t;
    t.User = url.userName(QUrl::FullyDecoded);
    t.Database = url.path(QUrl::FullyDecoded).mid(1);
    if (t.Database.isEmpty() || t.Database.contains(QLatin1Char('/')))
        return bad(QStringLiteral("it names no database (postgresql://user@host:port/dbname)"));
    QStringList hosts;
    QStringList ports;
    for (const QString& entry : hostList.split(QLatin1Char(','))) {
        QString host;
        QString port;
        if (!SplitHostEntry(entry, &host, &port))
            return bad(QStringLiteral("%1 is not a host with an optional :port").arg(entry));
        hosts << host;
        ports << port;
    }
    QStringList options;
    QSet<QString> seen;
    QString sslMode;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        // libpq would take the last of two, so a URI could say one thing and do another.
        if (seen.contains(key))
            return bad(QStringLiteral("parameter %1 is given twice").arg(key));
        seen.insert(key);
        if (key == QLatin1String("sslmode"))
            sslMode = value;
        if (key == QLatin1String("service"))
            t.Service = value;
        if (key == QLatin1String("password"))
            return bad(QStringLiteral("it holds a password; keep passwords in ~/.pgpass (or "
                                      "PGPASSFILE) or the service file, never in the URI"));
        // In the query they replace the URI's own, as libpq has it: a socket folder
        // (?host=/var/run/postgresql), or lists (?host=h1,h2&port=p1,p2).
        if (key == QLatin1String("host")) {
            hosts = value.split(QLatin1Char(','));
            continue;
        }
        if (key == QLatin1String("port")) {
            ports = value.split(QLatin1Char(','));
            continue;
        }
        bool known = false;
        for (const char* keyword : PassedKeywords)
            known = known || key == QLatin1String(keyword);
        if (!known)
            return bad(QStringLiteral("parameter %1 is not taken").arg(key));
        if (!PlainValue(value))
            return bad(QStringLiteral("%1=%2 is not a plain word").arg(key, value));
        options << key + QLatin1Char('=') + value;
    }
    // One port stands for every host, as in libpq; any other count says the list is wrong.
    if (ports.size() != 1 && ports.size() != hosts.size())
        return bad(QStringLiteral("%1 hosts but %2 ports").arg(hosts.size()).arg(ports.size()));
    t.Hosts.clear();
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        const QString& host = hosts[i];
        const QString& portText = ports.size() == 1 ? ports[0] : ports[i];
        // An empty entry would be libpq's default socket in the middle of a list of servers.
        if (host.isEmpty() && hosts.size() > 1)
            return bad(QStringLiteral("the host list %1 has an empty host")
                           .arg(hosts.join(QLatin1Char(','))));
        if (!host.isEmpty() && !PlainValue(host))
            return bad(QStringLiteral("host %1 is not a plain host name or folder").arg(host));
        bool number = true;
        const int port = portText.isEmpty() ? 0 : portText.toInt(&number);
        if (!number || (!portText.isEmpty() && (port < 1 || port > 65535)))
            return bad(QStringLiteral("port %1 of %2 is not a port (1 to 65535)")
                           .arg(portText, host.isEmpty() ? QStringLiteral("the local socket") : host));
        if (!AllowUnverified && !UnixSocket(host) && !Verified(sslMode))
            return bad(QStringLiteral("a connection to %1 over the network needs "
                                      "sslmode=verify-full (or verify-ca) and sslrootcert= naming "
                                      "the CA that signed the server's certificate, not %2 "
                                      "([Central] AllowUnverified=true in the station's settings "
                                      "allows less)")
                           .arg(host, sslMode.isEmpty() ? QStringLiteral("no sslmode")
                                                        : QStringLiteral("sslmode=") + sslMode));
        t.Hosts.push_back(TCentralHost{host, port});
    }
    t.AllowUnverified = AllowUnverified;
    *Target = t;
    Target->Options = options.join(QLatin1Char(';'));
    return true;
}

QString NewCentralConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("brenlo-central-%1").arg(next.fetch_add(1));
}

bool OpenCentralDatabase(const TCentralTarget& Target, const QString& ConnectionName,
                         int ConnectSeconds, TCentralFailure* Failure, QString* Error)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *Failure = cfNoDriver;
        *Error = QStringLiteral("central database: Qt's PostgreSQL driver (QPSQL, Debian "
                                "package libqt6sql6-psql) is not installed");
        return false;
    }
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), ConnectionName);
        // QPSQL quotes the host name whole, so libpq reads a list from it; the ports go as
        // one option, as QPSQL's port is a single number. No port at all leaves a service
        // entry's own list in force.
        QStringList hosts;
        QStringList ports;
        bool anyPort = false;
        for (const TCentralHost& h : Target.Hosts) {
            hosts << h.Host;
            ports << QString::number(h.Port == 0 ? 5432 : h.Port);
            anyPort = anyPort || h.Port != 0;
        }
        db.setHostName(hosts.join(QLatin1Char(',')));
        db.setUserName(Target.User);
        db.setDatabaseName(Target.Database);
        QString options = QStringLiteral("connect_timeout=%1;").arg(ConnectSeconds);
        if (anyPort)
            options += QStringLiteral("port=%1;").arg(ports.join(QLatin1Char(',')));
        options += FixedOptions();
        if (!Target.Options.isEmpty())
            options += QLatin1Char(';') + Target.Options;
        db.setConnectOptions(options);
        ok = db.open();
        if (!ok) {
            const QString text = OneLine(db.lastError().databaseText().isEmpty()
                                             ? db.lastError().text()
                                             : db.lastError().databaseText());
            *Failure = Classify(text);
            switch (*Failure) {
            case cfUnknownDatabase:
                *Error = QStringLiteral("central database: unknown database \"%1\" on %2")
                             .arg(Target.Database, Target.Display());
                break;
            case cfLoginRefused:
                *Error = QStringLiteral("central database: login refused for %1 (%2)")
                             .arg(Target.Display(), text);
                break;
            default:
                *Error = QStringLiteral("central database: cannot reach the server for %1 (%2)")
                             .arg(Target.Display(), text);
            }
        } else if (PGconn* conn = Connection(db); !conn) {
            ok = false;
            *Failure = cfNoDriver;
            *Error = QStringLiteral("central database: Qt's PostgreSQL driver gives no libpq "
                                    "connection to check");
        } else if (const std::optional<QString> mode = UnverifiedMode(conn);
                   mode && !Target.AllowUnverified) {
            ok = false;
            *Failure = cfUnverified;
            *Error = QStringLiteral("central database: the connection to %1 is not verified "
                                    "TLS (sslmode %2); name sslmode=verify-full and "
                                    "sslrootcert= in the URI, or allow it with [Central] "
                                    "AllowUnverified=true")
                         .arg(Target.Display(), *mode);
        }
        if (!ok)
            db.close();
    }
    if (!ok) {
        QSqlDatabase::removeDatabase(ConnectionName);
        return false;
    }
    *Failure = cfNone;
    return true;
}

void CloseCentralDatabase(const QString& ConnectionName)
{
    {
        QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(ConnectionName);
}

TCentralFailure StatementFailure(QSqlDatabase& Db, const QString& Error)
{
    // Qt's driver ends the text with the SQLSTATE, in every language the server speaks:
    // lock_not_available (lock_timeout) and query_canceled (statement_timeout, or a DBA's
    // pg_cancel_backend). Neither says anything of the runs.
    for (const char* code : {"(55P03)", "(57014)"})
        if (Error.contains(QLatin1String(code)))
            return cfTimedOut;
    return StatementFailure(Db);
}

TCentralFailure StatementFailure(QSqlDatabase& Db)
{
    // A server that went away leaves the connection broken: a trivial query fails too.
    QSqlQuery probe(Db);
    return probe.exec(QStringLiteral("SELECT 1")) ? cfStatement : cfUnreachable;
}

TCentralBreaker::~TCentralBreaker()
{
    {
        const std::lock_guard<std::mutex> lock(Lock);
        Ending = true;
    }
    Changed.notify_all();
    if (Watcher.joinable())
        Watcher.join();
}

void TCentralBreaker::Attach(QSqlDatabase& Db)
{
    PGconn* conn = Connection(Db);
    const std::lock_guard<std::mutex> lock(Lock);
    Socket = conn ? PQsocket(conn) : -1;
    if (BreakAll)
        ShutDown();
}

void TCentralBreaker::Detach()
{
    const std::lock_guard<std::mutex> lock(Lock);
    Socket = -1;
    Due.reset();
}

void TCentralBreaker::Break()
{
    const std::lock_guard<std::mutex> lock(Lock);
    BreakAll = true;
    ShutDown();
}

bool TCentralBreaker::Broken() const
{
    const std::lock_guard<std::mutex> lock(Lock);
    return BreakAll;
}

void TCentralBreaker::Arm(std::chrono::milliseconds Bound)
{
    {
        const std::lock_guard<std::mutex> lock(Lock);
        Due = std::chrono::steady_clock::now() + Bound;
        WatchFired = false;
        if (!Watcher.joinable())
            Watcher = std::thread([this] { Watch(); });
    }
    Changed.notify_all();
}

void TCentralBreaker::Disarm()
{
    {
        const std::lock_guard<std::mutex> lock(Lock);
        Due.reset();
    }
    Changed.notify_all();
}

bool TCentralBreaker::Fired() const
{
    const std::lock_guard<std::mutex> lock(Lock);
    return WatchFired;
}

void TCentralBreaker::Watch()
{
    std::unique_lock<std::mutex> lock(Lock);
    while (!Ending) {
        if (!Due) {
            Changed.wait(lock);
        } else if (std::chrono::steady_clock::now() >= *Due) {
            WatchFired = true;
            Due.reset();
            ShutDown();
        } else {
            Changed.wait_until(lock, *Due);
        }
    }
}

void TCentralBreaker::ShutDown()
{
    // Only shut down, never closed: the fd stays libpq's until it closes the connection, which
    // comes after Detach, so it cannot be another file's by now.
    if (Socket >= 0)
        ::shutdown(Socket, SHUT_RDWR);
}

QString CentralServerMessage(const QSqlError& Error)
{
    // QPSQL gives libpq's message: "ERROR:  text", then DETAIL or CONTEXT lines, then the code.
    QString text = Error.databaseText().section(QLatin1Char('\n'), 0, 0).trimmed();
    if (text.startsWith(QLatin1String("ERROR:")))
        text = text.mid(6).trimmed();
    return text.isEmpty() ? OneLine(Error.text()) : text;
}
