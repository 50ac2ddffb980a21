// The operator window on the simulated bench, for demonstrations, training and tests:
//   brenlo-fast-test-sim                      the window and a bench window (with a display),
//                                             or the demonstration script headless (without)
//   brenlo-fast-test-sim --script FILE [--show]   runs a bench script and exits; FILE "-" is
//                                                 standard input
//   brenlo-fast-test-sim --run-once ...           one headless run on the default bench
//   brenlo-fast-test-sim --records PATH --history|--export ...
//   brenlo-fast-test-sim --central URI --central-migrate | --central-grant LOGIN NAME
//                        | --records PATH --forward
#include "app/AppStart.h"
#include "app/CentralCommands.h"
#include "app/CommandLine.h"
#include "app/DisplayCheck.h"
#include "app/ExitStatus.h"
#include "app/MainForm.h"
#include "app/StartError.h"
#include "app/StationCommands.h"
#include "app/StationOptions.h"
#include "app/StationRecorder.h"
#include "app/SignalClose.h"
#include "app/StationWindow.h"
#include "script/BenchWindow.h"
#include "script/RuntimeFolder.h"
#include "script/ScriptFile.h"
#include "script/ScriptRunner.h"
#include "sim/SimBench.h"
#include "board/PerfCounter.h"
#include "board/Vornex.h"
#include "records/StationSettings.h"
#include "records/TerminalText.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QFile>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>
#include <optional>
#include <string>

