#include "engine/Worker.h"

#include "logcore/Logs.h"

#include <QDeadlineTimer>
#include <QSemaphore>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/prctl.h>

namespace {
int GivenUpAlive = 0;  // window thread only

// A thread that sleeps to the very end runs again some tens of microseconds late, however
// long the scheduler takes to wake it (about 40 us on this machine). The last stretch of a
// sleep is spent looking at the clock instead: measured here, a 50 us spin brings the median
// lateness of a 1 ms sleep from about 40 us to under 1 us for some 13 us more processor time,
// the sleep's own wake-up costing most of what it spends.
constexpr std::chrono::microseconds FinalSpin{50};

// Linux also ends a thread's sleep up to its timer slack late, 50 us by default: 5 % on each of
// the fast test's 1 ms sleeps. A thread that sleeps here runs with a slack of 1 ns from its
// first sleep on; that only brings its timed waits closer to their due time.
void UseFineTimerSlack()
{
    thread_local bool fine = false;
    if (!fine) {
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        fine = true;
    }
}
}  // namespace

void SleepUntil(std::chrono::steady_clock::time_point Deadline)
{
    using Clock = std::chrono::steady_clock;
    UseFineTimerSlack();
    // The steady clock is CLOCK_MONOTONIC. An absolute deadline also keeps a sleep that a
    // signal interrupts from starting over and ending late.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        (Deadline - FinalSpin).time_since_epoch())
                        .count();
    if (ns > 0 && Clock::now() < Deadline - FinalSpin) {
        timespec at{};
        at.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        at.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
    while (Clock::now() < Deadline) {
    }
}

void SleepOneMs() { SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(1)); }

// One thread the station keeps: it waits for a worker, runs its body, and waits again. Kept
// threads are made when none is free and live until the process ends (one whose body hangs in
// the library stays inside it); the window thread hands out work, the threads run it.
class TWorkerHost {
public:
    // Window thread: runs Worker's body on a free kept thread, made if there is none.
    static void Run(TWorker& Worker)
    {
        TWorkerHost* host = nullptr;
        {
            std::lock_guard lock(FreeLock());
            if (!Free().empty()) {
                host = Free().back();
                Free().pop_back();
            }
        }
        if (!host)
            host = Make();
        {
            std::lock_guard lock(host->Lock);
            host->Job = &Worker;
        }
        host->JobCame.notify_one();
    }

private:
    TWorkerHost() = default;
    // A new kept thread, never deleted: it outlives every worker. Throws std::system_error
    // when the system has no thread to give.
    static TWorkerHost* Make()
    {
        std::unique_ptr<TWorkerHost> host(new TWorkerHost);
        std::thread([raw = host.get()] { raw->Serve(); }).detach();
        return host.release();
    }

    static std::mutex& FreeLock()
    {
        static auto* lock = new std::mutex;  // lives until the process ends, as the threads do
        return *lock;
    }
    static std::vector<TWorkerHost*>& Free()
    {
        static auto* free = new std::vector<TWorkerHost*>;
        return *free;
    }

    void Serve()
    {
        for (;;) {
            TWorker* worker = nullptr;
            {
                std::unique_lock lock(Lock);
                JobCame.wait(lock, [this] { return Job != nullptr; });
                worker = std::exchange(Job, nullptr);
            }
            worker->RunBody(*this);  // the worker may be gone once this returns
        }
    }

public:
    // Called by RunBody once the body has ended and before the window thread can learn of it,
    // so that the next worker started finds this thread free.
    void MarkFree()
    {
        std::lock_guard lock(FreeLock());
        Free().push_back(this);
    }

private:
    std::mutex Lock;
    std::condition_variable JobCame;
    TWorker* Job = nullptr;
};

TWorker::TWorker(uint32_t Device_, TBoardStatePtr Boards_)
    : Device(Device_), Ticket(StreamTicket(Device_)), Boards(std::move(Boards_)),
      LogRun(CurrentLogRun())
{
}

TWorker::~TWorker()
{
    requestInterruption();
    wait();
    if (GivenUp)
        --GivenUpAlive;
}

void TWorker::start()
{
    {
        std::lock_guard lock(StateLock);
        if (Begun)
            return;
        Begun = true;
    }
    try {
        TWorkerHost::Run(*this);
    } catch (const std::system_error&) {
        // No thread could be made: the body never runs, and its owner finds the worker not
        // done, as it would a worker that locked up.
        std::lock_guard lock(StateLock);
        Ended = true;
    }
}

bool TWorker::wait(QDeadlineTimer Deadline)
{
    std::unique_lock lock(StateLock);
    if (!Begun)
        return true;
    while (!Ended) {
        if (Deadline.isForever()) {
            StateChanged.wait(lock);
            continue;
        }
        const qint64 left = Deadline.remainingTimeNSecs();
        if (left <= 0)
            return false;
        StateChanged.wait_for(lock, std::chrono::nanoseconds(left));
    }
    return true;
}

bool TWorker::isFinished() const
{
    std::lock_guard lock(StateLock);
    return Ended;
}

void TWorker::RunBody(TWorkerHost& Host)
{
    if (BodyStarting)
        BodyStarting();
    run();
    // Queued to the window thread, which owns the object, before the end is published: the
    // owner may destroy the worker as soon as it is, and takes the pending call with it then.
    // A worker given up meanwhile is deleted by it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (GivenUp)
                deleteLater();  // the destructor waits out the body's last moments
        },
        Qt::QueuedConnection);
    Host.MarkFree();
    {
        std::lock_guard lock(StateLock);
        Ended = true;
        // Notified under the lock: the owner may destroy the worker once it sees Ended.
        StateChanged.notify_all();
    }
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
    // A body that ended before the window thread gave up has queued its end call already.
    if (worker->isFinished())
        worker->deleteLater();
}

int GivenUpWorkerCount() { return GivenUpAlive; }

std::optional<std::chrono::steady_clock::time_point> StartAndAwaitBody(TWorker& Worker,
                                                                       int TimeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // Shared with the worker, which outlives this call when the thread is slow to come.
    struct TStarted {
        QSemaphore Came;
        Clock::time_point At;  // written before Came is released, read after it is acquired
    };
    auto started = std::make_shared<TStarted>();
    Worker.BodyStarting = [started] {
        started->At = Clock::now();
        started->Came.release();
    };
    Worker.start();
    // The window answers while a busy machine is slow to bring the thread up.
    if (!AwaitProcessingEvents([&] { return started->Came.tryAcquire(1, 1); },
                               std::chrono::milliseconds(TimeoutMs)))
        return std::nullopt;
    return started->At;
}

bool AwaitWorker(TWorker& Worker, std::chrono::milliseconds Limit)
{
    return AwaitProcessingEvents([&] { return Worker.wait(QDeadlineTimer(0)); }, Limit);
}
