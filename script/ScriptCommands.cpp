// The commands of a bench script: the one table of them (name, arguments, usage, handler) and
// what each does.
#include "script/ScriptRunner.h"

#include "app/MainForm.h"
#include "app/OperatorPanel.h"
#include "app/StationRecorder.h"
#include "sim/Quoted.h"
#include "sim/SimBench.h"
#include "script/WindowControls.h"
#include "board/PerfCounter.h"
#include "engine/InputHold.h"
#include "engine/Worker.h"
#include "ui/LogView.h"
#include "logcore/Logs.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPixmap>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr int64_t TickLimitMs = 2000;  // a tick that sees no poll by then is an error
constexpr int64_t ReleaseLimitMs = 5000;  // given-up workers still running then: an error
constexpr double MinSpeed = 0.001;     // slower counters only make runs look hung
constexpr double MaxSpeed = 1e6;       // keeps the 64-bit counter far from overflowing
constexpr double MaxTimeoutSeconds = 1e6;
// CheckArgs compares it like any other maximum, and no argument count can exceed it.
constexpr size_t AnyNumber = SIZE_MAX;

// The switch has no default, so a compiler can warn when an enumerator is added without a word
// here; a value outside the enumerators yields "unknown".
const char* StatusName(TTestStatus Status)
{
    switch (Status) {
    case tsIdle: return "idle";
    case tsTesting: return "testing";
    case tsPass: return "pass";
    case tsFail: return "fail";
    }
    return "unknown";
}

// Writes the shortest fixed form that reads back as Value: 0.001 gives "0.001" and 1e6 gives
// "1000000", with no exponent. The callers pass only the limits above, which fit the buffer
// easily; a far larger value would need more than 64 characters.
std::string FormatNumber(double Value)
{
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), Value,
                                      std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}
}  // namespace

// A null result means Fail has already reported the reason, so a caller just returns false. Kind
// completes the sentence "NAME is not ...", article included.
template <typename T>
T* TScriptRunner::ControlAs(const std::string& ControlName, const char* Kind)
{
    QObject* control = FindControl(Window, ControlName);
    if (!control) {
        Fail("unknown control " + Quoted(ControlName));
        return nullptr;
    }
    auto* typed = qobject_cast<T*>(control);
    if (!typed)
        Fail(ControlName + " is not " + Kind);
    return typed;
}

// Events are processed before anything is tested, so even Ms = 0 gives the window one pass. The
// order of the tests decides ties: a closed or failed script wins over Done, and Done wins over
// the time limit.
template <typename TDone>
TScriptRunner::TWaitEnd TScriptRunner::ProcessEventsUntil(TDone Done, int64_t Ms)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (Ended())
            return TWaitEnd::Ended;
        if (Done())
            return TWaitEnd::Done;
        const int64_t left = Ms - clock.elapsed();
        if (left <= 0)
            return TWaitEnd::TimedOut;
        // Sleeping 1 ms between passes keeps the wait from using a whole core, while timers and
        // queued signals are still served promptly.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 1)));
    }
}

// The two numbers are the least and most arguments, not counting the command word itself. Execute
// checks them before it calls the handler, so a handler may read its required arguments without
// testing the count; optional ones it must test for.
const TScriptRunner::TCommand TScriptRunner::Commands[] = {
    {"plug", 2, 5, "plug INDEX PID [reference] [fifo BYTES]", &TScriptRunner::Plug},
    {"unplug", 1, 1, "unplug INDEX", &TScriptRunner::Unplug},
    {"cable", 2, 2, "cable INDEX INDEX", &TScriptRunner::Cable},
    {"fault", 2, AnyNumber, "fault INDEX KIND ARGS...", &TScriptRunner::Fault},
    {"clear-faults", 0, 1, "clear-faults [INDEX]", &TScriptRunner::ClearFaults},
    {"speed", 1, 1, "speed N", &TScriptRunner::Speed},
    {"timeout", 1, 1, "timeout SECONDS", &TScriptRunner::Timeout},
    {"tick", 0, 0, "tick", &TScriptRunner::Tick},
    {"wait", 1, 1, "wait MS", &TScriptRunner::Wait},
    {"wait-released", 0, 1, "wait-released [COUNT]", &TScriptRunner::WaitReleased},
    {"click", 1, 1, "click CONTROL", &TScriptRunner::Click},
    {"check", 2, 2, "check CONTROL on|off", &TScriptRunner::Check},
    {"trackbar", 1, 1, "trackbar N", &TScriptRunner::SetValue},
    {"testnumber", 1, 1, "testnumber N", &TScriptRunner::SetValue},
    {"select", 2, 2, "select CONTROL \"ITEM\"", &TScriptRunner::Select},
    {"after", 2, AnyNumber, "after MS COMMAND...", &TScriptRunner::After},
    {"close", 0, 0, "close", &TScriptRunner::Close},
    {"print", 1, 2, "print result|detail [folded]|status|calls|control NAME",
     &TScriptRunner::Print},
    {"calls", 1, 1, "calls clear", &TScriptRunner::Calls},
    {"screenshot", 1, 1, "screenshot FILE", &TScriptRunner::Screenshot},
    {"echo", 0, AnyNumber, "echo TEXT...", &TScriptRunner::Echo},
    {"records", 1, 1, "records PATH", &TScriptRunner::Records},
};

