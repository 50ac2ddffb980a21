/*
 * Plays a text script against the operator window and the simulated bench, line by line on the
 * window thread. Run splits each line into words and Execute dispatches on the first one, to a
 * bench call, a control found by its object name, or a print to the output stream. The runner
 * itself pumps Qt events only while `tick` and `wait` loop, and that is where the poll count moves
 * and `after` commands come due, re-entering Execute. Errors all go through Fail, which ends the
 * process, so code behind a check can rely on it having held. PrepareSimEnvironment comes first,
 * then RunScriptOnOperatorWindow, and RemovePrivateRuntimeDir last.
 */
#include "bench/ScriptRunner.h"

#include "app/AppStart.h"
#include "app/MainForm.h"
#include "bench/SimBench.h"
#include "board/PerfCounter.h"
#include "log/LogMemo.h"
#include "log/LogView.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int64_t TickLimitMs = 2000;  // a tick that sees no poll by then is an error
constexpr double MinSpeed = 0.001;     // slower counters only make runs look hung
constexpr double MaxSpeed = 1e6;       // keeps the 64-bit counter far from overflowing
constexpr double MaxTimeoutSeconds = 1e6;

// The folder PrepareSimEnvironment made, for a script error that ends the process at once.
std::string PrivateRuntimeDir;

// Every command, so that `after` can refuse an unknown one when it is read.
constexpr std::array<const char*, 20> CommandNames = {
    "plug",  "unplug", "cable",  "fault",      "clear-faults", "speed",  "timeout",
    "tick",  "wait",   "click",  "check",      "trackbar",     "testnumber", "select",
    "after", "close",  "print",  "calls",      "screenshot",   "echo"};

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

std::string Quote(const std::string& Text) { return "\"" + Text + "\""; }

// A control's text in double quotes, with " and \ escaped.
std::string Quoted(const QString& Text)
{
    std::string out = "\"";
    // Latin-1 matches how FindControl and `select` decode script words, so a Latin-1 text printed
    // here can be typed back in a script; characters beyond Latin-1 do not survive.
    for (const char c : Text.toLatin1().toStdString()) {
        // These are the two escapes ParseLine undoes inside quotes: a"b prints as "a\"b" and reads
        // back as a"b.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

const char* YesNo(bool Value) { return Value ? "yes" : "no"; }

const char* StatusName(TTestStatus Status)
{
    switch (Status) {
    case tsIdle: return "idle";
    case tsTesting: return "testing";
    case tsPass: return "pass";
    case tsFail: return "fail";
    }
    // Reached only for a value outside the four cases; with no default label the compiler can warn
    // when the enumeration gains a member.
    return "unknown";
}

// Fixed notation keeps the limits readable in error messages: 0.001 gives "0.001" and 1e6 gives
// "1000000", with no exponent. The buffer is sized for limits like these; 1e300 would need over
// 300 characters.
std::string FormatNumber(double Value)
{
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), Value,
                                      std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

// Centres within the available geometry, which leaves out panels and docks. Without a primary
// screen the window is shown wherever the platform puts it.
void ShowCentred(QWidget& Window)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = Window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        Window.move(frame.topLeft());
    }
    Window.show();
}
}  // namespace

// Keeps references only, so the bench and both streams must outlive the runner.
TScriptRunner::TScriptRunner(TSimBench& BenchIn, std::ostream& OutIn, std::ostream& ErrIn)
    : Bench(BenchIn), Out(OutIn), Err(ErrIn)
{
}

// Defined here because the header only forward-declares QObject, and destroying the unique_ptr
// TimerOwner needs the complete type.
TScriptRunner::~TScriptRunner() = default;

