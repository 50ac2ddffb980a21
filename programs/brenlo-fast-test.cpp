// The production tool: the operator window on real boards, through the board maker's
// shared library. The start stops with one line on standard error (and a message box where a
// person sees a screen) and the status of app/ExitStatus.h when it cannot go on.
#include "app/AppStart.h"
#include "app/CentralCommands.h"
#include "app/CommandLine.h"
#include "app/DisplayCheck.h"
#include "app/ExitStatus.h"
#include "app/InstanceLock.h"
#include "app/MainForm.h"
#include "app/StartError.h"
#include "app/StationCommands.h"
#include "app/StationOptions.h"
#include "app/StationRecorder.h"
#include "app/SignalClose.h"
#include "app/StationWindow.h"
#include "board/SharedLibraryDevice.h"
#include "board/Vornex.h"
#include "records/StationSettings.h"
#include "records/TerminalText.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QString>

#include <iostream>
#include <memory>
#include <string>

namespace {
constexpr const char* ProgramName = "brenlo-fast-test";
}  // namespace

int main(int argc, char** argv)
{
    TCommandLine commandLine(
        ProgramName,
        QStringLiteral("Production test of USB digital I/O boards: the operator window on the "
                       "boards attached to this station, through the device library %1.")
            .arg(QString::fromLatin1(DefaultDeviceLibraryFile)));
    // The options: --help and --version come with the command line; the station's own
    // (records, settings, history, export, the headless run) are listed in StationOptions.
    const TStationOptions stationOptions(/*WithNoRecords=*/true);
    stationOptions.AddTo(commandLine);
    if (const std::optional<int> status = commandLine.Parse(argc, argv, std::cout, std::cerr))
        return *status;
    TStationRequest request;
    std::string error;
    if (!stationOptions.Read(commandLine, &request, &error))
        return commandLine.UsageError(error, std::cerr);
    TStationSettings settings;  // outlives the window, which keeps a reference to it
    if (const std::optional<int> status =
            stationOptions.LoadSettings(commandLine, &request, &settings, std::cerr))
        return *status;
    const QString recordsPath = request.RecordsPath.value_or(settings.RecordsPath);
    const std::optional<QString> central = CentralUriOf(request, settings.CentralUri);
    if (const std::optional<int> status = RunCentralRequest(
            request, settings, central, recordsPath, commandLine, argc, argv, ProgramName,
            std::cout, std::cerr))
        return *status;
    if (request.History || request.ExportFormat || request.ReportFile) {
        if (request.NoRecords && !request.CentralUri)
            return commandLine.UsageError(
                "--no-records leaves nothing for --history, --export or --report", std::cerr);
        // The report's charts need fonts, so a GUI application on no display.
        if (request.ReportFile)
            qputenv("QT_QPA_PLATFORM", "offscreen");
        const std::unique_ptr<QCoreApplication> app =
            request.ReportFile ? std::make_unique<QGuiApplication>(argc, argv)
                               : std::make_unique<QCoreApplication>(argc, argv);
        WriteSettingsWarnings(settings, ProgramName, std::cerr);
        return RunHistoryCommands(request, recordsPath, settings, ProgramName,
                                  std::cout, std::cerr);
    }

    const TDisplay display = request.RunOnce ? TDisplay{} : FindDisplay();
    std::unique_ptr<TSharedLibraryDevice> loaded =
        TSharedLibraryDevice::Load(DefaultDeviceLibraryFile, error);
    if (!loaded)
        return ReportStartError(ProgramName, error, display, ExitLibraryError);
    // Kept for the life of the process: a worker given up after a lock-up can still be
    // calling into the library while main returns.
    SetDeviceLibrary(loaded.release());
    if (request.RunOnce) {
        // No window: the run's text boxes exist unshown, on the offscreen platform.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QString::fromLatin1(ProgramName));
        // The same lock as the window's: a headless run and a window would both poll and
        // close every device index and disturb each other's runs.
        TInstanceLock lock;
        if (!lock.Take(error)) {
            std::cerr << ProgramName << ": " << error << '\n';
            return ExitAlreadyRunning;
        }
        WriteSettingsWarnings(settings, ProgramName, std::cerr);
        // A signal lets the run end and its record be stored; the program then ends as usual.
        const TSignalClose signalClose([] {});
        std::unique_ptr<TStationRecorder> recorder;
        if (!request.NoRecords) {
            recorder = std::make_unique<TStationRecorder>(settings);
            recorder->SetOperator(SessionOperator(request, settings));
            for (const QString& line : recorder->Open(recordsPath))
                std::cerr << TerminalText(line).toStdString() << '\n';
        }
        const int status = RunOnce(request.Plan, recorder.get(), std::cout, std::cerr);
        // The verdict stands whatever becomes of forwarding.
        if (recorder && central)
            ForwardAfterRun(*central, settings.CentralAllowUnverified, recordsPath,
                            settings.StationName, std::cerr);
        return status;
    }
    if (display.State == TDisplay::Unreachable)
        return ReportStartError(ProgramName, "cannot open the window: " + display.Reason,
                                display, ExitNoDisplay);

    UseDisplay(display);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ProgramName));
    if (display.State == TDisplay::Reachable && !StartedOnDisplay(display))
        return ReportStartErrorInApp(ProgramName,
                                     "cannot open the window: the display went away at start",
                                     ExitNoDisplay);
    TInstanceLock lock;
    bool raised = false;
    if (!lock.Take(error, &raised)) {
        // The window that came forward is the answer; a box on top of it would only hide it.
        if (raised) {
            std::cerr << ProgramName << ": " << error << '\n';
            return ExitAlreadyRunning;
        }
        return ReportStartErrorInApp(ProgramName, error, ExitAlreadyRunning);
    }

    InitialiseApplication(app, ProgramName);
    std::unique_ptr<TStationRecorder> recorder;  // outlives the window
    QStringList openMessages;
    if (!request.NoRecords) {
        recorder = std::make_unique<TStationRecorder>(settings);
        recorder->SetOperator(SessionOperator(request, settings));
        openMessages = recorder->Open(recordsPath);
        if (central)
            if (const QString line =
                    recorder->StartForwarding(*central, settings.CentralAllowUnverified);
                !line.isEmpty())
                openMessages << line;
    }
    auto form = std::make_unique<TMainForm>();
    AttachStation(*form, recorder.get(), openMessages, settings);
    const QPointer<TMainForm> window(form.get());  // null once the window is gone
    lock.ServeRaiseRequests([window] {
        if (window)
            RaiseWindow(*window);
    });
    const TSignalClose signalClose([window] {
        if (window)
            window->close();  // during a run the window closes once the run has ended
    });
    return RunOperatorWindow(app, std::move(form));
}
