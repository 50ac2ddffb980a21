// Bench scripts: every way a script can be wrong, run in this process on the operator window,
// and the simulated bench program as a person or CI starts it (a script file in, its output,
// error line and exit status out). The scenarios of each command live in tests/scripts; here
// are the cases that a script file beside its expected output cannot show: script errors,
// unreadable files, the command line, the screenshot file, timing, and the demonstration.
#include "script/ScriptRunner.h"
#include "sim/SimBench.h"
#include "board/Vornex.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {
using TEnvironmentChange = std::pair<QString, std::optional<QString>>;  // nullopt: unset

struct TRun {
    int Status = -1;
    bool Crashed = true;
    std::string Out;
    std::string Err;
    double Seconds = 0;
};

TRun RunSim(const QString& Dir, const QStringList& Args,
            const std::vector<TEnvironmentChange>& Changes = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the program chooses for itself
    for (const auto& [name, value] : Changes) {
        if (value)
            environment.insert(name, *value);
        else
            environment.remove(name);
    }
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(Dir);
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(QString::fromUtf8(SIM_PROGRAM), Args);
    TRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.Seconds = static_cast<double>(clock.elapsed()) / 1000;
    run.Crashed = process.exitStatus() != QProcess::NormalExit;
    run.Status = process.exitCode();
    run.Out = process.readAllStandardOutput().toStdString();
    run.Err = process.readAllStandardError().toStdString();
    return run;
}

// Writes Text to t.bench in a fresh folder and runs it from there.
TRun RunScript(const std::string& Text, const std::vector<TEnvironmentChange>& Changes = {})
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("t.bench")));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(Text.data(), static_cast<qint64>(Text.size()));
    file.close();
    return RunSim(dir.path(), {QStringLiteral("--script"), QStringLiteral("t.bench")}, Changes);
}

bool Contains(const std::string& Text, const std::string& Part)
{
    return Text.find(Part) != std::string::npos;
}

// ------------------------------------------------------------------ script errors

struct TErrorCase {
    const char* Name;
    std::string Script;
    std::string Out;  // what the script printed before the error
    std::string Err;  // the one line on standard error
};

const std::string PlugUsage = "(usage: plug INDEX PID [reference] [fifo BYTES])";
const std::string PrintUsage = "(usage: print result|detail [folded]|status|calls|control NAME)";