// The match is exact, case included. After uses this too, to refuse an unknown command before its
// timer is set.
const TScriptRunner::TCommand* TScriptRunner::FindCommand(const std::string& CommandName)
{
    for (const TCommand& command : Commands)
        if (CommandName == command.Name)
            return &command;
    return nullptr;
}

// First is the position of the command word: 0 for a plain line, 2 for the command behind an
// `after`. In "after 50 after 20 tick" it goes 0, 2, 4. Words[First] must exist: Run skips lines
// without words, and `after` demands at least two arguments.
bool TScriptRunner::Execute(const TScriptLine& Line, size_t First)
{
    const TCommand* command = FindCommand(Line.Words[First].Text);
    if (!command)
        return Fail("unknown command " + Quoted(Line.Words[First].Text));
    const TCall call{Line, First, command->Usage};
    if (!CheckArgs(call, command->MinArgs, command->MaxArgs, command->Usage))
        return false;
    return (this->*command->Handler)(call);
}

bool TScriptRunner::Plug(const TCall& Call)
{
    uint32_t index = 0;
    uint64_t pid = 0;
    if (!ParseIndex(Call.Arg(0), index) || !ParseUnsigned(Call.Arg(1), UINT32_MAX, pid))
        return false;
    bool reference = false;
    std::optional<uint32_t> fifo;
    // The options may come in either order but only once each. In "plug 3 7 fifo 4096 reference"
    // the loop sees fifo at 2, takes 4096 at 3 and goes on with reference at 4. A repeated option,
    // or fifo as the last word, ends in the error branch.
    for (size_t i = 2; i < Call.ArgCount(); ++i) {
        if (Call.Arg(i) == "reference" && !reference) {
            reference = true;
        } else if (Call.Arg(i) == "fifo" && !fifo && i + 1 < Call.ArgCount()) {
            uint64_t bytes = 0;
            if (!ParseUnsigned(Call.Arg(++i), UINT32_MAX, bytes))
                return false;
            // The cast loses nothing, because ParseUnsigned has refused anything above UINT32_MAX.
            fifo = static_cast<uint32_t>(bytes);
        } else {
            return Fail("plug: unexpected " + Quoted(Call.Arg(i)) + " (usage: " + Call.Usage +
                        ")");
        }
    }
    std::string error;
    // Fail returns false, so "|| Fail(error)" both reports the bench's reason and gives the
    // handler its result. An empty fifo is passed on as such, which keeps "not given" distinct
    // from a size of 0.
    return Bench.Plug(index, static_cast<uint32_t>(pid), reference, fifo, error) || Fail(error);
}

bool TScriptRunner::Unplug(const TCall& Call)
{
    uint32_t index = 0;
    std::string error;
    // When ParseIndex fails it has reported the error itself, and the bench is not asked.
    return ParseIndex(Call.Arg(0), index) && (Bench.Unplug(index, error) || Fail(error));
}

bool TScriptRunner::Cable(const TCall& Call)
{
    uint32_t a = 0, b = 0;
    std::string error;
    return ParseIndex(Call.Arg(0), a) && ParseIndex(Call.Arg(1), b) &&
           (Bench.SetCable(a, b, error) || Fail(error));
}