// PollCount is not reset between runs; `tick` only looks for a change in it, so its starting value
// does not matter.
void TScriptRunner::Run(const std::string& ScriptName, std::string_view Text)
{
    Name = ScriptName;
    State = TState::Running;
    // A fresh owner per run: destroying it at the end drops the timers of `after` commands
    // that have not fired and the poll counter's connection.
    TimerOwner = std::make_unique<QObject>();
    // Connected after the window's own handler, so the count moves once the poll has run.
    QObject::connect(MainForm->CheckTime, &QTimer::timeout, TimerOwner.get(),
                     [this] { ++PollCount; });

    size_t pos = 0;
    int lineNumber = 0;
    // The state is tested before each line, so nothing after the line that closed the window is
    // read or even checked for syntax.
    while (pos < Text.size() && State == TState::Running) {
        size_t end = Text.find('\n', pos);
        // A last line without a newline still counts. For "a\nb" the first pass takes offset 0 to
        // 1 and sets pos to 2; the second finds no newline, takes 2 to 3 and sets pos to 4, which
        // ends the loop.
        if (end == std::string_view::npos)
            end = Text.size();
        std::string_view raw = Text.substr(pos, end - pos);
        pos = end + 1;
        // Blank and comment lines are counted too, so the number in an error message matches what
        // an editor shows.
        CurrentLine = ++lineNumber;
        // Accepts files with CRLF line ends; otherwise the '\r' would become part of the last
        // word.
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        // Must be a new object for each line, since ParseLine appends to Words without clearing
        // it.
        TLine line;
        if (!ParseLine(raw, line))
            break;
        if (line.Words.empty())
            continue;
        // The result can be ignored: a failing command does not come back from Fail.
        Execute(line, 0);
        Out.flush();
        // Any command may have closed the window, a click for instance, so the state is brought up
        // to date before the loop tests it.
        Ended();
    }
    Out.flush();
    TimerOwner.reset();
}

bool TScriptRunner::Fail(const std::string& Reason)
{
    Out.flush();  // what the script printed before the error comes first
    Err << Name << ':' << CurrentLine << ": " << Reason << '\n';
    Err.flush();
    // The error may come from an `after` command inside a run that waits for its workers, and
    // a worker may be hung in a transfer: the process ends here, waiting for nothing.
    std::fflush(nullptr);
    // _Exit runs no destructors and no exit handlers, and control never gets back to a caller that
    // could remove the folder, so it is done here. rmdir leaves a folder that still has files in
    // it.
    if (!PrivateRuntimeDir.empty())
        ::rmdir(PrivateRuntimeDir.c_str());
    std::_Exit(ScriptFailed);
}

// Closed is final for a run: once the window has been seen hidden or gone, showing it again does
// not resume the script. A window hidden by other means than closing counts as closed as well.
bool TScriptRunner::Ended()
{
    if (State == TState::Running && (!MainForm || !MainForm->isVisible()))
        State = TState::Closed;
    return State != TState::Running;
}

// Splits on blanks and records where each word ends, so that `echo` can go back to the raw text.
// For the line echo "a b" # x the words are echo (End 4) and a b (End 10), and Text becomes echo
// "a b". Quoting rules hold for `echo` lines too.
bool TScriptRunner::ParseLine(std::string_view Raw, TLine& Line)
{
    Line.Text.assign(Raw);
    const std::string& text = Line.Text;
    size_t pos = 0;
    for (;;) {
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
        if (pos >= text.size())
            break;
        // Only a '#' where a word would start opens a comment; a#b is one word, and a '#' inside
        // quotes is plain text.
        if (text[pos] == '#') {  // a comment runs to the end of the line
            Line.Text.resize(pos);
            break;
        }
        TWord word{{}, pos};
        // Quotes allow blanks in a word and also an empty word, "", which counts as an argument.
        if (text[pos] == '"') {
            ++pos;
            while (pos < text.size() && text[pos] != '"') {
                // A backslash before any other character is kept as it is, so "C:\dir" needs no
                // doubling. Outside quotes a backslash is never special.
                if (text[pos] == '\\' && pos + 1 < text.size() &&
                    (text[pos + 1] == '"' || text[pos + 1] == '\\'))
                    ++pos;
                word.Text += text[pos++];
            }
            if (pos >= text.size())
                return Fail("malformed line: unterminated quote");
            ++pos;
            if (pos < text.size() && !IsBlank(text[pos]))
                return Fail("malformed line: no blank after a closing quote");
        } else {
            while (pos < text.size() && !IsBlank(text[pos])) {
                if (text[pos] == '"')
                    return Fail("malformed line: a quote inside a word");
                word.Text += text[pos++];
            }
        }
        word.End = pos;
        Line.Words.push_back(std::move(word));
    }
    // Drops the blanks left before a comment or at the line's end. The End offsets stay valid
    // because every word ends in a non-blank character.
    while (!Line.Text.empty() && IsBlank(Line.Text.back()))
        Line.Text.pop_back();
    return true;
}

