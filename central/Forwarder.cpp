/*
 * Moves the waiting runs from the station's file to the central database and decides what each
 * kind of failure means for them. ForwardWaiting makes one complete pass on connections of its
 * own: it counts, connects, checks schema and station name, then sends batch after batch,
 * splitting a batch that is refused for its content. TForwarder repeats such passes on a thread of
 * its own through TForwardWorker, which waits longer after each failure in a row and reports
 * through MemoLine. The two threads share the stop flag and the breaker, and the destructor sets
 * the flag before it breaks the statement.
 */
#include "central/Forwarder.h"

#include "central/CentralRows.h"
#include "central/CentralSchema.h"
#include "central/ForwardMarks.h"
#include "central/StationLogins.h"
#include "records/RecordRows.h"
#include "records/RecordSchema.h"
#include "records/TerminalText.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {
QString NewLocalConnectionName()
{
    // Qt keeps connection names for the whole process, and adding a name twice replaces the first
    // connection. The atomic counter gives passes on different threads names of their own:
    // brenlo-forward-0, then brenlo-forward-1.
    static std::atomic<int> next{0};
    return QStringLiteral("brenlo-forward-%1").arg(next.fetch_add(1));
}

constexpr int LocalBusyTimeoutMs = 5000;

// The line for a statement that failed on the central connection.
void StatementFailed(QSqlDatabase& Central, const TCentralBreaker& Breaker,
                     const std::chrono::milliseconds Bound, const QString& What,
                     const QString& Error, TForwardResult* Result)
{
    // The order matters: a statement that was broken off or ran past its bound also leaves an
    // error text on the connection, so the breaker is asked first and the server's words are
    // judged only when it did neither.
    if (Breaker.Broken()) {
        Result->Failure = cfUnreachable;
        Result->Error = QStringLiteral("central database: forwarding was stopped");
    } else if (Breaker.Fired()) {
        Result->Failure = cfTimedOut;
        Result->Error = QStringLiteral("central database: the server did not answer within %1 s")
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(Bound).count());
    } else {
        // What must hold a %1 for the server's words, and is used only when the failure is neither
        // a lost connection nor a time-out.
        Result->Failure = StatementFailure(Central, Error);
        Result->Error = Result->Failure == cfUnreachable
                            ? QStringLiteral("central database: the connection was lost (%1)")
                                  .arg(Error.simplified())
                        : Result->Failure == cfTimedOut
                            ? QStringLiteral("central database: the server did not finish in "
                                             "time (%1)")
                                  .arg(Error.simplified())
                            : What.arg(Error.simplified());
    }
}

// The server's first line, without its "ERROR:" (the detail that follows may quote the whole
// row), and the SQLSTATE.
QString RefusalReason(const QString& Error, const QString& SqlState)
{
    // For example "ERROR: value too long" followed by a DETAIL line, with state 22001, becomes
    // "value too long (22001)".
    QString line = Error.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (line.startsWith(QLatin1String("ERROR:")))
        line = line.mid(6).trimmed();
    return SqlState.isEmpty() ? line : QStringLiteral("%1 (%2)").arg(line, SqlState);
}

bool Ended(const TForwardOptions& Options)
{
    return Options.Deadline.hasExpired() || (Options.Stop && Options.Stop->load());
}

