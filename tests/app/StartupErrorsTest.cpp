// Both programs started as a user starts them, for every start that cannot go on and for the
// command line: the exit status, standard output and the one line on standard error. Each
// start gets its own runtime folder and no display, device library or platform unless the
// row gives one.
#include "app/Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {
// PRODUCTION_PROGRAM and SIM_PROGRAM come from the build and must expand to quoted string
// literals, because QStringLiteral takes nothing else.
const QString Production = QStringLiteral(PRODUCTION_PROGRAM);
const QString Sim = QStringLiteral(SIM_PROGRAM);
// The row tables below read these constants while they are built themselves. Objects in one source
// file are initialised from top to bottom, so each constant has to stay above the table that uses
// it.
const std::string Version = BrenloVersion;

// Gets the dynamic loader's own words by trying the same load in the test process, so the expected
// lines need no copy of text that differs between systems. An empty result means that the library
// loaded.
std::string LoaderReason(const char* File)
{
    // RTLD_NOW resolves every symbol at once, so a library with an undefined function fails here
    // and not at a later call.
    void* handle = dlopen(File, RTLD_NOW | RTLD_LOCAL);
    if (handle) {
        dlclose(handle);
        return "";
    }
    // dlerror gives the text of the latest failure and clears it, so no other dl call may come
    // between the failed dlopen and this line.
    return dlerror();
}

// An X display number that nothing serves.
QString UnusedDisplay()
{
    // Counts up from 99 past each number that has a socket file: with X99 present and X100 absent
    // the result is ":100". Two calls can differ if a server starts between them, so callers keep
    // the string and use it for both the environment and the expected line.
    int number = 99;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    return QStringLiteral(":%1").arg(number);
}

// The defaults describe a program that did not finish, which is what Run returns after its time
// limit. Status is also -1 after a crash, so it matches no status that a row expects.
struct TResult {
    bool Finished = false;
    int Status = -1;
    std::string Out;
    std::string Err;
};

// One start: its working folder, private runtime folder and environment.
class TStart {
public:
    // Begins with the environment of the test run, so PATH and the like still work, and then takes
    // out or replaces what would let the machine's own setup decide the result.
    TStart()
    {
        Environment = QProcessEnvironment::systemEnvironment();
        // A display, platform or library path left over from the developer's session would let a
        // start succeed that a row expects to fail. Rows put back what they need with Set or
        // ProvideLibrary.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY",
                                 "LD_LIBRARY_PATH", "QT_PLUGIN_PATH",
                                 "QT_QPA_PLATFORM_PLUGIN_PATH"})
            Environment.remove(QString::fromLatin1(name));
        // The folder is open to its owner alone, as a runtime folder has to be. Qt can print a
        // warning about wider permissions, and that would end up on standard error, which the
        // tests compare as a whole.
        QDir(Dir.path()).mkdir(QStringLiteral("run"));
        QFile::setPermissions(RuntimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner);
        Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), RuntimeDir());
        // The machine's lock folder is shared by every start on it; each start here has its own.
        Environment.insert(QStringLiteral("BRENLO_LOCK_DIR"), RuntimeDir());
    }
    // Ends whatever StartFirstCopy or a row left running, also when an assertion ended the test
    // early. This body runs before the members are destroyed, so the processes are gone before Dir
    // removes the folder they work in.
    ~TStart()
    {
        for (auto& process : Running) {
            process->kill();
            process->waitForFinished();
        }
    }

    QString RuntimeDir() const { return Dir.filePath(QStringLiteral("run")); }
    // Reads the value the started program will get, so it follows a later Set of BRENLO_LOCK_DIR.
    // With the variable removed it falls back to the runtime folder, where the last test of this
    // file expects the lock.
    QString LockDir() const
    {
        return Environment.value(QStringLiteral("BRENLO_LOCK_DIR"), RuntimeDir());
    }
    QString LockFile() const { return LockDir() + QStringLiteral("/brenlo-fast-test.lock"); }
    // Replaces an earlier value of the same name. It has an effect on later starts alone, since
    // Start hands the environment to the process before launching it.
    void Set(const char* Name, const QString& Value)
    {
        Environment.insert(QString::fromLatin1(Name), Value);
    }

    // Puts File into a folder of its own as libvornex.so and lets the loader find it there.
    void ProvideLibrary(const char* File)
    {
        // A second call finds the folder already there; the false that mkdir then returns does no
        // harm.
        QDir(Dir.path()).mkdir(QStringLiteral("lib"));
        const QString target = Dir.filePath(QStringLiteral("lib/libvornex.so"));
        // QFile::copy refuses to overwrite, so a library from an earlier call has to go first.
        QFile::remove(target);
        // A failed assertion leaves just this function, not the test. The parameterised tests
        // therefore look at HasFatalFailure after arranging.
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(File), target));
        Set("LD_LIBRARY_PATH", Dir.filePath(QStringLiteral("lib")));
    }

    // Launches without waiting for the end, so it serves both Run and StartFirstCopy. Environment,
    // working folder and the null input have to be set before start, because the process takes
    // them over at launch.
    void Start(QProcess& Process, const QString& Program, const QStringList& Args)
    {
        Process.setProcessEnvironment(Environment);
        Process.setWorkingDirectory(Dir.path());
        // With no Input the program reads end of file at once, so one that reads standard input by
        // mistake does not hang until the time limit.
        if (Input.isEmpty())
            Process.setStandardInputFile(QProcess::nullDevice());
        Process.start(Program, Args);
        if (!Input.isEmpty()) {
            Process.waitForStarted();
            Process.write(Input);
            // The pipe closes once the bytes are written. Without this a program reading its
            // script from standard input would go on waiting for more.
            Process.closeWriteChannel();
        }
    }

    // Blocks until the program ends, for at most 60 seconds. A program that cannot be launched at
    // all also comes back with Finished false, so callers assert Finished before they trust the
    // other fields.
    TResult Run(const QString& Program, const QStringList& Args)
    {
        QProcess process;
        Start(process, Program, Args);
        TResult result;
        result.Finished = process.waitForFinished(60000);
        if (!result.Finished) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        // An exit code means something after a normal exit alone; a crash becomes -1.
        result.Status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.Out = process.readAllStandardOutput().toStdString();
        result.Err = process.readAllStandardError().toStdString();
        return result;
    }

    // Starts the production tool offscreen and returns once it holds the station's lock and
    // listens for a second start.
    QProcess& StartFirstCopy()
    {
        // The vector holds pointers, so the returned reference stays valid when a later call adds
        // another process and the vector moves its storage.
        Running.push_back(std::make_unique<QProcess>());
        QProcess& process = *Running.back();
        Start(process, Production, {});
        process.waitForStarted();
        // The first line of the lock file is compared with this number. A lock file left by an
        // earlier, killed copy holds another number, so its mere presence does not end the wait.
        const QByteArray pid = QByteArray::number(process.processId());
        // Polls 600 times with 50 ms between, about 30 seconds at most. The process is returned
        // whether or not the lock appeared, so the tests check its state themselves.
        for (int i = 0; i < 600 && process.state() == QProcess::Running; ++i) {
            QFile lock(LockFile());
            // Both signs are needed: the number shows that this copy took the lock, the socket
            // file that it has got as far as listening for a second start.
            if (lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed() == pid &&
                QFile::exists(LockDir() + QStringLiteral("/brenlo-fast-test.socket")))
                break;
            QThread::msleep(50);
        }
        return process;
    }

    // Members are destroyed in reverse order, so Dir, being first, outlives the processes in
    // Running.
    QTemporaryDir Dir;
    QProcessEnvironment Environment;
    QByteArray Input;     // written to standard input, which is empty otherwise
    // Set by a row's Arrange when the line holds a path, a process number or a loader message
    // known only at run time. When not empty it takes the place of the row's Err.
    std::string Expected;  // the error line when it depends on this start
    std::vector<std::unique_ptr<QProcess>> Running;
};