const TErrorCase ErrorCases[] = {
    // Lines that cannot be read.
    {"UnterminatedQuote", "select TestsList \"Test 1\n", "",
     "t.bench:1: malformed line: unterminated quote"},
    {"QuoteInsideWord", "echo ab\"c\n", "", "t.bench:1: malformed line: a quote inside a word"},
    {"TextAfterClosingQuote", "select TestsList \"Test 1\"x\n", "",
     "t.bench:1: malformed line: no blank after a closing quote"},
    {"ControlBytes", "\x01\x02\xff\n", "", "t.bench:1: unknown command \"\x01\x02\xff\""},
    // Line numbers count every line, and Windows line ends are read as line ends.
    {"LinesCountCommentsAndBlanks", "# c\n\n  \necho ok\nbogus\necho not reached\n", "ok\n",
     "t.bench:5: unknown command \"bogus\""},
    {"WindowsLineEnds", "echo crlf\r\nbogus\r\n", "crlf\n", "t.bench:2: unknown command \"bogus\""},
    // Commands and controls that do not exist, or are not of the kind the command needs.
    {"UnknownCommand", "frobnicate 1\n", "", "t.bench:1: unknown command \"frobnicate\""},
    {"UnknownControl", "click NoSuchButton\n", "", "t.bench:1: unknown control \"NoSuchButton\""},
    {"QtInnerPartIsNoControl", "print control qt_spinbox_lineedit\n", "",
     "t.bench:1: unknown control \"qt_spinbox_lineedit\""},
    {"NotAButton", "click TrackBar1\n", "", "t.bench:1: TrackBar1 is not a button"},
    {"NotACheckBox", "check AddButton on\n", "", "t.bench:1: AddButton is not a check box"},
    {"NotAListBox", "select Label1 \"Test 0\"\n", "", "t.bench:1: Label1 is not a list box"},
    {"ItemNotInList", "select RunList \"Test 0\"\n", "", "t.bench:1: \"Test 0\" is not in RunList"},
    {"CheckNeitherOnNorOff", "check CheckSlowDio yes\n", "",
     "t.bench:1: check: \"yes\" is neither on nor off"},
    {"PrintUnknownItem", "print everything\n", "",
     "t.bench:1: print: unknown item \"everything\" " + PrintUsage},
    {"CallsUnknownAction", "calls flush\n", "",
     "t.bench:1: calls: unknown action \"flush\" (usage: calls clear)"},
    {"AfterUnknownCommand", "after 10 bogus\n", "", "t.bench:1: unknown command \"bogus\""},
    // Numbers.
    {"BadHexDigit", "plug 0 0x80G\n", "", "t.bench:1: bad number \"0x80G\""},
    {"HexWithoutDigits", "plug 0x 1\n", "", "t.bench:1: bad number \"0x\""},
    {"Negative", "wait -5\n", "", "t.bench:1: bad number \"-5\""},
    {"FractionForWholeNumber", "wait 1.5\n", "", "t.bench:1: bad number \"1.5\""},
    {"Huge", "plug 99999999999999999999 0x800C\n", "",
     "t.bench:1: number 99999999999999999999 is too large (at most 4294967295)"},
    {"WaitBeyondTimerRange", "wait 2147483648\n", "",
     "t.bench:1: number 2147483648 is too large (at most 2147483647)"},
    {"SpeedWithExponent", "speed 1e3\n", "", "t.bench:1: bad number \"1e3\""},
    {"SpeedTwoPoints", "speed 1.2.3\n", "", "t.bench:1: bad number \"1.2.3\""},
    {"SpeedZero", "speed 0\n", "", "t.bench:1: speed 0 is outside 0.001..1000000"},
    {"SpeedHuge", "speed 1000001\n", "", "t.bench:1: speed 1000001 is outside 0.001..1000000"},
    {"TimeoutNegative", "timeout -1\n", "", "t.bench:1: bad number \"-1\""},
    {"TimeoutHuge", "timeout 1000001\n", "", "t.bench:1: timeout 1000001 is outside 0..1000000"},
    {"TrackBarAboveRange", "trackbar 41\n", "", "t.bench:1: trackbar: 41 is outside 1..40"},
    {"TrackBarZero", "trackbar 0\n", "", "t.bench:1: trackbar: 0 is outside 1..40"},
    {"TestNumberAboveRange", "testnumber 4\n", "", "t.bench:1: testnumber: 4 is outside 0..3"},
    // Argument counts.
    {"TickWithArgument", "tick now\n", "",
     "t.bench:1: tick: wrong number of arguments (usage: tick)"},
    {"PlugWithoutPid", "plug 0\n", "", "t.bench:1: plug: wrong number of arguments " + PlugUsage},
    {"FifoWithoutBytes", "plug 0 0x800C fifo\n", "",
     "t.bench:1: plug: unexpected \"fifo\" " + PlugUsage},
    {"PlugTwiceReference", "plug 0 0x800C reference reference\n", "",
     "t.bench:1: plug: unexpected \"reference\" " + PlugUsage},
    {"PrintAlone", "print\n", "", "t.bench:1: print: wrong number of arguments " + PrintUsage},
    {"PrintControlWithoutName", "print control\n", "",
     "t.bench:1: print: wrong number of arguments (usage: print control NAME)"},
    {"PrintResultWithName", "print result ResultMemo\n", "",
     "t.bench:1: print: wrong number of arguments " + PrintUsage},
    {"AfterWithoutCommand", "after 10\n", "",
     "t.bench:1: after: wrong number of arguments (usage: after MS COMMAND...)"},
    // What the bench refuses, in its own words.
    {"IndexOutsideBench", "unplug 32\n", "", "t.bench:1: board index 32 is out of range (0..31)"},
    {"UnplugEmptySlot", "unplug 3\n", "", "t.bench:1: no board at index 3"},
    {"CableToItself", "cable 2 2\n", "", "t.bench:1: a cable joins two different boards"},
    {"FaultWithoutKind", "fault 0\n", "",
     "t.bench:1: fault: wrong number of arguments (usage: fault INDEX KIND ARGS...)"},
    {"OddFifo", "plug 0 0x800C fifo 8191\n", "",
     "t.bench:1: a FIFO holds 16-bit words: 8191 bytes is odd"},
    // An `after` command's error carries the line of the `after`, and the script stops there.
    {"ErrorInAfterCommand", "echo a\nafter 10 select RunList \"Test 0\"\nwait 200\necho b\n", "a\n",
     "t.bench:2: \"Test 0\" is not in RunList"},
    // Files.
    {"ScreenshotUnwritable", "screenshot /nonexistent-folder/shot.png\n", "",
     "t.bench:1: screenshot: cannot write \"/nonexistent-folder/shot.png\""},
};