// Sends Group in one central transaction and marks it forwarded. A group refused for what a
// run holds is sent again in halves, down to the one run that is refused, which is set aside:
// one bad run costs about twice the logarithm of the batch in transactions, and the others
// go on in their order. False when forwarding stops here: Result names the failure, or the
// deadline or the stop flag came.
bool SendGroup(QSqlDatabase& Local, QSqlDatabase& Central, TCentralBreaker& Breaker,
               const std::vector<TRunRecord>& Group, const TForwardOptions& Options,
               TForwardResult* Result)
{
    QString error;
    QString state;
    // The bound covers the central statement alone; marking the local file afterwards does not
    // count against it.
    Breaker.Arm(Options.StatementBound);
    const int inserted = InsertCentralRuns(Central, Group, &error, Options.Station, &state);
    Breaker.Disarm();
    if (inserted < 0 && IsIdentityRefusal(state) && !Breaker.Broken() && !Breaker.Fired()) {
        // The login is not this station's: every run waits until the grant or the settings
        // are mended.
        Result->Failure = cfIdentity;
        Result->Error = QStringLiteral("central database: %1").arg(error);
        return false;
    }
    // An empty SQLSTATE is no content refusal, so an error without one leaves the runs waiting
    // instead of setting them aside.
    if (inserted < 0) {
        // Broken off, timed out, lost, or refused for what is not the runs' own: they all wait.
        if (Breaker.Broken() || Breaker.Fired() || !RefusedForContent(state) ||
            StatementFailure(Central, error) == cfUnreachable) {
            // The SQLSTATE goes with the server's words: it tells a time-out from a refusal.
            const QString said = state.isEmpty() ? error : QStringLiteral("%1 (%2)").arg(error, state);
            StatementFailed(Central, Breaker, Options.StatementBound,
                            QStringLiteral("central database: the runs were refused (%1)"), said,
                            Result);
            return false;
        }
        if (Group.size() == 1) {
            const TRunRecord& run = Group.front();
            TSetAsideRun aside{run.Id, run.Uid, run.StartUtc, run.Serial,
                               RefusalReason(error, state), QDateTime::currentDateTimeUtc()};
            // The reason was copied into aside before this call, so error can be reused here for
            // the local failure.
            if (!MarkSetAside(Local, run.Id, aside.Reason, &error)) {
                Result->Failure = cfLocal;
                Result->Error =
                    QStringLiteral("the station's records cannot be marked set aside (%1)")
                        .arg(error);
                return false;
            }
            // A run set aside counts as dealt with: true lets the caller go on with the runs after
            // it.
            Result->SetAside.push_back(std::move(aside));
            return true;
        }
        // At least two runs are left here, so neither half is empty and the recursion ends at
        // single runs. With five runs and the third one bad: all five are refused, 1-2 are sent,
        // 3-5 are refused, 3 is set aside, and 4-5 are sent.
        const auto middle = Group.begin() + static_cast<std::ptrdiff_t>(Group.size() / 2);
        // The first half goes first to keep the order. If it stops the forwarding, or the deadline
        // or stop flag comes in between, the second half is not tried and stays waiting.
        return SendGroup(Local, Central, Breaker, std::vector<TRunRecord>(Group.begin(), middle),
                         Options, Result) &&
               !Ended(Options) &&
               SendGroup(Local, Central, Breaker, std::vector<TRunRecord>(middle, Group.end()),
                         Options, Result);
    }
    std::vector<int64_t> ids;
    for (const auto& record : Group)
        ids.push_back(record.Id);
    if (!MarkForwarded(Local, ids, &error)) {
        // They are in the central database; the next pass sends them again and the uid
        // keeps one copy.
        Result->Failure = cfLocal;
        Result->Error =
            QStringLiteral("the station's records cannot be marked forwarded (%1)").arg(error);
        return false;
    }
    // Counts the whole group, not the number InsertCentralRuns returned.
    Result->Sent += static_cast<int64_t>(Group.size());
    return true;
}

// Sends batches over open connections; fills Result.
void SendBatches(QSqlDatabase& Local, QSqlDatabase& Central, TCentralBreaker& Breaker,
                 const TForwardOptions& Options, TForwardResult* Result)
{
    THistoryFilter waiting;
    waiting.Waiting = true;
    waiting.Limit = Options.BatchSize;
    // Each turn selects afresh and relies on the turn before having marked every run of its batch,
    // as forwarded or set aside. That is why SendGroup must return false when a mark cannot be
    // written: the same batch would otherwise come back again and again.
    while (!Ended(Options)) {
        std::vector<TRunRecord> batch;
        QString error;
        if (!SelectRunRecords(Local, waiting, &batch, &error)) {
            Result->Failure = cfLocal;
            Result->Error = QStringLiteral("the station's records cannot be read (%1)").arg(error);
            return;
        }
        if (batch.empty() || !SendGroup(Local, Central, Breaker, batch, Options, Result))
            return;
    }
}
}  // namespace

