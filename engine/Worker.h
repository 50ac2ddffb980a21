#pragma once
// The base of every worker thread the window thread starts: the stop-and-wait destruction, and
// the hand-over of a worker that the window thread stops waiting for.
#include <QThread>

#include <memory>

// The pause between two looks at a worker, and a worker's pause before it tries again.
void SleepOneMs();

// A worker is created unstarted, started by its owner (a std::unique_ptr on the window thread)
// and destroyed by it once the body has ended. An owner that stops waiting (a lock-up, or a
// FIFO check transfer past its bound) hands the worker to GiveUpWorker instead: it may still be
// inside a library call, and is deleted on the window thread once its body has ended.
class TWorker : public QThread {
public:
    TWorker();
    // Raises the stop request and waits for the body: destroying a running QThread aborts.
    ~TWorker() override;

    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

private:
    friend void GiveUpWorker(std::unique_ptr<TWorker> Worker);
    bool GivenUp = false;  // window thread only
};

// The window thread stops waiting for Worker; it is deleted once its body ends (at once when it
// has ended already). Nothing deletes it before that, not even the program's exit.
void GiveUpWorker(std::unique_ptr<TWorker> Worker);
// Given-up workers not yet deleted. Window thread.
int GivenUpWorkerCount();

// Starts Worker and waits until its body is about to run, at most TimeoutMs; false when it
// has not come by then. Where a thread is created suspended, starting it only lets it run;
// here start() creates the operating-system thread, which can take longer than a millisecond,
// and the steps that follow a start count on the body being under way.
bool StartAndAwaitBody(QThread& Worker, int TimeoutMs);