// First is the position of the command word, so the same check serves a command nested in `after`:
// in after 500 plug 0 1 the nested First is 2 and the count is 5 - 2 - 1 = 2. A Max of SIZE_MAX
// means no upper limit.
bool TScriptRunner::CheckArgs(const TLine& Line, size_t First, size_t Min, size_t Max,
                              const char* Usage)
{
    const size_t count = Line.Words.size() - First - 1;
    if (count < Min || count > Max)
        return Fail(Line.Words[First].Text + ": wrong number of arguments (usage: " + Usage + ")");
    return true;
}

// Reads decimal or 0x hexadecimal digits with no sign. Value is written only on success. Max must
// be at least 15, the largest digit, or the subtraction in the range test would wrap.
bool TScriptRunner::ParseUnsigned(const std::string& Word, uint64_t Max, uint64_t& Value)
{
    // A bare 0x is too short to count as hexadecimal, so it is read as decimal and refused at the
    // x.
    const bool hex = Word.size() > 2 && Word[0] == '0' && (Word[1] == 'x' || Word[1] == 'X');
    const unsigned base = hex ? 16 : 10;
    const size_t start = hex ? 2 : 0;
    // Catches the empty word that "" produces; the loop below would accept it as 0.
    if (Word.size() == start)
        return Fail("bad number " + Quote(Word));
    uint64_t value = 0;
    bool tooLarge = false;
    for (size_t i = start; i < Word.size(); ++i) {
        const char c = Word[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return Fail("bad number " + Quote(Word));
        // Tests value * base + digit > Max without computing the product, which could overflow.
        // With Max 4294967295 and value 429496729, digit 5 gives a limit of 429496729 and passes,
        // while digit 6 gives 429496728 and is too large.
        if (value > (Max - digit) / base)
            tooLarge = true;  // keep going: a bad digit further on is the better message
        else
            value = value * base + digit;
    }
    if (tooLarge)
        return Fail("number " + Word + " is too large (at most " + std::to_string(Max) + ")");
    Value = value;
    return true;
}

bool TScriptRunner::ParseDecimal(const std::string& Word, double& Value)
{
    // Hexadecimal goes through ParseUnsigned and so is a whole number of at most 32 bits.
    if (Word.size() > 2 && Word[0] == '0' && (Word[1] == 'x' || Word[1] == 'X')) {
        uint64_t whole = 0;
        if (!ParseUnsigned(Word, UINT32_MAX, whole))
            return false;
        Value = static_cast<double>(whole);
        return true;
    }
    // Digits with at most one point; no sign, exponent, infinity or NaN.
    size_t digits = 0, points = 0;
    // This filter comes first because from_chars would itself accept a minus sign, inf and nan.
    // Callers rely on it: they never see a negative value.
    for (const char c : Word) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return Fail("bad number " + Quote(Word));
    }
    double value = 0;
    const auto result = std::from_chars(Word.data(), Word.data() + Word.size(), value,
                                        std::chars_format::fixed);
    // The number must use up the whole word. ".5" and "5." are accepted; "." has no digit, "1.2.3"
    // has two points, and a string of digits too long for a double fails with a range error.
    if (digits == 0 || points > 1 || result.ec != std::errc() ||
        result.ptr != Word.data() + Word.size() || !std::isfinite(value))
        return Fail("bad number " + Quote(Word));
    Value = value;
    return true;
}

