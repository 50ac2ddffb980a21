#pragma once
// Store and forward: the station's SQLite file stays its store of record, and the forwarder
// sends every run not yet forwarded to the central database, oldest first, in batches of one
// central transaction each, and marks them forwarded only after the central commit.
#include "central/CentralDatabase.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

class QThread;
class QTimer;

struct TForwardOptions {
    int BatchSize = 200;
    int ConnectSeconds = 5;
    // No new batch starts once this has passed; the batch under way ends first.
    QDeadlineTimer Deadline = QDeadlineTimer(QDeadlineTimer::Forever);
    const std::atomic<bool>* Stop = nullptr;  // no new batch once it is true
    // The station's name in its settings; the server stores the runs under the name granted
    // to the login and refuses to while the two differ (cfIdentity).
    QString Station;
    // Called once connected and the schema and the station's name checked, with the runs
    // waiting then.
    std::function<void(int64_t Waiting)> Connected;
};

struct TForwardResult {
    int64_t Sent = 0;      // runs the central database committed in this pass
    int64_t Waiting = -1;  // runs still waiting afterwards; -1 when the file cannot be read
    TCentralFailure Failure = cfNone;
    QString Error;         // one line naming the failure
};

// One pass on the calling thread: sends the waiting runs of the records file at LocalPath
// (already at the current local schema) until none wait, something fails, or the deadline or
// the stop flag ends it between batches. Connects only when runs wait.
TForwardResult ForwardWaiting(const QString& LocalPath, const TCentralTarget& Target,
                              const TForwardOptions& Options);

class TForwardWorker;

// Forwards in the background, on a thread of its own, so the window never waits for the
// network or the server. While the server cannot be reached it tries again after 1 s, then
// twice as long each time up to 60 s; Memo1 hears one line when forwarding stops and one when
// it resumes, never one per run. A central schema newer than this tool knows stops forwarding
// for the rest of the session. A login the server refuses as this station (no grant, or
// another station's name) is such a stop too: the runs wait, and the retries find it mended.
class TForwarder : public QObject {
    Q_OBJECT
public:
    // Station: the name in the station's settings (TForwardOptions::Station).
    TForwarder(QString LocalPath, TCentralTarget Target, QString Station = QString(),
               QObject* Parent = nullptr);
    // Ends the pass under way after its batch and stops the thread.
    ~TForwarder() override;

    // Starts the thread with a first pass.
    void Start();
    // A run was stored: a pass now, unless forwarding is waiting out a back-off.
    void Wake();

    static constexpr std::chrono::seconds FirstRetry{1};
    static constexpr std::chrono::seconds LongestRetry{60};

signals:
    // One line for Memo1, delivered on the thread that made the forwarder.
    void MemoLine(const QString& Line);

private:
    QThread* Thread = nullptr;
    TForwardWorker* Worker = nullptr;
    std::atomic<bool> Stopping{false};
};