void PrintTo(const TErrorCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Runs the script on a new operator window of this process, on a fresh bench, with an exit
// that only notes its status. Every case starts from the program's start state, as the window
// brings a fresh station: no boards detected, the plan at its start clocks, no run under way.
class ScriptErrorTest : public ::testing::TestWithParam<TErrorCase> {
protected:
    void SetUp() override { SetDeviceLibrary(&Bench); }
    void TearDown() override { SetDeviceLibrary(nullptr); }

    TSimBench Bench;
};

TEST_P(ScriptErrorTest, StopsWithFileLineAndReason)
{
    const TErrorCase& c = GetParam();
    std::ostringstream out, err;
    std::vector<int> exits;
    const int status = RunScriptOnOperatorWindow(Bench, "t.bench", c.Script, out, err,
                                                 [&](int Status) { exits.push_back(Status); });
    EXPECT_EQ(status, ScriptFailed);
    EXPECT_EQ(exits, std::vector<int>{ScriptFailed}) << "one error, one exit";
    EXPECT_EQ(out.str(), c.Out);
    EXPECT_EQ(err.str(), c.Err + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptErrorTest, ::testing::ValuesIn(ErrorCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------------------------------------ the program around scripts

TEST(ScriptProgram, UnreadableScriptFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.bench")));
    const struct {
        const char* File;
        const char* Err;
    } cases[] = {
        {"missing.bench", "missing.bench: cannot read: No such file or directory\n"},
        {"folder.bench", "folder.bench: cannot read: Is a directory\n"},
    };
    for (const auto& c : cases) {
        const TRun run =
            RunSim(dir.path(), {QStringLiteral("--script"), QString::fromLatin1(c.File)});
        EXPECT_FALSE(run.Crashed) << c.File;
        EXPECT_EQ(run.Status, 2) << c.File;
        EXPECT_EQ(run.Out, "") << c.File;
        EXPECT_EQ(run.Err, c.Err);
    }
}

TEST(ScriptProgram, ShowNeedsADisplay)
{
    const std::vector<TEnvironmentChange> noDisplay = {
        {QStringLiteral("DISPLAY"), std::nullopt},
        {QStringLiteral("WAYLAND_DISPLAY"), std::nullopt}};
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("t.bench")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("echo shown\n");
    file.close();
    const QStringList args = {QStringLiteral("--script"), QStringLiteral("t.bench"),
                              QStringLiteral("--show")};
    const TRun refused = RunSim(dir.path(), args, noDisplay);
    EXPECT_FALSE(refused.Crashed);
    EXPECT_EQ(refused.Status, 4);
    EXPECT_EQ(refused.Err, "brenlo-fast-test-sim: cannot show the window: no display: neither "
                           "DISPLAY nor WAYLAND_DISPLAY is set\n");

    // A platform that needs no display is the caller's choice.
    auto offscreen = noDisplay;
    offscreen.emplace_back(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const TRun shown = RunSim(dir.path(), args, offscreen);
    EXPECT_EQ(shown.Status, 0) << shown.Err;
    EXPECT_EQ(shown.Out, "shown\n");
}

TEST(ScriptProgram, EmptyScriptRunsToItsEnd)
{
    for (const char* text : {"", "\n\n# only a comment", "echo no line end"}) {
        const TRun run = RunScript(text);
        EXPECT_EQ(run.Status, 0) << text;
        EXPECT_EQ(run.Err, "") << text;
        EXPECT_EQ(run.Out, std::string(text) == "echo no line end" ? "no line end\n" : "");
    }
}

// Offscreen Qt warns on every start unless XDG_RUNTIME_DIR names a private folder; the program
// makes one of its own so that a script's standard error holds only the script's errors.
TEST(ScriptProgram, OffscreenStartIsQuietWithoutAPrivateRuntimeFolder)
{
    QTemporaryDir shared;
    QFile::setPermissions(shared.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
    const std::vector<TEnvironmentChange> cases[] = {
        {{QStringLiteral("XDG_RUNTIME_DIR"), std::nullopt}},
        {{QStringLiteral("XDG_RUNTIME_DIR"), shared.path()}},
        {{QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/nonexistent-runtime-folder")}},
    };
    for (const auto& change : cases) {
        const TRun run = RunScript("tick\necho ok\n", change);
        const std::string name =
            change[0].second ? change[0].second->toStdString() : std::string("unset");
        EXPECT_EQ(run.Status, 0) << name;
        EXPECT_EQ(run.Out, "ok\n") << name;
        EXPECT_EQ(run.Err, "") << name;
    }
}

TEST(ScriptProgram, ScreenshotIsAPngOfTheOperatorWindow)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("t.bench")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("plug 0 0x800F reference\ntick\nscreenshot shot.png\n");
    file.close();
    const TRun run = RunSim(dir.path(), {QStringLiteral("--script"), QStringLiteral("t.bench")});
    ASSERT_EQ(run.Status, 0) << run.Err;
    const QImage shot(dir.filePath(QStringLiteral("shot.png")), "PNG");
    ASSERT_FALSE(shot.isNull());
    // Exact on purpose: the operator window's layout fixes its client area at 972 x 444 at the
    // start, and the screenshot is that client area without a frame.
    EXPECT_EQ(shot.size(), QSize(972, 444));
}

// An error in an `after` command that fires while a run waits for its workers stops the
// script there; the run in progress ends first, as a close request lets it (here at its
// lock-up, 32 counter seconds at 20 times the speed), and the program ends right after it.
TEST(ScriptProgram, ErrorInsideARunEndsTheProgramOnceTheRunHasEnded)
{
    const TRun run = RunScript("plug 0 0x800F reference\nplug 1 0x800C\ncable 0 1\ntick\n"
                               "fault 1 hang\nspeed 20\ntestnumber 2\necho running\n"
                               "after 100 select RunList \"Test 0\"\nclick RunSingleTest\n"
                               "echo not printed\n");
    ASSERT_FALSE(run.Crashed);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "running\n");
    EXPECT_EQ(run.Err, "t.bench:9: \"Test 0\" is not in RunList\n");
    EXPECT_GT(run.Seconds, 1.6);  // the lock-up came first
    EXPECT_LT(run.Seconds, 10.0);
}

// `speed` makes the counter run faster: a hung transfer locks the fast test up after 32
// counter seconds, which at 20 times the speed is 1.6 real seconds; the writer, whose transfer
// does not hang, has long ended by then even on a busy machine.
TEST(ScriptProgram, SpeedBringsTheLockUpWithinSeconds)
{
    const TRun run = RunScript("plug 0 0x800F reference\nplug 1 0x800C\ncable 0 1\ntick\n"
                               "speed 20\nfault 1 hang\ntestnumber 2\nclick RunSingleTest\n"
                               "print status\nprint result\n");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "status| fail\n"));
    EXPECT_TRUE(Contains(run.Out, "result| DIO read thread locked up on board under test.\n"));
    EXPECT_LT(run.Seconds, 10.0);
}

// `timeout` sets how long a transfer that moves nothing waits before it returns 121: without a
// cable nothing reaches the reader, whose four reads then give up after 0.1 s each instead of 1 s.
TEST(ScriptProgram, TimeoutEndsTransfersThatMoveNothing)
{
    const TRun run = RunScript("plug 0 0x800F reference\nplug 1 0x800C\ntick\ntimeout 0.1\n"
                               "testnumber 2\nclick RunSingleTest\nprint status\nprint result\n");
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "status| fail\n"));
    EXPECT_TRUE(Contains(run.Out, "Error 121 reading frame from board under test.\n"));
}

// Without a display the program runs its bundled demonstration headless: both logs, the
// verdict and a screenshot in the current folder.
TEST(SimProgram, DemonstrationWithoutADisplay)
{
    QTemporaryDir dir;
    const TRun run = RunSim(dir.path(), {},
                            {{QStringLiteral("DISPLAY"), std::nullopt},
                             {QStringLiteral("WAYLAND_DISPLAY"), std::nullopt}});
    ASSERT_FALSE(run.Crashed);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    for (const char* line : {"control| DetRefLabel text=\"FOUND @ 0\"", "status| pass\n",
                             "result| Overall: PASS\n", "result| Fast DIO: PASS\n",
                             "detail| Memo1\n", "detail| Running Test 2.\n", "brenlo-demo.png"})
        EXPECT_TRUE(Contains(run.Out, line)) << line;
    // The stream transfers' empty detail lines come as one line per run of them.
    EXPECT_FALSE(Contains(run.Out, "detail| \ndetail| \n"));
    EXPECT_TRUE(Contains(run.Out, " empty lines]\n"));
    EXPECT_FALSE(QImage(dir.filePath(QStringLiteral("brenlo-demo.png")), "PNG").isNull());
    EXPECT_LT(run.Seconds, 30.0);
}

// A display variable that names no reachable server is no display either (Qt would abort).
TEST(SimProgram, DemonstrationWhenTheDisplayCannotBeReached)
{
    int number = 99;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    QTemporaryDir dir;
    const TRun run = RunSim(dir.path(), {},
                            {{QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(number)},
                             {QStringLiteral("WAYLAND_DISPLAY"), std::nullopt}});
    ASSERT_FALSE(run.Crashed) << run.Err;
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "result| Overall: PASS\n"));
    EXPECT_FALSE(QImage(dir.filePath(QStringLiteral("brenlo-demo.png")), "PNG").isNull());
}
}  // namespace