bool TScriptRunner::ParseIndex(const std::string& Word, uint32_t& Index)
{
    // The bench itself refuses an index that names no board slot, with its own words.
    uint64_t value = 0;
    if (!ParseUnsigned(Word, UINT32_MAX, value))
        return false;
    Index = static_cast<uint32_t>(value);
    return true;
}

// Looks up the window itself or a widget or timer at any depth below it. The window needs its own
// test because findChild searches descendants only.
QObject* TScriptRunner::FindControl(const std::string& ControlName)
{
    const QString name = QString::fromLatin1(ControlName);
    if (name == MainForm->objectName())
        return MainForm;
    // Qt names the inner parts of its widgets qt_...; they are no controls of the window.
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
        return nullptr;
    QObject* object = MainForm->findChild<QObject*>(name);
    // Other named objects, such as layouts, are treated as unknown. PrintControl depends on this:
    // whatever is not a timer must be a widget.
    if (qobject_cast<QWidget*>(object) || qobject_cast<QTimer*>(object))
        return object;
    return nullptr;
}

// Never returns null, because Fail does not return; callers use the pointer unchecked. Subclasses
// match too, so `click` also works on a check box.
template <typename T>
T* TScriptRunner::ControlAs(const std::string& ControlName, const char* Kind)
{
    QObject* control = FindControl(ControlName);
    if (!control)
        Fail("unknown control " + Quote(ControlName));
    auto* typed = qobject_cast<T*>(control);
    if (!typed)
        Fail(ControlName + " is not " + Kind);
    return typed;
}

// Events are processed at least once, even for `wait 0`. A closed window outranks Done, and Done
// outranks the time limit, so a condition met in the last pass still counts. The limit is only
// looked at between passes: a handler that runs long can overrun Ms.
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
        // At least 1 ms is left here, so the sleep is 1 ms each time; without it the loop would
        // keep a processor core busy, as processEvents does not wait for events.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 1)));
    }
}

