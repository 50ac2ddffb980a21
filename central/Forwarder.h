#pragma once
// Store and forward: the station's SQLite file stays its store of record, and the forwarder
// sends every run not yet forwarded to the central database, oldest first, in batches of one
// central transaction each, and marks them forwarded only after the central commit. A run the
// central database refuses for what it holds is set aside (ForwardMarks.h) and the runs after
// it go on; a refusal for anything else (the connection, the login or its privileges, the
// server's state) leaves every run waiting.
#include "central/CentralDatabase.h"
#include "central/ForwardMarks.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class QThread;
class QTimer;

struct TForwardOptions {
    int BatchSize = 200;
    int ConnectSeconds = 5;
    // No new batch starts once this has passed; the batch under way ends first.
    QDeadlineTimer Deadline = QDeadlineTimer(QDeadlineTimer::Forever);
    const std::atomic<bool>* Stop = nullptr;  // no new batch once it is true
    // Lets the owner end a wait on the server at once (it breaks the connection); without one
    // the pass has a breaker of its own for StatementBound.
    TCentralBreaker* Breaker = nullptr;
    // A statement the server has not answered in this time is broken off here: a server that
    // is frozen ends no statement by its own time-out.
    std::chrono::milliseconds StatementBound = CentralStatementTimeout + std::chrono::seconds(5);
    // The station's name in its settings; the server stores the runs under the name granted
    // to the login and refuses to while the two differ (cfIdentity).
    QString Station;
    // Called once connected and the schema and the station's name checked, with the runs
    // waiting then.
    std::function<void(int64_t Waiting)> Connected;
    // The runs set aside before wait again, first (an engineer mended the cause).
    bool RetrySetAside = false;
};

struct TForwardResult {
    int64_t Sent = 0;      // runs the central database committed in this pass
    int64_t Waiting = -1;  // runs still waiting afterwards; -1 when the file cannot be read
    TCentralFailure Failure = cfNone;
    QString Error;         // one line naming the failure
    std::vector<TSetAsideRun> SetAside;  // runs set aside in this pass
    int64_t SetAsideTotal = 0;           // runs set aside in the file afterwards
};

// Whether the central database refused a write for what a run holds, by its SQLSTATE: a data
// exception (22), an integrity violation (23) other than a unique or foreign key clash, which
// only the server's own rows explain, or a limit a value passes (54, like an index row too
// big). Anything else (a lost connection, 08; a missing privilege, 42501, or any 42; a
// shutdown, 57P; a lock or statement time-out, 55P03 and 57014; no SQLSTATE at all) is the
// server's or the connection's, and the runs wait.
bool RefusedForContent(const QString& SqlState);

// "Set aside, not forwarded: the run of 2024-05-01 09:15:02 UTC, serial SN-4 (uid …): the
// central database refused it: value "40000" is out of range for type smallint (22003)."
// Stored texts escaped for a terminal; one line for Memo1 and for --forward.
QString SetAsideLine(const TSetAsideRun& Run);

// One pass on the calling thread: sends the waiting runs of the records file at LocalPath
// (already at the current local schema) until none wait, something fails, or the deadline or
// the stop flag ends it between batches. Connects only when runs wait. However the server
// behaves, it ends within the connection wait plus StatementBound per statement batch.
TForwardResult ForwardWaiting(const QString& LocalPath, const TCentralTarget& Target,
                              const TForwardOptions& Options);

class TForwardWorker;

// Forwards in the background, on a thread of its own, so the window never waits for the
// network or the server. While the server cannot be reached it tries again after 1 s, then
// twice as long each time up to 60 s; Memo1 hears one line when forwarding stops and one when
// it resumes, never one per run, and one line for each run set aside. A central schema newer
// than this tool knows stops forwarding for the rest of the session. A login the server
// refuses as this station (no grant, or another station's name) is such a stop too: the runs
// wait, and the retries find it mended.
class TForwarder : public QObject {
    Q_OBJECT
public:
    // Station: the name in the station's settings (TForwardOptions::Station).
    TForwarder(QString LocalPath, TCentralTarget Target, QString Station = QString(),
               QObject* Parent = nullptr);
    // Breaks off the pass under way (a batch not yet committed stays waiting) and stops the
    // thread: within ConnectSeconds, whatever the server does.
    ~TForwarder() override;

    // Starts the thread with a first pass.
    void Start();
    // A run was stored: a pass now, unless forwarding is waiting out a back-off.
    void Wake();

    static constexpr std::chrono::seconds FirstRetry{1};
    static constexpr std::chrono::seconds LongestRetry{60};
    // The connection wait, which nothing breaks off: it bounds the window's close.
    static constexpr int ConnectSeconds = 3;

signals:
    // One line for Memo1, delivered on the thread that made the forwarder.
    void MemoLine(const QString& Line);

private:
    QThread* Thread = nullptr;
    TForwardWorker* Worker = nullptr;
    std::atomic<bool> Stopping{false};
    TCentralBreaker Breaker;
};
