#include "log/Logs.h"

#include "app/MainForm.h"
#include "log/LogMemo.h"
#include "log/LogView.h"

#include <QCoreApplication>
#include <QEvent>

#include <deque>

namespace {
struct TLogQueue {
    std::mutex Mutex;                            // LogMutex
    std::deque<TPendingLogLine> PendingLogLines;  // oldest first
    QObject* Receiver = nullptr;                 // the window, while it exists
};

// Never destroyed: a worker given up after a lock-up may queue a line at any time, even while
// the program exits.
TLogQueue& Queue()
{
    static TLogQueue* queue = new TLogQueue;
    return *queue;
}

void Enqueue(TLogTarget Target, std::string&& Text)
{
    auto& q = Queue();
    std::lock_guard lock(q.Mutex);
    if (!q.Receiver)
        return;  // no window: the line has nowhere to go
    q.PendingLogLines.push_back({Target, std::move(Text)});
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

int32_t AddResultLine(std::string_view Text) { return MainForm->ResultMemo->AddText(Text); }

void MarkResultLine(int32_t Index, bool Failed)
{
    MainForm->ResultMemo->AppendToLine(Index, Failed ? "FAIL" : "PASS");
}

void AddDetailText(std::string_view Text) { MainForm->Memo1->AddText(Text); }

void QueueLogLine(std::string Text) { Enqueue(ltResultMemo, std::move(Text)); }

void QueueDetailLine(std::string Text) { Enqueue(ltMemo1, std::move(Text)); }

void FlushPendingLog()
{
    auto& q = Queue();
    std::lock_guard lock(q.Mutex);
    if (q.PendingLogLines.empty())
        return;
    // One insertion per log: the entries are grouped by their log, each log keeping their
    // order. The two logs are separate boxes, so the grouping shows nowhere.
    std::vector<std::string_view> result, detail;
    for (const auto& entry : q.PendingLogLines)
        (entry.Target == ltResultMemo ? result : detail).push_back(entry.Text);
    if (!result.empty())
        MainForm->ResultMemo->AddTexts(result);
    if (!detail.empty())
        MainForm->Memo1->AddTexts(detail);
    q.PendingLogLines.clear();
}
