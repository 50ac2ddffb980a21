#include "engine/Worker.h"

#include <QSemaphore>

#include <chrono>
#include <thread>

namespace {
int GivenUpAlive = 0;  // window thread only
}

void SleepOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

TWorker::TWorker()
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

void GiveUpWorker(std::unique_ptr<TWorker> Worker)
{
    TWorker* const worker = Worker.release();  // from here on it deletes itself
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
    return started->tryAcquire(1, TimeoutMs);
}
