#include "logcore/Logs.h"

#include "logcore/LogBox.h"

#include <QCoreApplication>
#include <QEvent>

#include <deque>

namespace {
struct TLogQueue {
    std::mutex Mutex;                            // LogMutex
    std::deque<TPendingLogLine> PendingLogLines;  // oldest first
    QObject* Receiver = nullptr;                 // the window, while it exists
    uint32_t Run = 1;                            // the run under way, see BeginLogRun
    int Holds = 0;                               // TLogFlushHold objects alive
    // The two boxes the lines go to, registered by the window with its receiver. Window thread
    // only, so outside the lock.
    TLogBox* ResultMemo = nullptr;
    TLogBox* Memo1 = nullptr;
};

// Never destroyed: a worker given up after a lock-up may queue a line at any time, even while
// the program exits.
TLogQueue& Queue()
{
    static TLogQueue* queue = new TLogQueue;
    return *queue;
}

void Enqueue(TLogTarget Target, std::string&& Text, uint32_t Run)
{
    auto& q = Queue();
    std::lock_guard lock(q.Mutex);
    if (!q.Receiver)
        return;  // no window: the line has nowhere to go
    if (Run != AnyRun && Run != q.Run)
        return;  // a worker of an earlier run: never in a later run's logs
    q.PendingLogLines.push_back({Target, std::move(Text), Run});
    // Posted while the lock is held, so that the window cannot be destroyed between the
    // append and the post; posting never waits for the window thread.
    QCoreApplication::postEvent(q.Receiver, new QEvent(WM_LOGPENDING));
}
}  // namespace

std::mutex& LogMutex() { return Queue().Mutex; }

void SetLogReceiver(QObject* Receiver)
{
    auto& q = Queue();
    std::lock_guard lock(q.Mutex);
    q.Receiver = Receiver;
    if (!Receiver)
        q.PendingLogLines.clear();  // lines still queued when the window goes are dropped
}

void SetLogMemos(TLogBox* ResultMemo, TLogBox* Memo1)
{
    Queue().ResultMemo = ResultMemo;
    Queue().Memo1 = Memo1;
}

int32_t AddResultLine(std::string_view Text)
{
    // Numbers go on across the emptying of the log; at about twenty result lines a run they
    // stay below 2^31 for a hundred million runs.
    const int64_t line = Queue().ResultMemo->AddText(Text);
    Q_ASSERT(line <= INT32_MAX);
    return static_cast<int32_t>(line);
}

void MarkResultLine(int32_t Index, bool Failed)
{
    Queue().ResultMemo->AppendToLine(Index, Failed ? "FAIL" : "PASS");
}

void AddDetailText(std::string_view Text) { Queue().Memo1->AddText(Text); }

void ClearResultLog() { Queue().ResultMemo->ClearLines(); }

bool TLogReceiver::event(QEvent* Event)
{
    if (Event->type() != WM_LOGPENDING)
        return QObject::event(Event);
    FlushPendingLog();
    return true;
}

void QueueLogLine(std::string Text, uint32_t Run) { Enqueue(ltResultMemo, std::move(Text), Run); }

void QueueDetailLine(std::string Text, uint32_t Run) { Enqueue(ltMemo1, std::move(Text), Run); }

void BeginLogRun()
{
    auto& q = Queue();
    std::lock_guard lock(q.Mutex);
    ++q.Run;
    if (q.Run == AnyRun)
        ++q.Run;
    std::erase_if(q.PendingLogLines,
                  [&](const TPendingLogLine& Entry) { return Entry.Run != AnyRun; });
}

uint32_t CurrentLogRun()
{
    auto& q = Queue();
    std::lock_guard lock(q.Mutex);
    return q.Run;
}

TLogFlushHold::TLogFlushHold()
{
    auto& q = Queue();
    std::lock_guard lock(q.Mutex);
    ++q.Holds;
}

TLogFlushHold::~TLogFlushHold()
{
    auto& q = Queue();
    std::lock_guard lock(q.Mutex);
    --q.Holds;
    // The events of the lines queued meanwhile have been used up: one more drains them.
    if (q.Holds == 0 && q.Receiver && !q.PendingLogLines.empty())
        QCoreApplication::postEvent(q.Receiver, new QEvent(WM_LOGPENDING));
}

void FlushPendingLog()
{
    auto& q = Queue();
    std::deque<TPendingLogLine> entries;
    {
        std::lock_guard lock(q.Mutex);
        if (q.PendingLogLines.empty() || q.Holds > 0)
            return;
        entries.swap(q.PendingLogLines);
    }
    // A worker that queues from here on fills the emptied queue, shown by the next flush: the
    // order in which the threads took LogMutex is the order on the screen.
    // One insertion per log: the entries are grouped by their log, each log keeping their
    // order. The two logs are separate boxes, so the grouping shows nowhere.
    std::vector<std::string_view> result, detail;
    for (const auto& entry : entries)
        (entry.Target == ltResultMemo ? result : detail).push_back(entry.Text);
    if (!result.empty())
        q.ResultMemo->AddTexts(result);
    if (!detail.empty())
        q.Memo1->AddTexts(detail);
}