// One row of the table: what to start and what must come out. An empty Arrange is allowed and
// means that the bare start is the case itself.
struct TStartCase {
    const char* Name;
    QString Program;
    QStringList Args;
    int Status;
    std::string Err;  // the whole of standard error; Arrange may set it instead
    std::function<void(TStart&)> Arrange;
    std::string OutBegins = "";  // standard output is empty unless this is given
};

// Test names show the row's name, not its bytes.
void PrintTo(const TStartCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Ends the lines about a wrong option, value or argument. The rows about a missing records file
// also expect status 2, but their lines end without this hint.
const std::string FastHelp = " (see brenlo-fast-test --help)\n";
const std::string SimHelp = " (see brenlo-fast-test-sim --help)\n";

// Status 0 is help or version, 2 a command line or records file that cannot be used, 4 no window,
// 5 another copy running, 6 the device library. The rows also pin the order of the checks: option
// errors are expected with neither library nor display present, and LibraryMissing expects 6
// although there is no display either. Rows about the production window therefore have to provide
// the library first.
const TStartCase StartCases[] = {
    {"FastHelp", Production, {"--help"}, 0, "", {}, "Usage: brenlo-fast-test [options]\n"},
    {"FastVersion", Production, {"--version"}, 0, "", {}, "brenlo-fast-test " + Version + "\n"},
    {"SimHelp", Sim, {"-h"}, 0, "", {}, "Usage: brenlo-fast-test-sim [options]\n"},
    {"SimVersion", Sim, {"--version"}, 0, "", {}, "brenlo-fast-test-sim " + Version + "\n"},
    {"FastUnknownOption", Production, {"--bogus"}, 2,
     "brenlo-fast-test: Unknown option 'bogus'" + FastHelp, {}},
    {"FastArgument", Production, {"extra"}, 2,
     "brenlo-fast-test: unexpected argument 'extra'" + FastHelp, {}},
    {"SimUnknownOption", Sim, {"--bogus"}, 2,
     "brenlo-fast-test-sim: Unknown option 'bogus'" + SimHelp, {}},
    {"SimShowWithoutScript", Sim, {"--show"}, 2,
     "brenlo-fast-test-sim: --show needs --script" + SimHelp, {}},
    {"SimScriptWithoutFile", Sim, {"--script"}, 2,
     "brenlo-fast-test-sim: Missing value after '--script'" + SimHelp, {}},
    {"SimEmptyScriptName", Sim, {"--script="}, 2,
     "brenlo-fast-test-sim: --script needs a value" + SimHelp, {}},
    {"FastHelpAll", Production, {"--help-all"}, 2,
     "brenlo-fast-test: Unknown option 'help-all'" + FastHelp, {}},
    {"SimTwoScripts", Sim, {"--script", "a.bench", "--script", "b.bench"}, 2,
     "brenlo-fast-test-sim: --script is given more than once" + SimHelp, {}},
    {"SimArgument", Sim, {"--script", "a.bench", "extra"}, 2,
     "brenlo-fast-test-sim: unexpected argument 'extra'" + SimHelp, {}},
    {"LibraryMissing", Production, {}, 6, "",
     [](TStart& S) {
         // Asked when the test runs, not when the table is built. StatusAndOneLine skips this row
         // when the library does load.
         S.Expected = "brenlo-fast-test: cannot load the device library libvornex.so: " +
                      LoaderReason("libvornex.so") + "\n";
     }},
    {"SymbolMissing", Production, {}, 6, "",
     [](TStart& S) {
         // This library loads but lacks a function the program needs, so the start gets past the
         // missing file and fails at the symbol lookup.
         S.ProvideLibrary(MISSING_SYMBOL_LIBRARY);
         // The loader's message names the full path of the file it opened, which lies in this
         // start's own folder and so differs from run to run.
         const std::string file = S.Dir.filePath(QStringLiteral("lib/libvornex.so")).toStdString();
         S.Expected = "brenlo-fast-test: the device library libvornex.so has no symbol "
                      "DIO_StreamSetClocks: " + file + ": undefined symbol: DIO_StreamSetClocks\n";
     }},
    {"SearchPathWithEmptyEntry", Production, {}, 6,
     "brenlo-fast-test: cannot load the device library libvornex.so: LD_LIBRARY_PATH=/opt/lib: "
     "has an empty entry, which makes the loader search the current directory; remove it "
     "(LD_LIBRARY_PATH=/opt/lib)\n",
     [](TStart& S) { S.Set("LD_LIBRARY_PATH", QStringLiteral("/opt/lib:")); }},
    {"SearchPathWithRelativeEntry", Production, {}, 6,
     "brenlo-fast-test: cannot load the device library libvornex.so: LD_LIBRARY_PATH=/opt/lib:"
     "lib has the relative entry lib, which the loader looks up from the current directory; "
     "write it as an absolute path or remove it\n",
     [](TStart& S) { S.Set("LD_LIBRARY_PATH", QStringLiteral("/opt/lib:lib")); }},
    {"RunOnceLibraryMissing", Production, {"--run-once", "--tests=2,0"}, 6, "",
     [](TStart& S) {
         // The same line as for LibraryMissing: --run-once with valid test numbers changes neither
         // the message nor the status.
         S.Expected = "brenlo-fast-test: cannot load the device library libvornex.so: " +
                      LoaderReason("libvornex.so") + "\n";
     }},
    {"SignedTestNumber", Production, {"--run-once", "--tests=-0"}, 2,
     "brenlo-fast-test: --tests takes test numbers 0..3 separated by commas, not '-0': '-0' is "
     "not a test number 0..3" + FastHelp, {}},
    {"SignedClock", Production, {"--run-once", "--single=1", "--clock=+5"}, 2,
     "brenlo-fast-test: --clock takes 1..40, not '+5'" + FastHelp, {}},
    {"SerialWithALineFeed", Production, {"--run-once", "--single=1", "--serial=SN\n1"}, 2,
     "brenlo-fast-test: --serial: the serial has a control character (U+000A)" + FastHelp, {}},
    // A records file that is not there is a mistyped path, not an empty history.
    {"FastHistoryOfAMissingFile", Production, {"--records=/no/such.sqlite", "--history"}, 2,
     "brenlo-fast-test: no run records at /no/such.sqlite\n", {}},
    {"SimExportOfAMissingFile", Sim, {"--records=no-such.sqlite", "--export", "csv", "out.csv"},
     2, "brenlo-fast-test-sim: no run records at no-such.sqlite\n", {}},
    {"SimReportOfAMissingFile", Sim, {"--records=no-such.sqlite", "--report", "day.html"}, 2,
     "brenlo-fast-test-sim: no run records at no-such.sqlite\n", {}},
    {"SimHistoryOfAMissingFileNamedWithAnEscape", Sim,
     {"--records=/no/such\x1B[2J.sqlite", "--history"}, 2,
     "brenlo-fast-test-sim: no run records at /no/such\\x1B[2J.sqlite\n", {}},
    // A station that has never recorded: its default file is not there yet either.
    {"FastHistoryOfAStationThatNeverRecorded", Production, {"--history"}, 2, "",
     [](TStart& S) {
         // Home, settings and data all point into the start's own folder, so settings or records
         // of the account running the tests cannot be found by accident.
         S.Set("HOME", S.Dir.path());
         S.Set("XDG_CONFIG_HOME", S.Dir.filePath(QStringLiteral("config")));
         S.Set("XDG_CONFIG_DIRS", S.Dir.filePath(QStringLiteral("etc")));
         S.Set("XDG_DATA_HOME", S.Dir.filePath(QStringLiteral("data")));
         // The default file is the data folder, then the program's name, then runs.sqlite. None of
         // these is created here, so the line must name a path that does not exist.
         S.Expected = "brenlo-fast-test: no run records at " +
                      S.Dir.filePath(QStringLiteral("data/brenlo-fast-test/runs.sqlite"))
                          .toStdString() +
                      "\n";
     }},
    {"NoDisplaySet", Production, {}, 4,
     "brenlo-fast-test: cannot open the window: no display: neither DISPLAY nor "
     "WAYLAND_DISPLAY is set\n",
     [](TStart& S) { S.ProvideLibrary(STANDIN_LIBRARY); }},
    {"DisplayUnreachable", Production, {}, 4, "",
     [](TStart& S) {
         // Without the library the start would already end with status 6 and not get as far as the
         // display.
         S.ProvideLibrary(STANDIN_LIBRARY);
         const QString display = UnusedDisplay();
         S.Set("DISPLAY", display);
         S.Expected = "brenlo-fast-test: cannot open the window: the X display " +
                      display.toStdString() +
                      " (DISPLAY) cannot be reached (no server there, or it refused access)\n";
     }},
    {"SimShowDisplayUnreachable", Sim, {"--script", "t.bench", "--show"}, 4, "",
     [](TStart& S) {
         // The script must exist so that the window is the only thing that fails. The row gives no
         // OutBegins, so "shown" must not appear: the window has to fail before the script's first
         // line runs. The file is closed, and so written out, when this function returns.
         QFile script(S.Dir.filePath(QStringLiteral("t.bench")));
         ASSERT_TRUE(script.open(QIODevice::WriteOnly));
         script.write("echo shown\n");
         const QString display = UnusedDisplay();
         S.Set("DISPLAY", display);
         S.Expected = "brenlo-fast-test-sim: cannot show the window: the X display " +
                      display.toStdString() +
                      " (DISPLAY) cannot be reached (no server there, or it refused access)\n";
     }},
    {"PlatformNotInstalled", Production, {}, 4,
     "brenlo-fast-test: cannot open the window: the platform foo (QT_QPA_PLATFORM) is not "
     "installed\n",
     [](TStart& S) {
         S.ProvideLibrary(STANDIN_LIBRARY);
         // What follows the colon is an argument to the platform; the expected line names foo
         // alone.
         S.Set("QT_QPA_PLATFORM", QStringLiteral("foo:size=1"));
     }},
    {"SimShowPlatformsNotInstalled", Sim, {"--script", "t.bench", "--show"}, 4,
     "brenlo-fast-test-sim: cannot show the window: the platform foo (QT_QPA_PLATFORM) is not "
     "installed; the platform bar (QT_QPA_PLATFORM) is not installed\n",
     [](TStart& S) {
         QFile script(S.Dir.filePath(QStringLiteral("t.bench")));
         ASSERT_TRUE(script.open(QIODevice::WriteOnly));
         script.write("echo shown\n");
         // Qt takes a semicolon as a list of platforms to try in turn, and the expected line
         // reports each of them in that order.
         S.Set("QT_QPA_PLATFORM", QStringLiteral("foo;bar"));
     }},
    {"SecondCopy", Production, {}, 5, "",
     [](TStart& S) {
         S.ProvideLibrary(STANDIN_LIBRARY);
         // The first copy has to open its window and stay up, which the offscreen platform allows
         // without a display.
         S.Set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
         QProcess& first = S.StartFirstCopy();
         ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
         // Held for an hour: a station runs for days, and age alone never frees the lock.
         const std::string lock = S.LockFile().toStdString();
         // Both the access and the modification time go back 3600 seconds. This has to follow
         // StartFirstCopy, which waits for the lock file to be there.
         const utimbuf anHourAgo{std::time(nullptr) - 3600, std::time(nullptr) - 3600};
         ASSERT_EQ(utime(lock.c_str(), &anHourAgo), 0);
         // Built after the first copy is up, since its process number is part of the line. The
         // first copy keeps running until the TStart is destroyed, which is after the second start
         // has ended.
         S.Expected = "brenlo-fast-test: another copy is already running on this station "
                      "(process " + std::to_string(first.processId()) + " on " +
                      QSysInfo::machineHostName().toStdString() +
                      "); its window has been brought forward\n";
     }},
};

class StartupErrorTest : public ::testing::TestWithParam<TStartCase> {};

// Arranges the start, runs the program once and compares status, standard error and standard
// output with the row.
TEST_P(StartupErrorTest, StatusAndOneLine)
{
    const TStartCase& c = GetParam();
    // The match is on part of the name, so it covers both LibraryMissing and
    // RunOnceLibraryMissing. A new row that needs the library to be absent should carry the same
    // words in its name.
    if (std::string(c.Name).find("LibraryMissing") != std::string::npos &&
        LoaderReason("libvornex.so").empty())
        GTEST_SKIP() << "a libvornex.so is installed on this machine";
    TStart start;
    if (c.Arrange)
        c.Arrange(start);
    // An ASSERT inside Arrange returns from that function alone. Without this check the program
    // would run on a half-arranged start and report a misleading second failure.
    if (HasFatalFailure())
        return;
    const TResult result = start.Run(c.Program, c.Args);
    ASSERT_TRUE(result.Finished) << "the program did not end within 60 s";
    EXPECT_EQ(result.Status, c.Status) << result.Err;
    // Standard error is compared as a whole, so an extra warning from Qt or a library fails the
    // row as well.
    EXPECT_EQ(result.Err, start.Expected.empty() ? c.Err : start.Expected);
    if (c.OutBegins.empty())
        EXPECT_EQ(result.Out, "");
    else
        EXPECT_EQ(result.Out.substr(0, c.OutBegins.size()), c.OutBegins) << result.Out;
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, StartupErrorTest, ::testing::ValuesIn(StartCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The help lists each program's own options.
TEST(CommandLine, HelpListsTheOptions)
{
    TStart start;
    const TResult sim = start.Run(Sim, {QStringLiteral("--help")});
    for (const char* option : {"--script <FILE>", "--show", "--version", "--help"})
        EXPECT_NE(sim.Out.find(option), std::string::npos) << option << "\n" << sim.Out;
    const TResult fast = start.Run(Production, {QStringLiteral("--help")});
    // The help text may be wrapped and indented. For the check after this one simplified() turns
    // each run of white space into one space, so the sentence is found wherever its lines break.
    EXPECT_NE(fast.Out.find("--version"), std::string::npos) << fast.Out;
    // Each selecting option names every command it selects for.
    EXPECT_TRUE(QString::fromStdString(fast.Out).simplified().contains(QLatin1String(
        "--serial <S> With --history, --export or --report: runs of this serial only.")))
        << fast.Out;
    // The script option belongs to the simulation alone and must not leak into the production
    // help.
    EXPECT_EQ(fast.Out.find("--script"), std::string::npos) << fast.Out;
}

// A script named as --script=FILE, or read from standard input with --script -.
TEST(CommandLine, ScriptFromAFileOrStandardInput)
{
    // The last row has a good line before a bad one: "first" must still be printed, the status is
    // 2, and the error counts lines from 1, so the second line is stdin:2.
    const struct {
        const char* Name;
        QStringList Args;
        QByteArray Input;
        int Status;
        std::string Out;
        std::string Err;
    } cases[] = {
        {"equals sign", {"--script=t.bench"}, "", 0, "from the file\n", ""},
        {"standard input", {"--script", "-"}, "echo from stdin\nprint status\n", 0,
         "from stdin\nstatus| idle\n", ""},
        {"error on standard input", {"--script", "-"}, "echo first\nbogus\n", 2, "first\n",
         "stdin:2: unknown command \"bogus\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new start for each row, so no input or file carries over from the row before.
        TStart start;
        QFile script(start.Dir.filePath(QStringLiteral("t.bench")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("echo from the file\n");
        // Closing writes the buffered text out before the program opens the file.
        script.close();
        // Run reads Input at launch, so it is set first. The empty input of the first row becomes
        // the null device.
        start.Input = c.Input;
        const TResult result = start.Run(Sim, c.Args);
        EXPECT_EQ(result.Status, c.Status) << result.Err;
        EXPECT_EQ(result.Out, c.Out);
        EXPECT_EQ(result.Err, c.Err);
    }
}

// A copy that was killed leaves its lock file behind; the next start takes it over.
TEST(InstanceLock, LockOfAKilledCopyIsTakenOver)
{
    TStart start;
    start.ProvideLibrary(STANDIN_LIBRARY);
    start.Set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    // The reference stays usable after the second StartFirstCopy below, because Running holds
    // pointers.
    QProcess& first = start.StartFirstCopy();
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    first.kill();  // SIGKILL: nothing is released
    // Waits until the killed process is really gone, so the second copy does not meet one that is
    // still ending.
    first.waitForFinished();
    // Makes sure that the case is the intended one: had the file vanished, the second start would
    // have nothing to take over.
    ASSERT_TRUE(QFile::exists(start.LockFile()));

    QProcess& second = start.StartFirstCopy();
    EXPECT_EQ(second.state(), QProcess::Running) << second.readAllStandardError().toStdString();
    QFile lock(start.LockFile());
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    // The file must now name the second copy. That it is running would not show by itself that it
    // took the lock.
    EXPECT_EQ(lock.readLine().trimmed(), QByteArray::number(second.processId()));
}

// The user nobody stands for another user of the machine; root makes the files that user
// would make and gives them to nobody.
struct TOtherUser {
    uid_t Uid = 0;
    gid_t Gid = 0;
};

// Empty when the machine has no such user or the tests do not run as root, since giving files to
// another user takes root. The ids are copied out because getpwnam returns storage that a later
// call may overwrite.
std::optional<TOtherUser> Nobody()
{
    const passwd* entry = ::getpwnam("nobody");
    if (!entry || ::geteuid() != 0)
        return std::nullopt;
    return TOtherUser{entry->pw_uid, entry->pw_gid};
}

// A lock folder as the package makes one: root's, 3770, shared with a group, here nobody's,
// so that nobody is another operator of the station until a row takes the group away.
struct TLockScene {
    // A reference, so the scene must not outlive its TStart. The test fills this struct by
    // position, so a change in the order of the members has to be made there too.
    TStart& Start;
    TOtherUser Other;
    std::string Folder;
    std::string Lock;
    std::string Expected;  // the line after "brenlo-fast-test: "; empty: the station starts
    std::string Kept;      // a file of root's that must keep its bytes
    bool AsOther = false;  // the station itself is started by nobody

    // Makes an empty file with exactly the given mode, owner and group. Failures are fatal
    // assertions, which the test sees through HasFatalFailure.
    void Plant(const std::string& Path, mode_t Mode, uid_t Owner, gid_t Group) const
    {
        // O_EXCL makes a file that is already there an error, so a row cannot build on a leftover
        // by mistake.
        const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
        ASSERT_GE(fd, 0) << Path;
        ::close(fd);
        ASSERT_EQ(::chown(Path.c_str(), Owner, Group), 0);
        // open cuts the mode by the umask: with 022 a wanted 0660 becomes 0640. chmod sets the
        // wanted bits whatever the umask is.
        ASSERT_EQ(::chmod(Path.c_str(), Mode), 0);
    }
};

// Waits, within a bound, until Holder holds the flock on File; false when it never does.
bool HoldsTheLock(QProcess& Holder, const std::string& File)
{
    // About 30 seconds at most, 600 rounds of 50 ms, and less when the holder ends early.
    for (int i = 0; i < 600 && Holder.state() != QProcess::NotRunning; ++i) {
        const int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
        // The probe asks for the lock without waiting. EWOULDBLOCK means that someone else has it;
        // other errors, such as a file that cannot be opened, do not count as held. errno is read
        // before close, which could change it.
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            ::close(fd);  // lets go of the probe's own lock, if it got one
        if (held)
            return true;
        // Serves as the pause between probes and also lets QProcess notice that the holder has
        // ended, which a plain sleep would not.
        Holder.waitForFinished(50);
    }
    return false;
}

// Waits, within a bound, until the station's socket is in Group: the station gives it the
// folder's group right after it starts listening, so the socket is there a moment before.
// Info is the socket's last stat; false when it never comes to that group.
bool SocketOfGroup(QProcess& Station, const std::string& Socket, gid_t Group, struct stat& Info)
{
    // Checks the group and not just that the socket exists, because its mode and group are
    // compared next and would be read too early otherwise.
    for (int i = 0; i < 600 && Station.state() == QProcess::Running; ++i) {
        if (::stat(Socket.c_str(), &Info) == 0 && Info.st_gid == Group)
            return true;
        Station.waitForFinished(50);
    }
    return false;
}

// Arrange changes the ready-made lock folder and sets Expected when the station must refuse.
// Leaving Expected empty says that the station must start.
struct TLockCase {
    const char* Name;
    std::function<void(TLockScene&)> Arrange;
};

void PrintTo(const TLockCase& Case, std::ostream* Out) { *Out << Case.Name; }

// The lock's path follows, which makes a command the operator can copy.
const std::string RemoveIt = "; remove it: sudo rm ";

const TLockCase LockCases[] = {
    {"LockLeftByAnotherOperator",
     [](TLockScene& L) {
         // The file belongs to nobody but is open to the group, and no process holds a lock on it.
         // Expected stays empty: the station must take it over although the text names another
         // process and host.
         L.Plant(L.Lock, 0660, L.Other.Uid, L.Other.Gid);
         QFile lock(QString::fromStdString(L.Lock));
         ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
         lock.write("4000000\nbrenlo-fast-test\nother-host\n");  // a copy that ended
     }},
    {"AnotherOperatorHoldsTheLock",
     [](TLockScene& L) {
         L.Plant(L.Lock, 0660, 0, L.Other.Gid);
         // Kept in Running so that the destructor ends the holder, also when the assertion below
         // fails.
         L.Start.Running.push_back(std::make_unique<QProcess>());
         QProcess& holder = *L.Start.Running.back();
         // setpriv turns into flock and, with --no-fork, flock turns into sleep, so one process
         // number stands for the whole chain and the lock stays with it. A forked child would have
         // another number than the expected line and would outlive the kill.
         holder.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=%1").arg(L.Other.Uid),
                       QStringLiteral("--regid=%1").arg(L.Other.Gid),
                       QStringLiteral("--clear-groups"), QStringLiteral("flock"),
                       QStringLiteral("--no-fork"), QString::fromStdString(L.Lock),
                       QStringLiteral("sleep"), QStringLiteral("300")});
         // The station may start only once the lock is really held, or it could get there first.
         ASSERT_TRUE(HoldsTheLock(holder, L.Lock)) << holder.readAllStandardError().toStdString();
         // The planted file is empty, so the process number and the user in this line cannot come
         // from its text.
         L.Expected = "another copy is already running on this station (process " +
                      std::to_string(holder.processId()) + " of user nobody on " +
                      QSysInfo::machineHostName().toStdString() +
                      "); use that window, or close it and start again";
     }},
    {"LockReplacedByALink",
     [](TLockScene& L) {
         // An empty file of root's is the link's target. The test checks at the end that it is
         // still empty, which shows that the station did not write through the link.
         L.Kept = L.Start.Dir.filePath(QStringLiteral("kept")).toStdString();
         L.Plant(L.Kept, 0644, 0, 0);
         ASSERT_EQ(::symlink(L.Kept.c_str(), L.Lock.c_str()), 0);
         // lchown changes the link itself and not the file behind it; the expected line names the
         // link's owner.
         ASSERT_EQ(::lchown(L.Lock.c_str(), L.Other.Uid, L.Other.Gid), 0);
         L.Expected = "the lock file " + L.Lock + " is a symbolic link (made by user nobody)" +
                      RemoveIt + L.Lock;
     }},
    {"LockClosedToTheOtherOperators",
     [](TLockScene& L) {
         // Owner and group are right for an operator of the station; the mode 0600 is the only
         // thing wrong.
         L.Plant(L.Lock, 0600, L.Other.Uid, L.Other.Gid);
         L.Expected = "the lock file " + L.Lock + " of user nobody is closed to the other "
                      "members of group nogroup (mode 0600, group nogroup)" + RemoveIt + L.Lock;
     }},
    {"LockOfAUserOutsideTheGroup",
     [](TLockScene& L) {
         // With the folder in root's group nobody is no longer an operator. The file is the same
         // as in the row before, mode 0600 included, but the expected cause is now its owner and
         // not its mode.
         ASSERT_EQ(::chown(L.Folder.c_str(), 0, 0), 0);
         L.Plant(L.Lock, 0600, L.Other.Uid, L.Other.Gid);
         L.Expected = "the lock file " + L.Lock +
                      " belongs to user nobody, who may not run the station" + RemoveIt + L.Lock;
     }},
    {"LockWritableByEveryUser",
     [](TLockScene& L) {
         // The owner is an operator here, yet write access for everyone is enough to refuse the
         // file.
         L.Plant(L.Lock, 0666, L.Other.Uid, L.Other.Gid);
         L.Expected = "the lock file " + L.Lock + " of user nobody can be written by every user" +
                      RemoveIt + L.Lock;
     }},
    {"FolderWritableByEveryUser",
     [](TLockScene& L) {
         // Replaces the whole mode 3770. The sticky bit keeps users from removing each other's
         // files, but any of them can still create the lock first.
         ASSERT_EQ(::chmod(L.Folder.c_str(), 01777), 0);  // as /run/lock is
         L.Expected = "the lock folder " + L.Folder +
                      " can be written by every user, so any of them could take or spoil the lock";
     }},
    {"FolderReplacedByALink",
     [](TLockScene& L) {
         // The real folder keeps its owner, group and mode under a new name, so the link in its
         // place is the only cause to report.
         const std::string real = L.Folder + "-real";
         ASSERT_EQ(::rename(L.Folder.c_str(), real.c_str()), 0);
         ASSERT_EQ(::symlink(real.c_str(), L.Folder.c_str()), 0);
         ASSERT_EQ(::lchown(L.Folder.c_str(), L.Other.Uid, L.Other.Gid), 0);
         L.Expected = "the lock folder " + L.Folder + " is a symbolic link (made by user nobody)";
     }},
    {"FolderOfAnotherUser",
     [](TLockScene& L) {
         // Owner and group both become nobody's. The mode stays closed to everyone else, so the
         // owner alone must be the reason.
         ASSERT_EQ(::chown(L.Folder.c_str(), L.Other.Uid, L.Other.Gid), 0);
         L.Expected = "the lock folder " + L.Folder + " belongs to user nobody, and only a folder "
                      "of root's or of your own can hold the lock";
     }},
    {"UserOutsideTheGroup",
     [](TLockScene& L) {
         // The folder itself is in order; it is the user starting the station who is not in its
         // group. AsOther makes the test launch the station as nobody.
         ASSERT_EQ(::chown(L.Folder.c_str(), 0, 0), 0);
         L.AsOther = true;
         L.Expected = "user nobody may not run the station: only members of group root can "
                      "write the lock folder " + L.Folder +
                      " (sudo adduser nobody root, then log in again)";
     }},
};

class LockFolderTest : public ::testing::TestWithParam<TLockCase> {};

// What another user can do in the lock folder: the station starts where that is safe, and
// ends with status 5 and one line naming the cause and the user otherwise.
TEST_P(LockFolderTest, StartsOrNamesTheCause)
{
    const std::optional<TOtherUser> other = Nobody();
    if (!other)
        GTEST_SKIP() << "needs root and the user nobody";
    // Builds a good lock folder, lets the row spoil it, and then takes one of two ways: the
    // station comes up and holds the lock, or it ends with status 5 and the expected line.
    TStart start;
    start.ProvideLibrary(STANDIN_LIBRARY);
    start.Set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    // Other users may pass through the test's folder to the lock folder, as through /run.
    ASSERT_EQ(::chmod(start.Dir.path().toLocal8Bit().constData(), 0711), 0);
    const std::string folder = start.Dir.filePath(QStringLiteral("lock")).toStdString();
    TLockScene scene{start, *other, folder, folder + "/brenlo-fast-test.lock", "", "", false};
    // The folder is closed to everyone but root until its group is set. The final mode comes last,
    // through chmod, because mkdir's mode is cut by the umask. In 03770 the setgid bit gives new
    // files the folder's group and the sticky bit keeps members from removing each other's files.
    ASSERT_EQ(::mkdir(scene.Folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(scene.Folder.c_str(), 0, other->Gid), 0);
    ASSERT_EQ(::chmod(scene.Folder.c_str(), 03770), 0);
    // The station and LockFile() both read this variable, so the test looks where the station
    // writes.
    start.Set("BRENLO_LOCK_DIR", QString::fromStdString(scene.Folder));
    GetParam().Arrange(scene);
    if (HasFatalFailure())
        return;

    if (scene.Expected.empty()) {
        QProcess& station = start.StartFirstCopy();
        ASSERT_EQ(station.state(), QProcess::Running)
            << station.readAllStandardError().toStdString();
        QFile lock(start.LockFile());
        ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
        EXPECT_EQ(lock.readLine().trimmed(), QByteArray::number(station.processId()));
        // The other operators' second starts can reach the window; no one else can.
        struct stat socket {};
        ASSERT_TRUE(SocketOfGroup(station, scene.Folder + "/brenlo-fast-test.socket", other->Gid,
                                  socket))
            << "the socket never came to the folder's group; last seen with group "
            << socket.st_gid;
        // The mask keeps the read and write bits: a socket of mode 0770 gives 0660 and passes, one
        // of 0777 gives 0666 and fails.
        EXPECT_EQ(socket.st_mode & 0666, 0660u);
        // The station is still running here; the destructor of start ends it.
        return;
    }
    TResult result;
    if (scene.AsOther) {
        // Nobody cannot enter the usual runtime folder, which is root's and closed to others. A
        // folder of its own keeps that from being the reason the start fails.
        const QString runtime = start.Dir.filePath(QStringLiteral("other-run"));
        ASSERT_TRUE(QDir().mkdir(runtime));
        ASSERT_EQ(::chown(runtime.toLocal8Bit().constData(), other->Uid, other->Gid), 0);
        ASSERT_EQ(::chmod(runtime.toLocal8Bit().constData(), 0700), 0);
        start.Set("XDG_RUNTIME_DIR", runtime);
        // setpriv is replaced by the station after changing the user, so the status and the error
        // line are the station's own.
        result = start.Run(QStringLiteral("setpriv"),
                           {QStringLiteral("--reuid=%1").arg(other->Uid),
                            QStringLiteral("--regid=%1").arg(other->Gid),
                            QStringLiteral("--clear-groups"), Production});
    } else {
        result = start.Run(Production, {});
    }
    ASSERT_TRUE(result.Finished);
    EXPECT_EQ(result.Status, 5) << result.Err;
    EXPECT_EQ(result.Err, "brenlo-fast-test: " + scene.Expected + "\n");
    EXPECT_EQ(result.Out, "");
    // The row with a link sets Kept; for rows that leave it empty there is nothing to compare.
    if (!scene.Kept.empty()) {
        EXPECT_EQ(QFileInfo(QString::fromStdString(scene.Kept)).size(), 0) << "written through";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LockFolderTest, ::testing::ValuesIn(LockCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Without the station's folder (a machine without the package) the lock is the user's own,
// never in the folder every user can write.
TEST(InstanceLock, WithoutTheStationFolderTheLockIsInTheRuntimeFolder)
{
    // With that folder present the station could use it, and the case without it could not be
    // shown.
    if (QFileInfo::exists(QStringLiteral("/run/brenlo-fast-test")))
        GTEST_SKIP() << "the package's lock folder exists on this machine";
    TStart start;
    start.ProvideLibrary(STANDIN_LIBRARY);
    start.Set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    // Taken out before the start. LockDir() then gives the runtime folder too, so StartFirstCopy
    // waits for the lock in the right place.
    start.Environment.remove(QStringLiteral("BRENLO_LOCK_DIR"));
    QProcess& station = start.StartFirstCopy();
    ASSERT_EQ(station.state(), QProcess::Running) << station.readAllStandardError().toStdString();
    // Spelled out from RuntimeDir() and not taken from LockFile(), so the check names the folder
    // it is about.
    QFile lock(start.RuntimeDir() + QStringLiteral("/brenlo-fast-test.lock"));
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    EXPECT_EQ(lock.readLine().trimmed(), QByteArray::number(station.processId()));
}
}  // namespace