// A new command needs a branch here and an entry in CommandNames, or `after` will refuse it.
bool TScriptRunner::Execute(const TLine& Line, size_t First)
{
    const std::string& command = Line.Words[First].Text;
    const size_t argCount = Line.Words.size() - First - 1;
    // Does no bounds check, so CheckArgs has to come first; the || chains below depend on being
    // evaluated left to right.
    auto arg = [&](size_t I) -> const std::string& { return Line.Words[First + 1 + I].Text; };
    std::string error;

    if (command == "plug")
        return ExecPlug(Line, First);
    if (command == "unplug") {
        uint32_t index = 0;
        if (!CheckArgs(Line, First, 1, 1, "unplug INDEX") || !ParseIndex(arg(0), index))
            return false;
        // When the bench refuses, the text it put in error becomes the script error. The other
        // bench commands follow the same pattern.
        return Bench.Unplug(index, error) || Fail(error);
    }
    if (command == "cable") {
        uint32_t a = 0, b = 0;
        if (!CheckArgs(Line, First, 2, 2, "cable INDEX INDEX") || !ParseIndex(arg(0), a) ||
            !ParseIndex(arg(1), b))
            return false;
        return Bench.SetCable(a, b, error) || Fail(error);
    }
    if (command == "fault") {
        uint32_t index = 0;
        if (!CheckArgs(Line, First, 2, SIZE_MAX, "fault INDEX KIND ARGS...") ||
            !ParseIndex(arg(0), index))
            return false;
        // The kind and its arguments are passed on as words, uninterpreted; argument 0 is the
        // index, so the copy starts at 1.
        std::vector<std::string> words;
        for (size_t i = 1; i < argCount; ++i)
            words.push_back(arg(i));
        return Bench.SetFault(index, words, error) || Fail(error);
    }
    if (command == "clear-faults") {
        if (!CheckArgs(Line, First, 0, 1, "clear-faults [INDEX]"))
            return false;
        if (argCount == 0) {
            Bench.ClearFaults();
            return true;
        }
        uint32_t index = 0;
        if (!ParseIndex(arg(0), index))
            return false;
        return Bench.ClearFaults(index, error) || Fail(error);
    }
    if (command == "speed") {
        double factor = 0;
        if (!CheckArgs(Line, First, 1, 1, "speed N") || !ParseDecimal(arg(0), factor))
            return false;
        // ParseDecimal lets no negative through, so the lower limit is there for 0 and tiny
        // factors such as 0.0005.
        if (factor < MinSpeed || factor > MaxSpeed)
            return Fail("speed " + arg(0) + " is outside " + FormatNumber(MinSpeed) + ".." +
                        FormatNumber(MaxSpeed));
        SetCounterSpeed(factor);
        return true;
    }
    if (command == "timeout") {
        double seconds = 0;
        if (!CheckArgs(Line, First, 1, 1, "timeout SECONDS") || !ParseDecimal(arg(0), seconds))
            return false;
        // Only the upper limit needs a test, since the parsed value cannot be below 0.
        if (seconds > MaxTimeoutSeconds)
            return Fail("timeout " + arg(0) + " is outside 0.." + FormatNumber(MaxTimeoutSeconds));
        return Bench.SetTimeout(seconds, error) || Fail(error);
    }
    if (command == "tick") {
        if (!CheckArgs(Line, First, 0, 0, "tick"))
            return false;
        // The count is compared with this snapshot, so a poll that ran before the command does not
        // satisfy it. One pass may run several polls; the command ends after the first pass that
        // saw any.
        const uint64_t before = PollCount;
        // Only a timeout is an error; a window that closes meanwhile ends the script normally. The
        // message spells out 2 s, so it has to change together with TickLimitMs.
        if (ProcessEventsUntil([&] { return PollCount != before; }, TickLimitMs) ==
            TWaitEnd::TimedOut)
            return Fail("tick: the detection poll did not run within 2 s");
        return true;
    }
    if (command == "wait") {
        uint64_t ms = 0;
        if (!CheckArgs(Line, First, 1, 1, "wait MS") || !ParseUnsigned(arg(0), INT_MAX, ms))
            return false;
        // The condition is never true, so only the time or a closing window ends the wait. The
        // INT_MAX limit makes the cast lossless.
        ProcessEventsUntil([] { return false; }, static_cast<int64_t>(ms));
        return true;
    }
    if (command == "click") {
        if (!CheckArgs(Line, First, 1, 1, "click CONTROL"))
            return false;
        auto* button = ControlAs<QAbstractButton>(arg(0), "a button");
        // click() emits its signal before it returns, so directly connected handlers have finished
        // when the next script line is read.
        button->click();  // a disabled button ignores it, as it ignores a person
        return true;
    }
    if (command == "check") {
        if (!CheckArgs(Line, First, 2, 2, "check CONTROL on|off"))
            return false;
        auto* box = ControlAs<QCheckBox>(arg(0), "a check box");
        if (arg(1) != "on" && arg(1) != "off")
            return Fail("check: " + Quote(arg(1)) + " is neither on nor off");
        // Sends toggled, not clicked, and only when the state really changes.
        box->setChecked(arg(1) == "on");
        return true;
    }
    if (command == "trackbar")
        return ExecSetValue(Line, First, "TrackBar1");
    if (command == "testnumber")
        return ExecSetValue(Line, First, "TestNumber");
    if (command == "select") {
        if (!CheckArgs(Line, First, 2, 2, "select CONTROL \"ITEM\""))
            return false;
        auto* list = ControlAs<QListWidget>(arg(0), "a list box");
        const QString wanted = QString::fromLatin1(arg(1));
        // The text must match exactly, case included; of several equal items the first is taken.
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->text() == wanted) {
                list->setCurrentItem(list->item(row));  // current and selected, like a click
                return true;
            }
        }
        return Fail(Quote(arg(1)) + " is not in " + arg(0));
    }
    if (command == "after")
        return ExecAfter(Line, First);
    if (command == "close") {
        if (!CheckArgs(Line, First, 0, 0, "close"))
            return false;
        MainForm->close();  // during a run the window defers it until the run has ended
        Ended();
        return true;
    }
    if (command == "print")
        return ExecPrint(Line, First);
    if (command == "calls") {
        if (!CheckArgs(Line, First, 1, 1, "calls clear"))
            return false;
        if (arg(0) != "clear")
            return Fail("calls: unknown action " + Quote(arg(0)) + " (usage: calls clear)");
        Bench.ClearCalls();
        return true;
    }
    if (command == "screenshot") {
        if (!CheckArgs(Line, First, 1, 1, "screenshot FILE"))
            return false;
        // Writes PNG whatever the file's extension. The name is decoded in the local encoding, as
        // file names are, not as Latin-1 like control names. grab() renders the window's content
        // without the frame.
        if (!MainForm->grab().save(QString::fromLocal8Bit(arg(0).c_str()), "PNG"))
            return Fail("screenshot: cannot write " + Quote(arg(0)));
        return true;
    }
    if (command == "echo") {
        // The rest of the line as it stands, after the word and one blank.
        const size_t from = Line.Words[First].End + 1;
        // Prints from the raw line, so quotes and repeated blanks stay as typed. A bare `echo` has
        // End 4 and a text of 4 characters, so from is 5 and an empty line is printed.
        Out << (from < Line.Text.size() ? Line.Text.substr(from) : std::string()) << '\n';
        return true;
    }
    return Fail("unknown command " + Quote(command));
}

