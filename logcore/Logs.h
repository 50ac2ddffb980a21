#pragma once
// The result log (ResultMemo) and the detail log (Memo1), and the queue through which any
// thread hands lines to the window thread for either of them.
#include <QEvent>
#include <QObject>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TLogBox;

enum TLogTarget : uint8_t { ltResultMemo = 0, ltMemo1 = 1 };

struct TPendingLogLine {
    TLogTarget Target;
    std::string Text;
    uint32_t Run;  // the run whose worker queued it; AnyRun for a line of no run
};

// Runs as the logs count them: each click of a run button begins one.
constexpr uint32_t AnyRun = 0;

// The event that tells the window thread that lines are queued (one per queued entry).
constexpr QEvent::Type WM_LOGPENDING = static_cast<QEvent::Type>(QEvent::User + 153);

// Window thread only. Appends Text to ResultMemo; returns the number of its first line, counted
// as TLogBox counts them: the lines ResultMemo has been given before, including those emptied
// or dropped since.
int32_t AddResultLine(std::string_view Text);
// Window thread only. Appends "FAIL" or "PASS" to line Index of ResultMemo, in place; nothing
// when that line is no longer there.
void MarkResultLine(int32_t Index, bool Failed);
// Window thread only. Appends Text to Memo1 following the line model.
void AddDetailText(std::string_view Text);
// Window thread only. Removes every line from ResultMemo.
void ClearResultLog();

// Any thread. Queue a line for ResultMemo / Memo1 and post WM_LOGPENDING to the window. A
// line of run Run (a worker's) is dropped once a later run has begun, whether it is still
// queued then or queued after.
void QueueLogLine(std::string Text, uint32_t Run = AnyRun);
void QueueDetailLine(std::string Text, uint32_t Run = AnyRun);

// Window thread. A click of a run button begins a new run of the logs: the lines that workers
// of earlier runs queued are dropped from here on. The first run is 1.
void BeginLogRun();
// Any thread. The run now under way (or the last one).
uint32_t CurrentLogRun();

// Window thread. While one exists, processing events leaves the queued lines queued: for a
// step that waits with the window answering, whose workers' lines are to come after its own.
// Its end has them drained the next time events are processed.
class TLogFlushHold {
public:
    TLogFlushHold();
    ~TLogFlushHold();
    TLogFlushHold(const TLogFlushHold&) = delete;
    TLogFlushHold& operator=(const TLogFlushHold&) = delete;
};

// Window thread: the handler of WM_LOGPENDING. Takes the whole queue in one go under LogMutex
// and adds it to the logs after releasing it, so that a worker queuing meanwhile never waits
// for the text boxes.
void FlushPendingLog();

// The window registers itself as the receiver of WM_LOGPENDING when it is created and
// unregisters when it is destroyed; entries queued while no window exists are dropped.
void SetLogReceiver(QObject* Receiver);
// The window registers its two text boxes when it is created, and null for both when it is
// destroyed. Window thread. The log operations need them registered.
void SetLogMemos(TLogBox* ResultMemo, TLogBox* Memo1);

// The receiver of WM_LOGPENDING on a station without a window: it drains the queue into the
// registered text boxes whenever the window thread processes events.
class TLogReceiver final : public QObject {
protected:
    bool event(QEvent* Event) override;
};

// LogMutex guards PendingLogLines. Both live until the process ends, because a worker given
// up after a lock-up can still queue a line after the window is gone.
std::mutex& LogMutex();
