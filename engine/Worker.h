#pragma once
// The base of every worker thread the window thread starts: the stop-and-wait destruction, the
// worker's gated way to its board's stream, and the hand-over of a worker that the window thread
// stops waiting for.
#include "board/BoardOps.h"
#include "engine/StreamSession.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// The pause between two looks at a worker, and a worker's pause before it tries again.
void SleepOneMs();

// A worker is created unstarted on the window thread for one board, started by its owner (a
// std::unique_ptr on the window thread) and destroyed by it once the body has ended. An owner
// that stops waiting (a lock-up, or a FIFO check transfer past its bound) hands the worker to
// GiveUpWorker instead: it may still be inside a library call, and is deleted on the window
// thread once its body has ended.
class TWorker : public QThread {
public:
    // Boards: the station's board-level state, which the worker keeps as long as it lives.
    TWorker(uint32_t Device, TBoardStatePtr Boards);
    // Raises the stop request and waits for the body: destroying a running QThread aborts.
    ~TWorker() override;

    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    const uint32_t Device;  // the board this worker streams on

protected:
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
    friend void GiveUpWorker(std::unique_ptr<TWorker> Worker);
    const TStreamTicket Ticket;
    const TBoardStatePtr Boards;
    const uint32_t LogRun;
    bool GivenUp = false;  // window thread only
};

// The window thread stops waiting for Worker: it is asked to stop, its board's stream moves on
// to a new generation (so the worker's next frame or close is refused), and it is deleted once
// its body ends (at once when it has ended already). Nothing deletes it before that, not even
// the program's exit.
void GiveUpWorker(std::unique_ptr<TWorker> Worker);
// Given-up workers not yet deleted. Window thread.
int GivenUpWorkerCount();

// Starts Worker and waits until its body is about to run, at most TimeoutMs; false when it
// has not come by then. Where a thread is created suspended, starting it only lets it run;
// here start() creates the operating-system thread, which can take longer than a millisecond,
// and the steps that follow a start count on the body being under way. Window thread; events
// are processed while it waits.
bool StartAndAwaitBody(QThread& Worker, int TimeoutMs);

// Window thread: waits until Ready() or Limit has passed, sleeping 1 ms and processing the
// window's events on each pass, so that the window answers however long the wait. The answer
// is Ready() as the wait ends.
template <typename TReady>
bool AwaitProcessingEvents(TReady Ready, std::chrono::milliseconds Limit)
{
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (!Ready()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return Ready();
        SleepOneMs();
        QCoreApplication::processEvents();
    }
    return true;
}

// Window thread: waits for Worker's body to end for at most Limit, processing events.
bool AwaitWorker(QThread& Worker, std::chrono::milliseconds Limit);