// Class 22 is bad data, 54 an exceeded program limit and 23 a broken constraint. So 22001 (text
// too long) and 23514 (a check) put the blame on the run, while 23505 (a duplicate key) and 23503
// (a missing referenced row) do not, and the runs then wait.
bool RefusedForContent(const QString& SqlState)
{
    if (SqlState.startsWith(QLatin1String("22")) || SqlState.startsWith(QLatin1String("54")))
        return true;
    return SqlState.startsWith(QLatin1String("23")) && SqlState != QLatin1String("23505") &&
           SqlState != QLatin1String("23503");
}

QString SetAsideLine(const TSetAsideRun& Run)
{
    const QString serial = Run.Serial ? QStringLiteral("serial %1").arg(TerminalText(
                                            QString::fromStdString(*Run.Serial)))
                                      : QStringLiteral("no serial");
    // All four values go into one arg call, which replaces the markers in a single pass; with
    // chained calls a "%2" inside a serial would be taken for a marker.
    return QStringLiteral("Set aside, not forwarded: the run of %1 UTC, %2 (uid %3): the central "
                          "database refused it: %4.")
        .arg(Run.StartUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), serial,
             TerminalText(QString::fromStdString(Run.Uid)), TerminalText(Run.Reason));
}

TForwardResult ForwardWaiting(const QString& LocalPath, const TCentralTarget& Target,
                              const TForwardOptions& Options)
{
    TForwardResult result;
    const QString localName = NewLocalConnectionName();
    QString error;
    if (!OpenRecordsDatabase(LocalPath, localName, LocalBusyTimeoutMs, &error)) {
        result.Failure = cfLocal;
        result.Error = QStringLiteral("the station's records in %1 cannot be read (%2)")
                           .arg(LocalPath, error);
        return result;
    }
    {
        QSqlDatabase local = QSqlDatabase::database(localName, false);
        // Clearing comes before the count, so that the runs to be retried are already among the
        // waiting ones and a pass with nothing else to send still connects.
        if (Options.RetrySetAside && ClearSetAside(local, &error) < 0) {
            result.Failure = cfLocal;
            result.Error = QStringLiteral("the station's records in %1 cannot be marked (%2)")
                               .arg(LocalPath, error);
            CloseRecordsDatabase(localName);
            return result;
        }
        result.Waiting = CountWaiting(local, &error);
        if (result.Waiting < 0) {
            result.Failure = cfLocal;
            result.Error = QStringLiteral("the station's records in %1 cannot be read (%2)")
                               .arg(LocalPath, error);
        }
        const QString centralName = NewCentralConnectionName();
        TCentralBreaker ownBreaker;
        TCentralBreaker& breaker = Options.Breaker ? *Options.Breaker : ownBreaker;
        // With the stop flag set, the breaker broken or nothing waiting, no connection is made and
        // Failure is left as it was.
        const bool stopped = (Options.Stop && Options.Stop->load()) || breaker.Broken();
        if (result.Waiting > 0 && !stopped &&
            OpenCentralDatabase(Target, centralName, Options.ConnectSeconds, &result.Failure,
                                &result.Error)) {
            {
                // The inner block ends the central handle's life before CloseCentralDatabase; Qt
                // wants no handle left on a connection when it is removed.
                QSqlDatabase central = QSqlDatabase::database(centralName, false);
                breaker.Attach(central);
                breaker.Arm(Options.StatementBound);
                const int version = CentralSchemaOf(central, &error);
                breaker.Disarm();
                // With the present constants, schemas 4, 5 and 6 go on to the station check, 3
                // gives cfSchema and 7 gives cfNewerSchema. The difference matters to the worker:
                // it retries after cfSchema, since an engineer can upgrade the database meanwhile,
                // but gives up for the session after cfNewerSchema.
                if (version < 0) {
                    StatementFailed(central, breaker, Options.StatementBound,
                                    QStringLiteral("central database: the schema version cannot "
                                                   "be read (%1)"),
                                    error, &result);
                } else if (version == 0) {
                    result.Failure = cfSchema;
                    result.Error = QStringLiteral("central database: %1 has no run tables yet "
                                                  "(an engineer creates them with "
                                                  "--central-migrate)")
                                       .arg(Target.Display());
                } else if (version > CentralSchemaVersion) {
                    result.Failure = cfNewerSchema;
                    result.Error = QStringLiteral("central database: schema %1 is newer than this "
                                                  "tool knows (%2); update the station")
                                       .arg(version)
                                       .arg(CentralSchemaVersion);
                } else if (version < CentralSchemaForForwarding) {
                    result.Failure = cfSchema;
                    result.Error = QStringLiteral("central database: schema %1 on %2 is older "
                                                  "than this tool stores into (%3; an engineer "
                                                  "upgrades it with --central-migrate)")
                                       .arg(version)
                                       .arg(Target.Display())
                                       .arg(CentralSchemaForForwarding);
                } else if (QString sqlState;
                           !CheckStationName(central, Options.Station, &sqlState, &error)) {
                    // Asked before any batch, so that a refused login is one line, not a
                    // "resumed" and a "stopped" on every retry.
                    result.Failure = IsIdentityRefusal(sqlState) ? cfIdentity
                                                                 : StatementFailure(central);
                    result.Error = QStringLiteral("central database: %1").arg(error);
                } else {
                    // Called at most once in a pass, after every check has passed and before the
                    // first batch, with the count taken before connecting.
                    if (Options.Connected)
                        Options.Connected(result.Waiting);
                    SendBatches(local, central, breaker, Options, &result);
                }
                breaker.Detach();
            }
            CloseCentralDatabase(centralName);
            // Counted again instead of subtracting what was sent, so that runs set aside or stored
            // during the pass are reckoned in. If this count fails, the earlier number stays.
            const int64_t left = CountWaiting(local, &error);
            if (left >= 0)
                result.Waiting = left;
        }
        std::vector<TSetAsideRun> setAside;
        if (SelectSetAside(local, &setAside, &error))
            result.SetAsideTotal = static_cast<int64_t>(setAside.size());
    }
    CloseRecordsDatabase(localName);
    return result;
}

