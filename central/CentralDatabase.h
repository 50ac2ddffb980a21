#pragma once
// The factory's central database of runs: PostgreSQL, reached through Qt's QPSQL driver, given
// as a connection URI (postgresql://user@host:port/dbname?sslmode=verify-full&sslrootcert=…).
// Passwords never travel in the URI: libpq finds them in ~/.pgpass (or the file PGPASSFILE
// names) and in the service file, which the URI may name with ?service=NAME. Over the network
// the server must show a certificate the station verifies, unless its settings allow less.
#include <QSqlDatabase>
#include <QList>
#include <QSqlError>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// The server's own bounds on every statement of a station's session: a lock held elsewhere (a
// DBA's partition job) ends the wait after CentralLockTimeout, any statement after
// CentralStatementTimeout; the station then tries again later.
inline constexpr std::chrono::seconds CentralLockTimeout{10};
inline constexpr std::chrono::seconds CentralStatementTimeout{30};

// What stopped a connection, so that the one line a station prints names it.
enum TCentralFailure {
    cfNone,
    cfBadUri,           // the URI cannot be used; nothing was tried
    cfNoDriver,         // Qt's PostgreSQL driver is not installed
    cfUnreachable,      // no server answered (down, wrong host or port, network)
    cfLoginRefused,     // the server refused the user (no such role, wrong or no password)
    cfUnknownDatabase,  // the server has no database of that name
    cfSchema,           // the central database has no schema yet
    cfNewerSchema,      // the central schema is newer than this tool knows
    cfStatement,        // a statement failed on a working connection
    cfLocal,            // the station's own records file cannot be read or marked
    cfTimedOut,         // the server did not finish in time (a lock held elsewhere, a slow server)
    cfUnverified,       // the connection is not verified TLS, and the settings do not allow that
    cfIdentity,         // the server refused this login's station: no grant, or another name
};

// One server a station may reach: a host name or address, or a socket folder.
struct TCentralHost {
    QString Host;  // empty: libpq's default (the local socket)
    int Port = 0;  // 0: none given, libpq's default (5432, or the port a service entry names)
};

struct TCentralTarget {
    // Tried in this order; with target_session_attrs=read-write libpq takes the first that
    // accepts writes, so a station follows its server to a promoted standby by itself.
    QList<TCentralHost> Hosts{TCentralHost{}};
    QString User;      // empty: libpq's default (the login name)
    QString Database;
    QString Options;   // further libpq keywords from the URI's query, checked, "key=value;..."
    QString Service;   // ?service=NAME: the entry that names the servers when the URI does not
    bool AllowUnverified = false;  // [Central] AllowUnverified: TCP without a verified certificate

    // "user@host:port,host2:port2/dbname" for messages; never a password, as the target holds
    // none.
    QString Display() const;
};

// Reads a postgresql:// (or postgres://) URI. False with a one-line reason when it is not one,
// holds a password, has a parameter this tool does not pass on or one given twice, or reaches
// the server over the network without sslmode=verify-full or verify-ca while AllowUnverified
// (the settings' [Central] AllowUnverified) is false. A Unix socket (a host that is a folder)
// needs no TLS. Several hosts are libpq's list, postgresql://user@h1:p1,h2:p2/db (or
// ?host=h1,h2&port=p1,p2), each checked the same way; an empty host in a list, a port that is
// not one, or more than one port for another number of hosts is refused.
bool ParseCentralUri(const QString& Uri, TCentralTarget* Target, QString* Error,
                     bool AllowUnverified = false);

// Opens a connection named ConnectionName for the calling thread, waiting at most
// ConnectSeconds for the server, with the session in UTC and the time-outs above. The
// connection libpq made is checked too (an environment variable or a service file may have
// chosen its host and sslmode): over the network it must be verified TLS unless
// Target.AllowUnverified. On failure the connection is removed, Failure says which kind and
// Error is one line that names it.
bool OpenCentralDatabase(const TCentralTarget& Target, const QString& ConnectionName,
                         int ConnectSeconds, TCentralFailure* Failure, QString* Error);
// Closes and removes the connection; every query on it must be gone.
void CloseCentralDatabase(const QString& ConnectionName);

// A connection name no other connection of this process has.
QString NewCentralConnectionName();

// The kind of failure a failed statement on an open connection shows: cfUnreachable when the
// connection itself was lost (the server went away), cfStatement otherwise.
TCentralFailure StatementFailure(QSqlDatabase& Db);
// The same with the statement's error text: cfTimedOut when the server ended it at one of the
// time-outs above (or a DBA cancelled it), which says nothing of what was sent.
TCentralFailure StatementFailure(QSqlDatabase& Db, const QString& Error);

// Lets another thread end a connection's wait at once, by shutting its socket down: a statement
// blocked on a lock, or on a server that stopped answering (which no server-side time-out
// ends), fails as a lost connection. The connection's thread attaches the breaker after
// opening and detaches it before closing.
class TCentralBreaker {
public:
    TCentralBreaker() = default;
    ~TCentralBreaker();
    TCentralBreaker(const TCentralBreaker&) = delete;
    TCentralBreaker& operator=(const TCentralBreaker&) = delete;

    void Attach(QSqlDatabase& Db);
    void Detach();
    // Any thread: breaks the attached connection, and every one attached later, for good.
    void Break();
    bool Broken() const;
    // The connection's thread: breaks the attached connection unless Disarm comes within
    // Bound; Fired says whether it did.
    void Arm(std::chrono::milliseconds Bound);
    void Disarm();
    bool Fired() const;

private:
    void Watch();
    void ShutDown();  // Lock held

    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::thread Watcher;  // started by the first Arm
    int Socket = -1;
    bool BreakAll = false;
    bool Ending = false;
    bool WatchFired = false;
    std::optional<std::chrono::steady_clock::time_point> Due;
};

// The server's own words for a failed statement, in one line: "station name mismatch: ...".
QString CentralServerMessage(const QSqlError& Error);
