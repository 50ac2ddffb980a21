#include "engine/Worker.h"

#include "logcore/Logs.h"

#include <QDeadlineTimer>
#include <QSemaphore>

#include <thread>

namespace {
int GivenUpAlive = 0;  // window thread only
}

void SleepOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

TWorker::TWorker(uint32_t Device_, TBoardStatePtr Boards_)
    : Device(Device_), Ticket(StreamTicket(Device_)), Boards(std::move(Boards_)),
      LogRun(CurrentLogRun())
{
    // Queued to the window thread, which owns the object. Connected at creation, so that a
    // body ending just as the worker is given up cannot slip past; a worker destroyed by its
    // owner takes the pending call with it.
    connect(
        this, &QThread::finished, this,
        [this] {
            if (GivenUp)
                deleteLater();  // the destructor waits out the thread's last moments
        },
        Qt::QueuedConnection);
}

TWorker::~TWorker()
{
    requestInterruption();
    wait();
    if (GivenUp)
        --GivenUpAlive;
}

void TWorker::QueueLine(std::string Text) const { QueueLogLine(std::move(Text), LogRun); }

void TWorker::QueueDetail(std::string Text) const { QueueDetailLine(std::move(Text), LogRun); }

void GiveUpWorker(std::unique_ptr<TWorker> Worker)
{
    TWorker* const worker = Worker.release();  // from here on it deletes itself
    worker->requestInterruption();
    RetireStreams(worker->Device);
    worker->GivenUp = true;
    ++GivenUpAlive;
    // A body that ended before the window thread gave up has had its finished call already.
    if (worker->isFinished())
        worker->deleteLater();
}

int GivenUpWorkerCount() { return GivenUpAlive; }

bool StartAndAwaitBody(QThread& Worker, int TimeoutMs)
{
    // Shared with the connection, which outlives this call when the thread is slow to come.
    auto started = std::make_shared<QSemaphore>();
    QObject::connect(&Worker, &QThread::started, &Worker, [started] { started->release(); },
                     Qt::DirectConnection);
    Worker.start();
    // The window answers while a busy machine is slow to bring the thread up.
    return AwaitProcessingEvents([&] { return started->tryAcquire(1, 1); },
                                 std::chrono::milliseconds(TimeoutMs));
}

bool AwaitWorker(QThread& Worker, std::chrono::milliseconds Limit)
{
    return AwaitProcessingEvents([&] { return Worker.wait(QDeadlineTimer(0)); }, Limit);
}