// After INDEX and PID the options may come in either order, each at most once. Five arguments is
// the longest form: both numbers, reference, fifo and its size.
bool TScriptRunner::ExecPlug(const TLine& Line, size_t First)
{
    constexpr const char* usage = "plug INDEX PID [reference] [fifo BYTES]";
    if (!CheckArgs(Line, First, 2, 5, usage))
        return false;
    const size_t argCount = Line.Words.size() - First - 1;
    auto arg = [&](size_t I) -> const std::string& { return Line.Words[First + 1 + I].Text; };
    uint32_t index = 0;
    uint64_t pid = 0;
    if (!ParseIndex(arg(0), index) || !ParseUnsigned(arg(1), UINT32_MAX, pid))
        return false;
    bool reference = false;
    std::optional<uint32_t> fifo;
    // In plug 0 0x10 fifo 512 reference, i is 2 at fifo, the ++i consumes 512 at 3, and the loop
    // goes on with reference at 4. A repeated option, or fifo with nothing after it, falls to the
    // error branch.
    for (size_t i = 2; i < argCount; ++i) {
        if (arg(i) == "reference" && !reference) {
            reference = true;
        } else if (arg(i) == "fifo" && !fifo && i + 1 < argCount) {
            uint64_t bytes = 0;
            if (!ParseUnsigned(arg(++i), UINT32_MAX, bytes))
                return false;
            fifo = static_cast<uint32_t>(bytes);
        } else {
            return Fail("plug: unexpected " + Quote(arg(i)) + " (usage: " + usage + ")");
        }
    }
    std::string error;
    // fifo stays empty when the script gave none, which keeps "not given" distinct from a size of
    // 0.
    return Bench.Plug(index, static_cast<uint32_t>(pid), reference, fifo, error) || Fail(error);
}

// Serves both `trackbar` and `testnumber`. Control is the fixed object name, and either a slider
// or a spin box may stand behind it; the range comes from the widget itself, not from this code.
bool TScriptRunner::ExecSetValue(const TLine& Line, size_t First, const char* Control)
{
    const std::string& command = Line.Words[First].Text;
    if (!CheckArgs(Line, First, 1, 1, command == "trackbar" ? "trackbar N" : "testnumber N"))
        return false;
    const std::string& word = Line.Words[First + 1].Text;
    uint64_t value = 0;
    if (!ParseUnsigned(word, INT_MAX, value))
        return false;
    QObject* control = FindControl(Control);
    int minimum = 0, maximum = 0;
    if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        minimum = slider->minimum();
        maximum = slider->maximum();
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        minimum = spin->minimum();
        maximum = spin->maximum();
    } else {
        return Fail(std::string("the window has no ") + Control);
    }
    // Out of range is a script error: a person cannot move the control there.
    if (static_cast<int64_t>(value) < minimum || static_cast<int64_t>(value) > maximum)
        return Fail(command + ": " + word + " is outside " + std::to_string(minimum) + ".." +
                    std::to_string(maximum));
    // The range test has to come before this: setValue on either widget silently clamps, so a
    // script's mistake would pass unnoticed.
    if (auto* slider = qobject_cast<QAbstractSlider*>(control))
        slider->setValue(static_cast<int>(value));
    else
        qobject_cast<QSpinBox*>(control)->setValue(static_cast<int>(value));
    return true;
}