// Lives on the forwarder's thread.
class TForwardWorker : public QObject {
public:
    TForwardWorker(QString LocalPath_, TCentralTarget Target_, QString Station_,
                   const std::atomic<bool>* Stop_, TCentralBreaker* Breaker_, TForwarder* Owner_)
        : LocalPath(std::move(LocalPath_)), Target(std::move(Target_)),
          Station(std::move(Station_)), Stop(Stop_), Breaker(Breaker_), Owner(Owner_)
    {
    }

    // Forwarder thread.
    void Pass()
    {
        // A Wake during the wait for a retry does nothing, so newly stored runs do not shorten the
        // delay. A single-shot timer is no longer active when it fires, so the retry's own pass
        // gets through.
        if (Stopped || Stop->load() || (Retry && Retry->isActive()))
            return;
        if (!Retry) {
            // Made in the first pass and not in the constructor, which runs before the worker is
            // moved; a timer has to be started and stopped on the thread it lives on.
            Retry = new QTimer(this);
            Retry->setSingleShot(true);
            connect(Retry, &QTimer::timeout, this, [this] { Pass(); });
        }
        TForwardOptions options;
        options.Stop = Stop;
        options.Breaker = Breaker;
        options.ConnectSeconds = TForwarder::ConnectSeconds;
        options.Station = Station;
        options.Connected = [this](int64_t waiting) {
            if (!Down)
                return;
            // Cleared as soon as a connection has passed the checks, so if the batches then fail,
            // the "stopped" line is said again.
            Down = false;
            Say(QStringLiteral("Forwarding to the central database resumed: %1 records waiting.")
                    .arg(waiting));
        };
        const TForwardResult result = ForwardWaiting(LocalPath, Target, options);
        // Said before the outcome is looked at, so a pass that set runs aside and then failed
        // reports both.
        for (const auto& run : result.SetAside)
            Say(SetAsideLine(run));
        if (Stop->load())
            return;  // broken off on purpose: no line, no retry
        if (result.Failure == cfNone) {
            Delay = std::chrono::seconds(0);
            return;
        }
        const QString waiting = result.Waiting >= 0
                                    ? QStringLiteral("%1 records waiting here").arg(result.Waiting)
                                    : QStringLiteral("records kept here");
        if (result.Failure == cfNewerSchema) {
            Stopped = true;
            Say(QStringLiteral("Forwarding to the central database stopped for this session: "
                               "%1; %2.")
                    .arg(result.Error, waiting));
            return;
        }
        // Only the first failure in a row is told; later retries stay silent until Connected has
        // cleared Down.
        if (!Down)
            Say(QStringLiteral("Forwarding to the central database stopped: %1; %2, retrying.")
                    .arg(result.Error, waiting));
        Down = true;
        // After a success Delay is 0, and doubling leaves it 0, so the clamp raises it to
        // FirstRetry. Each further failure doubles it until LongestRetry holds it.
        Delay = std::clamp(Delay * 2, std::chrono::seconds(TForwarder::FirstRetry),
                           std::chrono::seconds(TForwarder::LongestRetry));
        Retry->start(Delay);
    }

private:
    // The signal is emitted on the owner's thread, not the forwarder's. With Owner as the context,
    // Qt drops lines still queued when the owner is destroyed.
    void Say(const QString& Line)
    {
        QMetaObject::invokeMethod(
            Owner, [owner = Owner, Line] { emit owner->MemoLine(Line); }, Qt::QueuedConnection);
    }

