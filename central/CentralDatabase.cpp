#include "central/CentralDatabase.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>

namespace {
// The libpq keywords a URI may carry; anything else (a password first of all) is refused.
constexpr const char* PassedKeywords[] = {
    "sslmode", "sslrootcert", "sslcert", "sslkey", "sslcrl", "connect_timeout",
    "application_name", "service", "target_session_attrs", "gssencmode", "channel_binding"};

// The keywords the station always sets: bounded waits, so that neither a server that is gone
// nor a cut network holds a forwarder for long, and a UTC session for the times read back.
constexpr const char* FixedOptions =
    "keepalives=1;keepalives_idle=10;keepalives_interval=5;keepalives_count=3;"
    "tcp_user_timeout=30000;options='-c TimeZone=UTC -c client_min_messages=warning'";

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
    return QStringLiteral("%1@%2:%3/%4")
        .arg(User.isEmpty() ? QStringLiteral("(login name)") : User,
             Host.isEmpty() ? QStringLiteral("(local socket)") : Host)
        .arg(Port)
        .arg(Database);
}

bool ParseCentralUri(const QString& Uri, TCentralTarget* Target, QString* Error)
{
    const auto bad = [&](const QString& Why) {
        *Error = QStringLiteral("bad central database URI: %1").arg(Why);
        return false;
    };
    const QUrl url(Uri, QUrl::StrictMode);
    if (!url.isValid())
        return bad(QStringLiteral("not a URI (%1)").arg(url.errorString()));
    if (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres"))
        return bad(QStringLiteral("it must start with postgresql://"));
    if (!url.password().isEmpty())
        return bad(QStringLiteral("it holds a password; keep passwords in ~/.pgpass (or "
                                  "PGPASSFILE) or the service file, never in the URI"));
    TCentralTarget t;
    t.Host = url.host(QUrl::FullyDecoded);
    t.User = url.userName(QUrl::FullyDecoded);
    t.Port = url.port(5432);
    t.Database = url.path(QUrl::FullyDecoded).mid(1);
    if (t.Database.isEmpty() || t.Database.contains(QLatin1Char('/')))
        return bad(QStringLiteral("it names no database (postgresql://user@host:port/dbname)"));
    QStringList options;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("password"))
            return bad(QStringLiteral("it holds a password; keep passwords in ~/.pgpass (or "
                                      "PGPASSFILE) or the service file, never in the URI"));
        if (key == QLatin1String("host")) {  // a socket folder: ?host=/var/run/postgresql
            if (!PlainValue(value))
                return bad(QStringLiteral("host=%1 is not a plain host name or folder").arg(value));
            t.Host = value;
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
        db.setHostName(Target.Host);
        db.setPort(Target.Port);
        db.setUserName(Target.User);
        db.setDatabaseName(Target.Database);
        QString options = QStringLiteral("connect_timeout=%1;").arg(ConnectSeconds) +
                          QLatin1String(FixedOptions);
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
        }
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

TCentralFailure StatementFailure(QSqlDatabase& Db)
{
    // A server that went away leaves the connection broken: a trivial query fails too.
    QSqlQuery probe(Db);
    return probe.exec(QStringLiteral("SELECT 1")) ? cfStatement : cfUnreachable;
}

QString CentralServerMessage(const QSqlError& Error)
{
    // QPSQL gives libpq's message: "ERROR:  text", then DETAIL or CONTEXT lines, then the code.
    QString text = Error.databaseText().section(QLatin1Char('\n'), 0, 0).trimmed();
    if (text.startsWith(QLatin1String("ERROR:")))
        text = text.mid(6).trimmed();
    return text.isEmpty() ? OneLine(Error.text()) : text;
}
