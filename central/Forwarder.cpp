#include "central/Forwarder.h"

#include "central/CentralRows.h"
#include "central/CentralSchema.h"
#include "central/ForwardMarks.h"
#include "records/RecordRows.h"
#include "records/RecordSchema.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {
QString NewLocalConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("brenlo-forward-%1").arg(next.fetch_add(1));
}

constexpr int LocalBusyTimeoutMs = 5000;

// The line for a statement that failed on the central connection.
void StatementFailed(QSqlDatabase& Central, const TCentralBreaker& Breaker,
                     const std::chrono::milliseconds Bound, const QString& What,
                     const QString& Error, TForwardResult* Result)
{
    if (Breaker.Broken()) {
        Result->Failure = cfUnreachable;
        Result->Error = QStringLiteral("central database: forwarding was stopped");
    } else if (Breaker.Fired()) {
        Result->Failure = cfTimedOut;
        Result->Error = QStringLiteral("central database: the server did not answer within %1 s")
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(Bound).count());
    } else {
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

// Sends batches over open connections; fills Result.
void SendBatches(QSqlDatabase& Local, QSqlDatabase& Central, TCentralBreaker& Breaker,
                 const TForwardOptions& Options, TForwardResult* Result)
{
    THistoryFilter waiting;
    waiting.Waiting = true;
    waiting.Limit = Options.BatchSize;
    while (!Options.Deadline.hasExpired() && !(Options.Stop && Options.Stop->load())) {
        std::vector<TRunRecord> batch;
        QString error;
        if (!SelectRunRecords(Local, waiting, &batch, &error)) {
            Result->Failure = cfLocal;
            Result->Error = QStringLiteral("the station's records cannot be read (%1)").arg(error);
            return;
        }
        if (batch.empty())
            return;
        Breaker.Arm(Options.StatementBound);
        const int inserted = InsertCentralRuns(Central, batch, &error);
        Breaker.Disarm();
        if (inserted < 0) {
            StatementFailed(Central, Breaker, Options.StatementBound,
                            QStringLiteral("central database: the runs were refused (%1)"), error,
                            Result);
            return;
        }
        std::vector<int64_t> ids;
        for (const auto& record : batch)
            ids.push_back(record.Id);
        if (!MarkForwarded(Local, ids, &error)) {
            // They are in the central database; the next pass sends them again and the uid
            // keeps one copy.
            Result->Failure = cfLocal;
            Result->Error =
                QStringLiteral("the station's records cannot be marked forwarded (%1)").arg(error);
            return;
        }
        Result->Sent += static_cast<int64_t>(batch.size());
    }
}
}  // namespace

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
        result.Waiting = CountWaiting(local, &error);
        if (result.Waiting < 0) {
            result.Failure = cfLocal;
            result.Error = QStringLiteral("the station's records in %1 cannot be read (%2)")
                               .arg(LocalPath, error);
        }
        const QString centralName = NewCentralConnectionName();
        TCentralBreaker ownBreaker;
        TCentralBreaker& breaker = Options.Breaker ? *Options.Breaker : ownBreaker;
        const bool stopped = (Options.Stop && Options.Stop->load()) || breaker.Broken();
        if (result.Waiting > 0 && !stopped &&
            OpenCentralDatabase(Target, centralName, Options.ConnectSeconds, &result.Failure,
                                &result.Error)) {
            {
                QSqlDatabase central = QSqlDatabase::database(centralName, false);
                breaker.Attach(central);
                breaker.Arm(Options.StatementBound);
                const int version = CentralSchemaOf(central, &error);
                breaker.Disarm();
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
                } else {
                    if (Options.Connected)
                        Options.Connected(result.Waiting);
                    SendBatches(local, central, breaker, Options, &result);
                }
                breaker.Detach();
            }
            CloseCentralDatabase(centralName);
            const int64_t left = CountWaiting(local, &error);
            if (left >= 0)
                result.Waiting = left;
        }
    }
    CloseRecordsDatabase(localName);
    return result;
}

// Lives on the forwarder's thread.
class TForwardWorker : public QObject {
public:
    TForwardWorker(QString LocalPath_, TCentralTarget Target_, const std::atomic<bool>* Stop_,
                   TCentralBreaker* Breaker_, TForwarder* Owner_)
        : LocalPath(std::move(LocalPath_)), Target(std::move(Target_)), Stop(Stop_),
          Breaker(Breaker_), Owner(Owner_)
    {
    }

    // Forwarder thread.
    void Pass()
    {
        if (Stopped || Stop->load() || (Retry && Retry->isActive()))
            return;
        if (!Retry) {
            Retry = new QTimer(this);
            Retry->setSingleShot(true);
            connect(Retry, &QTimer::timeout, this, [this] { Pass(); });
        }
        TForwardOptions options;
        options.Stop = Stop;
        options.Breaker = Breaker;
        options.ConnectSeconds = TForwarder::ConnectSeconds;
        options.Connected = [this](int64_t waiting) {
            if (!Down)
                return;
            Down = false;
            Say(QStringLiteral("Forwarding to the central database resumed: %1 records waiting.")
                    .arg(waiting));
        };
        const TForwardResult result = ForwardWaiting(LocalPath, Target, options);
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
        if (!Down)
            Say(QStringLiteral("Forwarding to the central database stopped: %1; %2, retrying.")
                    .arg(result.Error, waiting));
        Down = true;
        Delay = std::clamp(Delay * 2, std::chrono::seconds(TForwarder::FirstRetry),
                           std::chrono::seconds(TForwarder::LongestRetry));
        Retry->start(Delay);
    }

private:
    void Say(const QString& Line)
    {
        QMetaObject::invokeMethod(
            Owner, [owner = Owner, Line] { emit owner->MemoLine(Line); }, Qt::QueuedConnection);
    }

    const QString LocalPath;
    const TCentralTarget Target;
    const std::atomic<bool>* Stop;
    TCentralBreaker* Breaker;
    TForwarder* Owner;
    QTimer* Retry = nullptr;
    std::chrono::seconds Delay{0};
    bool Down = false;     // the last pass failed and Memo1 was told
    bool Stopped = false;  // a newer central schema: no more passes
};

TForwarder::TForwarder(QString LocalPath, TCentralTarget Target, QObject* Parent)
    : QObject(Parent)
{
    Thread = new QThread;
    Thread->setObjectName(QStringLiteral("central forwarder"));
    Worker = new TForwardWorker(std::move(LocalPath), std::move(Target), &Stopping, &Breaker,
                                this);
    Worker->moveToThread(Thread);
}

TForwarder::~TForwarder()
{
    Stopping = true;
    // A statement waiting on a lock or on a frozen server fails at once; only a connection
    // being made still takes up to ConnectSeconds.
    Breaker.Break();
    if (Thread->isRunning()) {
        // The worker's timer belongs to its thread: delete it there.
        QMetaObject::invokeMethod(Worker, [worker = Worker] { delete worker; },
                                  Qt::BlockingQueuedConnection);
        Thread->quit();
        Thread->wait();
    } else {
        delete Worker;
    }
    delete Thread;
}

void TForwarder::Start()
{
    Thread->start();
    Wake();
}

void TForwarder::Wake()
{
    QMetaObject::invokeMethod(Worker, [worker = Worker] { worker->Pass(); },
                              Qt::QueuedConnection);
}
