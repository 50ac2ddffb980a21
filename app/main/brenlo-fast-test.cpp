// The production tool: the operator window on real boards, through the board maker's
// shared library. The start stops with one line on standard error (and a message box where a
// person sees a screen) and the status of app/ExitStatus.h when it cannot go on.
#include "app/AppStart.h"
#include "app/CommandLine.h"
#include "app/DisplayCheck.h"
#include "app/ExitStatus.h"
#include "app/InstanceLock.h"
#include "app/StartError.h"
#include "board/SharedLibraryDevice.h"
#include "board/Vornex.h"

#include <QApplication>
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
    if (const std::optional<int> status = commandLine.Parse(argc, argv, std::cout, std::cerr))
        return *status;

    const TDisplay display = FindDisplay();
    std::string error;
    std::unique_ptr<TSharedLibraryDevice> loaded =
        TSharedLibraryDevice::Load(DefaultDeviceLibraryFile, error);
    if (!loaded)
        return ReportStartError(ProgramName, error, display, ExitLibraryError);
    // Kept for the life of the process: a worker given up after a lock-up can still be
    // calling into the library while main returns.
    SetDeviceLibrary(loaded.release());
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
    if (!lock.Take(error))
        return ReportStartErrorInApp(ProgramName, error, ExitAlreadyRunning);

    InitialiseApplication(app);
    CreateMainForm();
    return RunOperatorWindow(app);
}