bool TScriptRunner::Fault(const TCall& Call)
{
    uint32_t index = 0;
    if (!ParseIndex(Call.Arg(0), index))
        return false;
    // KIND and its arguments go to the bench unread; only the index is parsed here, so a bad kind
    // is reported in the bench's words.
    std::vector<std::string> words;
    for (size_t i = 1; i < Call.ArgCount(); ++i)
        words.push_back(Call.Arg(i));
    std::string error;
    return Bench.SetFault(index, words, error) || Fail(error);
}

bool TScriptRunner::ClearFaults(const TCall& Call)
{
    // The form without INDEX has nothing to parse and no error to report.
    if (Call.ArgCount() == 0) {
        Bench.ClearFaults();
        return true;
    }
    uint32_t index = 0;
    std::string error;
    return ParseIndex(Call.Arg(0), index) && (Bench.ClearFaults(index, error) || Fail(error));
}

bool TScriptRunner::Speed(const TCall& Call)
{
    double factor = 0;
    if (!ParseDecimal(Call.Arg(0), factor))
        return false;
    // Both limits are themselves allowed: 0.001 passes, 0.0009 is refused and leaves the counter's
    // speed as it was.
    if (factor < MinSpeed || factor > MaxSpeed)
        return Fail("speed " + Call.Arg(0) + " is outside " + FormatNumber(MinSpeed) + ".." +
                    FormatNumber(MaxSpeed));
    SetCounterSpeed(factor);
    return true;
}

bool TScriptRunner::Timeout(const TCall& Call)
{
    double seconds = 0;
    if (!ParseDecimal(Call.Arg(0), seconds))
        return false;
    // Only the upper limit is tested here; anything SetTimeout refuses comes back with its own
    // text.
    if (seconds > MaxTimeoutSeconds)
        return Fail("timeout " + Call.Arg(0) + " is outside 0.." + FormatNumber(MaxTimeoutSeconds));
    std::string error;
    return Bench.SetTimeout(seconds, error) || Fail(error);
}

bool TScriptRunner::Tick(const TCall&)
{
    // Run connects the counter to the CheckTime timer behind the window's own handler, so a
    // changed count means a poll has finished, not just begun. Only a poll after this line counts,
    // and a window that closes meanwhile is no error.
    const uint64_t before = PollCount;
    if (ProcessEventsUntil([&] { return PollCount != before; }, TickLimitMs) == TWaitEnd::TimedOut)
        return Fail("tick: the detection poll did not run within 2 s");
    return true;
}

bool TScriptRunner::Wait(const TCall& Call)
{
    uint64_t ms = 0;
    if (!ParseUnsigned(Call.Arg(0), INT_MAX, ms))
        return false;
    // The condition is never true, so the wait ends when the time is up or the script has ended.
    // Both count as success, hence the ignored result; "wait 0" still processes events once.
    ProcessEventsUntil([] { return false; }, static_cast<int64_t>(ms));
    return true;
}

// A worker the window gave up on is released once its transfer ends (after an unplug, say) and
// deleted by the window thread after the lines it queued have reached the logs. Waiting for
// that, instead of for a fixed time, keeps a script's output the same on a busy machine.
bool TScriptRunner::WaitReleased(const TCall& Call)
{
    // Without COUNT the wait lasts until no given-up worker is left; "wait-released 1" is content
    // with one still running.
    uint64_t count = 0;
    if (Call.ArgCount() == 1 && !ParseUnsigned(Call.Arg(0), INT_MAX, count))
        return false;
    const int most = static_cast<int>(count);
    if (ProcessEventsUntil([&] { return GivenUpWorkerCount() <= most; }, ReleaseLimitMs) ==
        TWaitEnd::TimedOut)
        return Fail("wait-released: " + std::to_string(GivenUpWorkerCount()) +
                    " given-up workers still running after 5 s");
    return true;
}

// click() emits the button's signals before it returns, so directly connected slots have run by
// the time the next command is read.
bool TScriptRunner::Click(const TCall& Call)
{
    auto* button = ControlAs<QAbstractButton>(Call.Arg(0), "a button");
    if (!button)
        return false;
    button->click();  // a disabled button ignores it, as it ignores a person
    return true;
}