// Only starts a timer and returns at once. As timers fire only while events are processed, after
// 500 close on the last line has no effect; a `wait` of sufficient length must follow. Nesting
// works, with the inner delay starting when the outer one fires.
bool TScriptRunner::ExecAfter(const TLine& Line, size_t First)
{
    uint64_t ms = 0;
    if (!CheckArgs(Line, First, 2, SIZE_MAX, "after MS COMMAND...") ||
        !ParseUnsigned(Line.Words[First + 1].Text, INT_MAX, ms))
        return false;
    // Just the command's name is checked now. Its arguments are checked when it runs, so a wrong
    // count there shows up only then.
    const std::string& command = Line.Words[First + 2].Text;
    bool known = false;
    for (const char* name : CommandNames)
        known = known || command == name;
    if (!known)
        return Fail("unknown command " + Quote(command));
    // The command runs the first time the window thread processes events once MS have passed;
    // errors in it are reported with the line of this `after`.
    QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, TimerOwner.get(),
                       [this, line = Line, first = First + 2, lineNumber = CurrentLine] {
                           // The window may have closed on its own since the last command
                           // (a close deferred during a run happens from a timer of its own).
                           if (Ended())
                               return;
                           const int outer = CurrentLine;
                           CurrentLine = lineNumber;
                           Execute(line, first);
                           Out.flush();
                           CurrentLine = outer;
                           Ended();
                       });
    return true;
}

bool TScriptRunner::ExecPrint(const TLine& Line, size_t First)
{
    constexpr const char* usage = "print result|detail|status|calls|control NAME";
    if (!CheckArgs(Line, First, 1, 2, usage))
        return false;
    const std::string& what = Line.Words[First + 1].Text;
    const bool withName = Line.Words.size() - First - 1 == 2;
    if (what == "control") {
        // The count is 1 here, so this call always fails; it is made for the more specific usage
        // text.
        if (!withName)
            return CheckArgs(Line, First, 2, 2, "print control NAME");
        return PrintControl(Line.Words[First + 2].Text);
    }
    if (withName)
        return Fail("print: wrong number of arguments (usage: " + std::string(usage) + ")");
    // Each memo line gets its own prefix, for example "result| ", so an empty memo prints nothing
    // at all.
    if (what == "result" || what == "detail") {
        const auto lines =
            what == "result" ? MainForm->ResultMemo->Lines() : MainForm->Memo1->Lines();
        for (const std::string& line : lines)
            Out << what << "| " << line << '\n';
        return true;
    }
    if (what == "status") {
        Out << "status| " << StatusName(MainForm->StatusState) << '\n';
        return true;
    }
    if (what == "calls") {
        for (const std::string& line : Bench.Calls())
            Out << line << '\n';
        return true;
    }
    return Fail("print: unknown item " + Quote(what) + " (usage: " + usage + ")");
}