    const QString LocalPath;
    const TCentralTarget Target;
    const QString Station;
    // This and Breaker point at members of the owning TForwarder, whose destructor deletes the
    // worker before those members go.
    const std::atomic<bool>* Stop;
    TCentralBreaker* Breaker;
    TForwarder* Owner;
    QTimer* Retry = nullptr;
    std::chrono::seconds Delay{0};
    bool Down = false;     // the last pass failed and Memo1 was told
    bool Stopped = false;  // a newer central schema: no more passes
};

TForwarder::TForwarder(QString LocalPath, TCentralTarget Target, QString Station,
                       QObject* Parent)
    : QObject(Parent)
{
    // Neither the thread nor the worker gets a parent: an object with a parent cannot be moved to
    // another thread, and the destructor deletes both itself.
    Thread = new QThread;
    Thread->setObjectName(QStringLiteral("central forwarder"));
    Worker = new TForwardWorker(std::move(LocalPath), std::move(Target), std::move(Station),
                                &Stopping, &Breaker, this);
    Worker->moveToThread(Thread);
}

TForwarder::~TForwarder()
{
    // Set before the breaker is broken: the pass that then fails finds the flag and ends without a
    // line or a retry. In the other order it could still report a failure and start its timer.
    Stopping = true;
    // A statement waiting on a lock or on a frozen server fails at once; only a connection
    // being made still takes up to ConnectSeconds.
    Breaker.Break();
    // The blocking call waits until a running pass has returned to the event loop. It would wait
    // forever on a thread that was never started, hence the other branch, and also if this
    // destructor ran on the forwarder's own thread.
    if (Thread->isRunning()) {
        // The worker's timer belongs to its thread: delete it there.
        QMetaObject::invokeMethod(Worker, [worker = Worker] { delete worker; },
                                  Qt::BlockingQueuedConnection);
        Thread->quit();
        // The thread has to be finished before it is deleted; destroying a QThread that is still
        // running aborts the program.
        Thread->wait();
    } else {
        delete Worker;
    }
    delete Thread;
}

void TForwarder::Start()
{
    // The first pass is queued at once, so runs left from an earlier session go out without
    // waiting for a new one.
    Thread->start();
    Wake();
}

void TForwarder::Wake()
{
    // Queued, so the caller never waits for the network. Several wakes during one pass each queue
    // another; those that find nothing waiting end without connecting.
    QMetaObject::invokeMethod(Worker, [worker = Worker] { worker->Pass(); },
                              Qt::QueuedConnection);
}