bool TScriptRunner::Check(const TCall& Call)
{
    auto* box = ControlAs<QCheckBox>(Call.Arg(0), "a check box");
    if (!box)
        return false;
    if (Call.Arg(1) != "on" && Call.Arg(1) != "off")
        return Fail("check: " + Quoted(Call.Arg(1)) + " is neither on nor off");
    if (box->isEnabled())  // a disabled control ignores it, as it ignores a person
        box->setChecked(Call.Arg(1) == "on");
    return true;
}

// `trackbar` and `testnumber`, through the control's normal change events.
bool TScriptRunner::SetValue(const TCall& Call)
{
    const char* controlName = Call.Name() == "trackbar" ? "TrackBar1" : "TestNumber";
    const std::string& word = Call.Arg(0);
    uint64_t value = 0;
    if (!ParseUnsigned(word, INT_MAX, value))
        return false;
    QObject* control = FindControl(Window, controlName);
    int minimum = 0, maximum = 0;
    if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        minimum = slider->minimum();
        maximum = slider->maximum();
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        minimum = spin->minimum();
        maximum = spin->maximum();
    } else {
        return Fail(std::string("the window has no ") + controlName);
    }
    // Out of range is a script error: a person cannot move the control there.
    if (static_cast<int64_t>(value) < minimum || static_cast<int64_t>(value) > maximum)
        return Fail(Call.Name() + ": " + word + " is outside " + std::to_string(minimum) + ".." +
                    std::to_string(maximum));
    if (!qobject_cast<QWidget*>(control)->isEnabled())
        return true;  // a disabled control ignores it, as it ignores a person
    if (auto* slider = qobject_cast<QAbstractSlider*>(control))
        slider->setValue(static_cast<int>(value));
    else
        qobject_cast<QSpinBox*>(control)->setValue(static_cast<int>(value));
    return true;
}

bool TScriptRunner::Select(const TCall& Call)
{
    auto* list = ControlAs<QListWidget>(Call.Arg(0), "a list box");
    if (!list)
        return false;
    const QString wanted = QString::fromLatin1(Call.Arg(1));
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->text() == wanted) {
            if (list->isEnabled())  // a disabled list ignores it, as it ignores a person
                list->setCurrentItem(list->item(row));  // current and selected, like a click
            return true;
        }
    }
    return Fail(Quoted(Call.Arg(1)) + " is not in " + Call.Arg(0));
}

bool TScriptRunner::After(const TCall& Call)
{
    uint64_t ms = 0;
    if (!ParseUnsigned(Call.Arg(0), INT_MAX, ms))
        return false;
    if (!FindCommand(Call.Arg(1)))
        return Fail("unknown command " + Quoted(Call.Arg(1)));
    // The command runs the first time the window thread processes events once MS have passed;
    // errors in it are reported with the line of this `after`.
    QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, TimerOwner.get(),
                       [this, line = Call.Line, first = Call.First + 2, lineNumber = CurrentLine] {
                           RunAfterCommand(line, first, lineNumber);
                       });
    return true;
}

void TScriptRunner::RunAfterCommand(const TScriptLine& Line, size_t First, int LineNumber)
{
    // The window may have closed on its own since the last command (a close deferred during a
    // run happens from a timer of its own).
    if (Ended())
        return;
    // It stands for the operator's action, so it waits as the operator's input does while the
    // window holds it (the FIFO size check), and comes after what was held before it.
    if (KeepWhileUserInputHeld(TimerOwner.get(), [this, Line, First, LineNumber] {
            RunAfterCommand(Line, First, LineNumber);
        }))
        return;
    const int outer = CurrentLine;
    CurrentLine = LineNumber;
    Execute(Line, First);
    Out.flush();
    CurrentLine = outer;
    Ended();
}

bool TScriptRunner::Close(const TCall&)
{
    Window.close();  // during a run the window defers it until the run has ended
    // If the window has gone, the state becomes Closed and Run reads no further line. If the close
    // was deferred the window is still visible, and the script goes on.
    Ended();
    return true;
}