// Writes one line of key=value fields in a fixed order: text, enabled, checked, value, items,
// selected. Fields that do not apply to the kind of control are left out.
bool TScriptRunner::PrintControl(const std::string& ControlName)
{
    QObject* control = FindControl(ControlName);
    if (!control)
        return Fail("unknown control " + Quote(ControlName));
    std::string line = "control| " + ControlName;
    // A timer has no enabled property of its own, so enabled= tells whether it is running.
    // Everything past this block may assume a widget.
    if (auto* timer = qobject_cast<QTimer*>(control)) {
        line += std::string(" enabled=") + YesNo(timer->isActive());
        Out << line << '\n';
        return true;
    }
    auto* widget = qobject_cast<QWidget*>(control);
    // An optional keeps "has no text" apart from "text is empty": a spin box prints no text field,
    // a blank label prints text="".
    std::optional<QString> text;
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        text = button->text();
    else if (auto* label = qobject_cast<QLabel*>(widget))
        text = label->text();
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        text = group->title();
    else if (widget->isWindow())
        text = widget->windowTitle();
    if (text)
        line += " text=" + Quoted(*text);
    // Also no when a parent is disabled, because Qt passes the disabled state down to child
    // widgets.
    line += std::string(" enabled=") + YesNo(widget->isEnabled());
    if (auto* box = qobject_cast<QCheckBox*>(widget))
        line += std::string(" checked=") + YesNo(box->isChecked());
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget))
        line += " value=" + std::to_string(slider->value());
    else if (auto* spin = qobject_cast<QSpinBox*>(widget))
        line += " value=" + std::to_string(spin->value());
    if (auto* list = qobject_cast<QListWidget*>(widget)) {
        line += " items=";
        for (int row = 0; row < list->count(); ++row) {
            if (row > 0)
                line += ',';
            line += Quoted(list->item(row)->text());
        }
        // The current item may be one that is not selected, so both are required before it is
        // reported; otherwise the field reads none.
        const QListWidgetItem* current = list->currentItem();
        line += " selected=" +
                (current && current->isSelected() ? Quoted(current->text()) : std::string("none"));
    }
    Out << line << '\n';
    return true;
}

// On a read error Text may hold the part read so far, so callers must look at the result first.
bool ReadScriptFile(const std::string& FileName, std::string& Text, std::string& Reason)
{
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Reason = std::strerror(errno);
        return false;
    }
    Text.clear();
    char buffer[65536];
    // Reads until read returns 0 instead of asking for a size, so a pipe works as well as a
    // regular file.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt read before any data arrives; that is no failure, so the call is
        // repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // The reason is taken before close, which may change errno.
            Reason = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        Text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

namespace {
// The tests run left to right: null and relative or empty paths drop out before stat, and info is
// read only after stat succeeded. The mode must be exactly 0700, so a folder with 0750 is refused
// even when the user owns it.
bool UsableRuntimeDir(const char* Dir)
{
    struct stat info {};
    return Dir && *Dir == '/' && ::stat(Dir, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700 &&
           ::access(Dir, R_OK | W_OK | X_OK) == 0;
}
}  // namespace

std::string PrepareSimEnvironment(bool Show)
{
    // Overwrites a platform already set in the environment; with Show that setting is left alone.
    if (!Show)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (UsableRuntimeDir(std::getenv("XDG_RUNTIME_DIR")))
        return {};
    std::string pattern = "/tmp/brenlo-runtime-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, hence the writable string, and creates the folder with
    // mode 0700, the mode UsableRuntimeDir asks for.
    if (!::mkdtemp(pattern.data()))
        return {};  // Qt falls back to its own folder and says so
    ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
    // Kept besides the returned value because Fail has no access to what the caller holds.
    PrivateRuntimeDir = pattern;
    return pattern;
}

void RemovePrivateRuntimeDir(const std::string& Dir)
{
    if (!Dir.empty())
        ::rmdir(Dir.c_str());  // only when empty: whatever else put files there keeps them
    // Forgets the folder so that a later Fail does not try to remove it again.
    if (Dir == PrivateRuntimeDir)
        PrivateRuntimeDir.clear();
}

int RunScriptOnOperatorWindow(TSimBench& Bench, const std::string& Name, std::string_view Text,
                              std::ostream& Out, std::ostream& Err)
{
    // The window must exist and be visible before Run: Run connects to its timer, and Ended takes
    // a hidden window for a closed one, which would end the script after its first command.
    CreateMainForm();
    ShowCentred(*MainForm);
    {
        // The inner scope destroys the runner before the window it points its connections and
        // timers at.
        TScriptRunner runner(Bench, Out, Err);
        runner.Run(Name, Text);
    }
    Out.flush();
    Err.flush();
    DestroyMainForm();
    return ScriptCompleted;
}
