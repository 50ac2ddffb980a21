#pragma once
// The base of every worker thread the window thread starts: the stop-and-wait destruction, the
// worker's gated way to its board's stream, and the hand-over of a worker that the window thread
// stops waiting for.
#include "board/BoardOps.h"
#include "engine/InputHold.h"
#include "engine/StreamSession.h"

#include <QDeadlineTimer>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The pause between two looks at a worker, and a worker's pause before it tries again: 1 ms,
// ended as close to its time as the system allows.
void SleepOneMs();
// Sleeps until Deadline (at once when it has passed), just as precisely.
void SleepUntil(std::chrono::steady_clock::time_point Deadline);

class TWorkerHost;

// A worker is created unstarted on the window thread for one board, started by its owner (a
// std::unique_ptr on the window thread) and destroyed by it once the body has ended. An owner
// that stops waiting (a lock-up, or a FIFO check transfer past its bound) hands the worker to
// GiveUpWorker instead: it may still be inside a library call, and is deleted on the window
// thread once its body has ended.
//
// Each worker is an object of its own, but its body runs on one of the threads the station
// keeps for its whole life: starting a worker wakes a thread that waits for work instead of
// creating one. Measured on this machine under load, a body comes 15-20 us after its start
// instead of 70-80 us, and the window thread spends about 10 us on a start instead of 40; in a
// fast test the reader is under way sooner, the writer's start no longer holds up the watch,
// and the workers have ended by the first look far more often. A thread whose body hangs in
// the library stays with that body; the next worker gets another thread. The interface is the
// part of a thread's that the workers' owners use.
class TWorker : public QObject {
public:
    // Boards: the station's board-level state, which the worker keeps as long as it lives.
    TWorker(uint32_t Device, TBoardStatePtr Boards);
    // Raises the stop request and waits for the body to end: it uses the object to its end.
    ~TWorker() override;

    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    const uint32_t Device;  // the board this worker streams on

    // Window thread, once: the body starts on a kept thread.
    void start();
    // Waits until the body has ended or Deadline has passed; true when it has ended, or when
    // the worker was never started.
    bool wait(QDeadlineTimer Deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    bool wait(unsigned long Ms) { return wait(QDeadlineTimer(static_cast<qint64>(Ms))); }
    // True once a started body has ended.
    bool isFinished() const;
    // The stop request: the body looks at it where it can stop.
    void requestInterruption() { Interrupt.store(true, std::memory_order_release); }
    bool isInterruptionRequested() const { return Interrupt.load(std::memory_order_acquire); }

protected:
    // The body, run once on a kept thread.
    virtual void run() = 0;

    // The body's only ways to the library; false when the worker's run has given it up, and the
    // body then ends without a further call or line.
    bool StreamFrame(uint32_t WordCount, uint16_t* pData, uint32_t* pBytes, uint32_t& Status)
    {
        return GatedStreamFrame(Ticket, WordCount, pData, pBytes, Status);
    }
    bool CloseStream() { return GatedStreamClose(Ticket); }
    // Lines for the logs, tagged with the run that made this worker: once a later run has
    // begun they are dropped, never shown in its logs or its record.
    void QueueLine(std::string Text) const;
    void QueueDetail(std::string Text) const;
    // The station's name for the board at Index, and the note that it went away.
    const char* BoardName(uint32_t Index) const { return Boards->BoardName(Index); }
    void NoteDisconnect(uint32_t Index) const { Boards->NoteDisconnect(Index); }

private:
    friend class TWorkerHost;
    friend void GiveUpWorker(std::unique_ptr<TWorker> Worker);
    friend std::optional<std::chrono::steady_clock::time_point> StartAndAwaitBody(TWorker&, int);
    // On the kept thread: the body, then the end as the window thread learns of it.
    void RunBody(TWorkerHost& Host);

    const TStreamTicket Ticket;
    const TBoardStatePtr Boards;
    const uint32_t LogRun;
    bool GivenUp = false;  // window thread only
    std::function<void()> BodyStarting;  // set before start; called on the kept thread
    std::atomic<bool> Interrupt{false};
    mutable std::mutex StateLock;        // guards Begun and Ended
    std::condition_variable StateChanged;
    bool Begun = false;                  // started
    bool Ended = false;                  // the body has ended; the kept thread is done with it
};

// The window thread stops waiting for Worker: it is asked to stop, its board's stream moves on
// to a new generation (so the worker's next frame or close is refused), and it is deleted once
// its body ends (at once when it has ended already). Nothing deletes it before that, not even
// the program's exit.
void GiveUpWorker(std::unique_ptr<TWorker> Worker);
// Given-up workers not yet deleted. Window thread.
int GivenUpWorkerCount();

// Starts Worker and waits until its body is about to run, at most TimeoutMs; the moment the
// body came, or nothing when it has not come by then. Starting a worker only wakes its thread,
// but a busy machine can take longer than a millisecond to run it, and the steps that follow a
// start count on the body being under way. Window thread; events are processed while it waits.
std::optional<std::chrono::steady_clock::time_point> StartAndAwaitBody(TWorker& Worker,
                                                                       int TimeoutMs);

// Window thread: waits until Ready() or Limit has passed, sleeping 1 ms and processing the
// window's events on each pass (without the operator's input while it is held), so that the
// window answers however long the wait. The answer is Ready() as the wait ends.
template <typename TReady>
bool AwaitProcessingEvents(TReady Ready, std::chrono::milliseconds Limit)
{
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (!Ready()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return Ready();
        SleepOneMs();
        ProcessWindowEvents();
    }
    return true;
}

// Window thread: waits for Worker's body to end for at most Limit, processing events.
bool AwaitWorker(TWorker& Worker, std::chrono::milliseconds Limit);