bool TScriptRunner::Print(const TCall& Call)
{
    const std::string& what = Call.Arg(0);
    const bool withName = Call.ArgCount() == 2;
    if (what == "control") {
        // The table allows one argument for the other items, so NAME is demanded here. CheckArgs
        // is sure to fail at this point and supplies the usual wording.
        if (!withName)
            return CheckArgs(Call, 2, 2, "print control NAME");
        QObject* control = FindControl(Window, Call.Arg(1));
        if (!control)
            return Fail("unknown control " + Quoted(Call.Arg(1)));
        Out << DescribeControl(*control, Call.Arg(1)) << '\n';
        return true;
    }
    const bool folded = withName && Call.Arg(1) == "folded";
    // A second word is valid only as "folded" after result or detail, so "print status folded" is
    // refused.
    if (withName && !(folded && (what == "result" || what == "detail")))
        return Fail("print: wrong number of arguments (usage: " + std::string(Call.Usage) + ")");
    if (what == "result" || what == "detail") {
        const auto lines =
            what == "result" ? NamedControl<TLogView>(Window, "ResultMemo").Lines()
                             : NamedControl<TLogView>(Window, "Memo1").Lines();
        // Folded, a run of empty lines (a stream transfer's detail lines are mostly empty) is
        // one line that counts them; the log itself keeps every line.
        size_t empty = 0;
        // Writes the pending run of empty lines and resets the count. Folded, the lines "a", "",
        // "", "b" of the result print as "result| a", "result| [2 empty lines]", "result| b". A
        // single empty line prints just as it does unfolded, and a count of 0 prints nothing.
        const auto flushEmpty = [&] {
            if (empty == 1)
                Out << what << "| \n";
            else if (empty > 1)
                Out << what << "| [" << empty << " empty lines]\n";
            empty = 0;
        };
        for (const std::string& line : lines) {
            if (folded && line.empty()) {
                ++empty;
                continue;
            }
            flushEmpty();
            Out << what << "| " << line << '\n';
        }
        // A run of empty lines at the very end has no later line to flush it.
        flushEmpty();
        return true;
    }
    if (what == "status") {
        Out << "status| " << StatusName(Window.Status()) << '\n';
        return true;
    }
    if (what == "calls") {
        // These lines go out without the "item| " prefix the logs and the status get.
        for (const std::string& line : Bench.Calls())
            Out << line << '\n';
        return true;
    }
    return Fail("print: unknown item " + Quoted(what) + " (usage: " + Call.Usage + ")");
}

bool TScriptRunner::Calls(const TCall& Call)
{
    if (Call.Arg(0) != "clear")
        return Fail("calls: unknown action " + Quoted(Call.Arg(0)) + " (usage: calls clear)");
    Bench.ClearCalls();
    return true;
}

bool TScriptRunner::Screenshot(const TCall& Call)
{
    // grab() renders the widget itself, so this works on the offscreen platform too. The format is
    // PNG whatever the file name ends in.
    if (!Window.grab().save(QString::fromLocal8Bit(Call.Arg(0).c_str()), "PNG"))
        return Fail("screenshot: cannot write " + Quoted(Call.Arg(0)));
    return true;
}

bool TScriptRunner::Echo(const TCall& Call)
{
    // The rest of the line as it stands, after the word and one blank.
    const size_t from = Call.Line.Words[Call.First].End + 1;
    // Text is the raw line, so quotes, backslashes and inner blanks survive. In "echo  a" the word
    // ends at 4 and the copy starts at 5, giving " a". A bare "echo" has size 4, so the test keeps
    // substr from throwing and an empty line is printed.
    Out << (from < Call.Line.Text.size() ? Call.Line.Text.substr(from) : std::string()) << '\n';
    return true;
}


bool TScriptRunner::Records(const TCall& Call)
{
    if (Recorder)
        return Fail("records is given once per script");
    Recorder = std::make_unique<TStationRecorder>(QStringLiteral("bench"));
    // Its messages go to Memo1, as the window's do.
    for (const QString& line : Recorder->Open(QString::fromStdString(Call.Arg(0))))
        AddDetailText(line.toStdString());
    Recorder->SetMemos(&NamedControl<TLogView>(Window, "ResultMemo"),
                       &NamedControl<TLogView>(Window, "Memo1"));
    // Station mode: the operator panel shows what the records say.
    AttachOperatorPanel(Window, Recorder.get(), TStationSettings{});
    QObject::connect(&Recorder->Store(), &TRecordStore::RecordNotStored, &Window,
                     [](const QString& Line) { AddDetailText(Line.toStdString()); });
    QObject::connect(&Recorder->Store(), &TRecordStore::RecordsImported, &Window,
                     [](const QString& Line) { AddDetailText(Line.toStdString()); });
    return true;
}
