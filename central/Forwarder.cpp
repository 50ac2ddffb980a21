#include "central/Forwarder.h"

#include "central/CentralRows.h"
#include "central/CentralSchema.h"
#include "central/ForwardMarks.h"
#include "central/StationLogins.h"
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

// Sends batches over open connections; fills Result.
void SendBatches(QSqlDatabase& Local, QSqlDatabase& Central, const TForwardOptions& Options,
                 TForwardResult* Result)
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
        QString sqlState;
        if (InsertCentralRuns(Central, batch, &error, Options.Station, &sqlState) < 0) {
            if (IsIdentityRefusal(sqlState)) {
                Result->Failure = cfIdentity;
                Result->Error = QStringLiteral("central database: %1").arg(error);
                return;
            }
            Result->Failure = StatementFailure(Central);
            Result->Error = Result->Failure == cfUnreachable
                                ? QStringLiteral("central database: the connection was lost (%1)")
                                      .arg(error.simplified())
                                : QStringLiteral("central database: the runs were refused (%1)")
                                      .arg(error.simplified());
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
        if (result.Waiting > 0 && OpenCentralDatabase(Target, centralName, Options.ConnectSeconds,
                                                      &result.Failure, &result.Error)) {
            {
                QSqlDatabase central = QSqlDatabase::database(centralName, false);
                const int version = CentralSchemaOf(central, &error);
                if (version < 0) {
                    result.Failure = StatementFailure(central);
                    result.Error = QStringLiteral("central database: the schema version cannot "
                                                  "be read (%1)")
                                       .arg(error.simplified());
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
                    if (Options.Connected)
                        Options.Connected(result.Waiting);
                    SendBatches(local, central, Options, &result);
                }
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
    TForwardWorker(QString LocalPath_, TCentralTarget Target_, QString Station_,
                   const std::atomic<bool>* Stop_, TForwarder* Owner_)
        : LocalPath(std::move(LocalPath_)), Target(std::move(Target_)),
          Station(std::move(Station_)), Stop(Stop_), Owner(Owner_)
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
        options.Station = Station;
        options.Connected = [this](int64_t waiting) {
            if (!Down)
                return;
            Down = false;
            Say(QStringLiteral("Forwarding to the central database resumed: %1 records waiting.")
                    .arg(waiting));
        };
        const TForwardResult result = ForwardWaiting(LocalPath, Target, options);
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
    const QString Station;
    const std::atomic<bool>* Stop;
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
    Thread = new QThread;
    Thread->setObjectName(QStringLiteral("central forwarder"));
    Worker = new TForwardWorker(std::move(LocalPath), std::move(Target), std::move(Station),
                                &Stopping, this);
    Worker->moveToThread(Thread);
}

TForwarder::~TForwarder()
{
    Stopping = true;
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
