// The operator window on the simulated bench, for demonstrations, training and tests:
//   brenlo-fast-test-sim                      the window and a bench window (with a display),
//                                             or the demonstration script headless (without)
//   brenlo-fast-test-sim --script FILE [--show]   runs a bench script and exits; FILE "-" is
//                                                 standard input
#include "app/AppStart.h"
#include "app/CommandLine.h"
#include "app/DisplayCheck.h"
#include "app/ExitStatus.h"
#include "app/MainForm.h"
#include "app/StartError.h"
#include "bench/BenchWindow.h"
#include "bench/RuntimeFolder.h"
#include "bench/ScriptFile.h"
#include "bench/ScriptRunner.h"
#include "bench/SimBench.h"
#include "board/Vornex.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace {
constexpr const char* ProgramName = "brenlo-fast-test-sim";
constexpr const char* DemoResource = ":/bench/demo.bench";
constexpr const char* DemoName = "demo.bench";
constexpr const char* StandardInputName = "stdin";  // a script's name in its error lines

// What the bench looks like when a person starts the program: the reference board at 0, the
// board under test at 1 and the cable between them.
void SetUpDefaultBench(TSimBench& Bench)
{
    std::string error;
    Bench.Plug(0, 0x800F, true, std::nullopt, error);
    Bench.Plug(1, 0x800C, false, std::nullopt, error);
    Bench.SetCable(0, 1, error);
}

// The script named on the command line, or standard input for "-".
bool ReadScript(const std::string& File, std::string& Text, std::string& Reason)
{
    if (File != "-")
        return ReadScriptFile(File, Text, Reason);
    Text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
        Reason = "standard input cannot be read";
        return false;
    }
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    // The options, in one place.
    TCommandLine commandLine(
        ProgramName,
        QStringLiteral("The operator window on a simulated bench of boards, for "
                       "demonstrations, training and tests. Without options: the operator "
                       "window and a bench window, or the demonstration headless when there "
                       "is no display."));
    const QCommandLineOption scriptOption(
        QStringLiteral("script"),
        QStringLiteral("Run the bench script FILE (\"-\": standard input) on a bench that "
                       "starts empty, headless, and exit."),
        QStringLiteral("FILE"));
    const QCommandLineOption showOption(QStringLiteral("show"),
                                        QStringLiteral("With --script: show the window as the "
                                                       "script runs."));
    commandLine.AddOption(scriptOption);
    commandLine.AddOption(showOption);
    if (const std::optional<int> status = commandLine.Parse(argc, argv, std::cout, std::cerr))
        return *status;
    std::string error;
    const std::optional<QString> scriptValue = commandLine.SingleValue(scriptOption, error);
    if (!error.empty())
        return commandLine.UsageError(error, std::cerr);
    const bool script = scriptValue.has_value();
    const bool show = commandLine.IsSet(showOption);
    if (show && !script)
        return commandLine.UsageError("--show needs --script", std::cerr);
    const std::string scriptFile = script ? scriptValue->toLocal8Bit().toStdString() : "";
    const std::string scriptName = scriptFile == "-" ? StandardInputName : scriptFile;

    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool platformChosen = platform && *platform;
    // The platform the window would start on, when it is to be seen.
    const TDisplay display = (!script || show) ? FindDisplay() : TDisplay{};
    if (show && display.State == TDisplay::Unreachable)
        return ReportStartError(ProgramName, "cannot show the window: " + display.Reason,
                                display, ExitNoDisplay);

    std::string text;
    if (script) {
        std::string reason;
        if (!ReadScript(scriptFile, text, reason)) {
            std::cerr << scriptName << ": cannot read: " << reason << '\n';
            return ScriptFailed;
        }
    }
    bool demo = !script && display.State == TDisplay::Unreachable;
    const std::string runtimeDir = PrepareSimEnvironment(script ? show : !demo);
    if (!demo && !platformChosen)
        UseDisplay(display);

    int status = 0;
    {
        QApplication app(argc, argv);
        InitialiseApplication(app);
        // Never deleted: a worker given up after a lock-up may still be inside a transfer on
        // the bench when the program exits.
        auto* bench = new TSimBench;
        SetDeviceLibrary(bench);
        // A display that went away at start gives offscreen: the demonstration, as without one.
        demo = demo || (!script && OnHeadlessPlatform());

        if (script) {
            status = RunScriptOnOperatorWindow(*bench, scriptName, text, std::cout, std::cerr);
        } else if (demo) {
            QFile file(QString::fromLatin1(DemoResource));
            if (!file.open(QIODevice::ReadOnly)) {
                std::cerr << "brenlo-fast-test-sim: no display, and the demonstration script is "
                             "missing from this build\n";
                status = ScriptFailed;
            } else {
                std::cout << "No display: running the demonstration script headless.\n";
                text = file.readAll().toStdString();
                status = RunScriptOnOperatorWindow(*bench, DemoName, text, std::cout, std::cerr);
            }
        } else {
            SetUpDefaultBench(*bench);
            CreateMainForm();
            TBenchWindow benchWindow(*bench);
            benchWindow.ShowBeside(*MainForm);
            status = RunOperatorWindow(app);
        }
    }
    RemovePrivateRuntimeDir(runtimeDir);
    return status;
}