namespace {
constexpr const char* ProgramName = "brenlo-fast-test-sim";
constexpr const char* DemoResource = ":/bench/demo.bench";
constexpr const char* DemoName = "demo.bench";
constexpr const char* StandardInputName = "stdin";  // a script's name in its error lines

// Adds the --fault values ("INDEX KIND ARGS") to the bench; false with one line in Error.
bool AddFaults(TSimBench& Bench, const QStringList& Faults, std::string& Error)
{
    for (const QString& fault : Faults) {
        std::istringstream words(fault.toStdString());
        std::string indexWord;
        std::vector<std::string> rest;
        words >> indexWord;
        for (std::string word; words >> word;)
            rest.push_back(word);
        uint32_t index = 0;
        const auto parsed = std::from_chars(indexWord.data(), indexWord.data() + indexWord.size(),
                                            index);
        if (indexWord.empty() || parsed.ec != std::errc() ||
            parsed.ptr != indexWord.data() + indexWord.size() || index > 31 || rest.empty()) {
            Error = "--fault takes \"INDEX KIND ARGS\" with INDEX 0..31, not '" +
                    fault.toStdString() + "'";
            return false;
        }
        std::string reason;
        if (!Bench.SetFault(index, rest, reason)) {
            Error = "--fault '" + fault.toStdString() + "': " + reason;
            return false;
        }
    }
    return true;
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
    const QCommandLineOption faultOption(
        QStringLiteral("fault"),
        QStringLiteral("With --run-once: add a bench fault, as the script command fault INDEX "
                       "KIND ARGS (repeatable), like \"1 stream-xor 5 0x0200\"."),
        QStringLiteral("FAULT"));
    QCommandLineOption speedOption(QStringLiteral("speed"),
                                   QStringLiteral("With --run-once: the counter runs N times as "
                                                  "fast (bench only)."),
                                   QStringLiteral("N"));
    speedOption.setFlags(QCommandLineOption::HiddenFromHelp);
    // The station's options: records only with --records; settings, history, export and the
    // headless run as in brenlo-fast-test.
    const TStationOptions stationOptions(/*WithNoRecords=*/false);
    commandLine.AddOption(scriptOption);
    commandLine.AddOption(showOption);
    stationOptions.AddTo(commandLine);
    commandLine.AddOption(faultOption);
    commandLine.AddOption(speedOption);
    if (const std::optional<int> status = commandLine.Parse(argc, argv, std::cout, std::cerr))
        return *status;
    std::string error;
    TStationRequest request;
    if (!stationOptions.Read(commandLine, &request, &error))
        return commandLine.UsageError(error, std::cerr);
    const QStringList faults = commandLine.Values(faultOption);
    const std::optional<QString> speedValue = commandLine.SingleValue(speedOption, error);
    if (!error.empty())
        return commandLine.UsageError(error, std::cerr);
    double speed = 1.0;
    if (speedValue) {
        bool ok = false;
        speed = speedValue->toDouble(&ok);
        if (!ok || speed < 0.001 || speed > 1e6)
            return commandLine.UsageError("--speed takes a number from 0.001 to 1000000, not '" +
                                              speedValue->toStdString() + "'",
                                          std::cerr);
    }
    if ((!faults.isEmpty() || speedValue) && !request.RunOnce)
        return commandLine.UsageError(std::string(faults.isEmpty() ? "--speed" : "--fault") +
                                          " needs --run-once",
                                      std::cerr);
    const bool stationCommand = request.RunOnce || request.History || request.ExportFormat ||
                                request.ReportFile || request.Forward || request.CentralMigrate ||
                                request.CentralGrant ||
                                request.CentralUri;
    if (commandLine.IsSet(scriptOption) && (stationCommand || request.RecordsPath))
        return commandLine.UsageError("--script takes no station options (a script records "
                                      "with its own command: records PATH)",
                                      std::cerr);
    if ((request.History || request.ExportFormat || request.ReportFile) && !request.RecordsPath &&
        !request.CentralUri)
        return commandLine.UsageError("--history, --export and --report need --records PATH (or "
                                      "--central URI)",
                                      std::cerr);
    if ((request.Forward || (request.RunOnce && request.CentralUri)) && !request.RecordsPath)
        return commandLine.UsageError(std::string(request.Forward ? "--forward" : "--central") +
                                          " needs --records PATH",
                                      std::cerr);
    TStationSettings settings;  // outlives the window, which keeps a reference to it
    if (const std::optional<int> status =
            stationOptions.LoadSettings(commandLine, &request, &settings, std::cerr))
        return *status;
    const std::optional<QString> central = CentralUriOf(request, settings.CentralUri);
    if (const std::optional<int> status =
            RunCentralRequest(request, settings, central, request.RecordsPath.value_or(QString()),
                              commandLine, argc, argv, ProgramName, std::cout,
                              std::cerr))
        return *status;
    if (request.History || request.ExportFormat || request.ReportFile) {
        // The report's charts need fonts, so a GUI application on no display.
        if (request.ReportFile)
            qputenv("QT_QPA_PLATFORM", "offscreen");
        const std::unique_ptr<QCoreApplication> app =
            request.ReportFile ? std::make_unique<QGuiApplication>(argc, argv)
                               : std::make_unique<QCoreApplication>(argc, argv);
        WriteSettingsWarnings(settings, ProgramName, std::cerr);
        return RunHistoryCommands(request, request.RecordsPath.value_or(QString()),
                                  settings, ProgramName, std::cout, std::cerr);
    }
    if (request.RunOnce) {
        const std::string runtime = PrepareSimEnvironment(false);
        int status = 0;
        {
            QApplication app(argc, argv);
            // Never deleted: a worker given up after a lock-up may still be inside a transfer.
            auto* bench = new TSimBench;
            SetDeviceLibrary(bench);
            bench->PlugDefaultBoards();
            WriteSettingsWarnings(settings, ProgramName, std::cerr);
            if (!AddFaults(*bench, faults, error)) {
                status = commandLine.UsageError(error, std::cerr);
            } else {
                SetCounterSpeed(speed);
                // A signal lets the run end and its record be stored; then the usual end.
                const TSignalClose signalClose([] {});
                std::unique_ptr<TStationRecorder> recorder;
                if (request.RecordsPath) {
                    recorder = std::make_unique<TStationRecorder>(settings);
                    recorder->SetOperator(SessionOperator(request, settings));
                    for (const QString& line : recorder->Open(*request.RecordsPath))
                        std::cerr << TerminalText(line).toStdString() << '\n';
                }
                status = RunOnce(request.Plan, recorder.get(), std::cout, std::cerr);
                // The verdict stands whatever becomes of forwarding.
                if (recorder && central)
                    ForwardAfterRun(*central, settings.CentralAllowUnverified,
                                    *request.RecordsPath, settings.StationName, std::cerr);
            }
        }
        RemovePrivateRuntimeDir(runtime);
        return status;
    }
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
        InitialiseApplication(app, ProgramName);
        // Never deleted: a worker given up after a lock-up may still be inside a transfer on
        // the bench when the program exits.
        auto* bench = new TSimBench;
        SetDeviceLibrary(bench);
        // A display that went away at start gives offscreen: the demonstration, as without one.
        demo = demo || (!script && OnHeadlessPlatform());
        // A signal closes the window as the window manager would: a script ends there, with
        // its records written.
        const TSignalClose signalClose([] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* form = qobject_cast<TMainForm*>(window))
                    form->close();
        });

        if (script) {
            // A script shows the station's settings only when it names them: its output must
            // not depend on the settings of whoever runs it. It asks for no serial: nobody
            // could answer the prompt, and the script would wait for ever.
            settings.SerialPrompt = false;
            const auto attach = [&](TMainForm& Form) {
                if (!request.ConfigFile.isEmpty())
                    AttachStation(Form, nullptr, {}, settings);
            };
            status = RunScriptOnOperatorWindow(*bench, scriptName, text, std::cout, std::cerr,
                                               ExitProcessNow, attach);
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
            bench->PlugDefaultBoards();
            std::unique_ptr<TStationRecorder> recorder;  // outlives the window
            QStringList openMessages;
            if (request.RecordsPath) {
                recorder = std::make_unique<TStationRecorder>(settings);
                recorder->SetOperator(SessionOperator(request, settings));
                openMessages = recorder->Open(*request.RecordsPath);
                if (central)
                    if (const QString line = recorder->StartForwarding(
                            *central, settings.CentralAllowUnverified);
                        !line.isEmpty())
                        openMessages << line;
            }
            auto form = std::make_unique<TMainForm>();
            AttachStation(*form, recorder.get(), openMessages, settings);
            TBenchWindow benchWindow(*bench);
            benchWindow.ShowBeside(*form);
            status = RunOperatorWindow(app, std::move(form));
        }
    }
    RemovePrivateRuntimeDir(runtimeDir);
    return status;
}
