// The production tool: the operator window on real boards, through the board maker's
// shared library.
#include "app/AppStart.h"
#include "board/SharedLibraryDevice.h"
#include "board/Vornex.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
constexpr const char* ProgramName = "brenlo-fast-test";

bool IsSet(const char* Variable)
{
    const char* value = std::getenv(Variable);
    return value && *value;
}

// Whether starting the window toolkit can reach a screen. Without one Qt aborts at start,
// and on "offscreen" or "minimal" a message box would wait for a click nobody can give.
bool MayHaveDisplay()
{
    const char* requested = std::getenv("QT_QPA_PLATFORM");
    if (requested && *requested) {
        const std::string_view platform(requested);
        const std::string_view first = platform.substr(0, platform.find_first_of(":;"));
        if (first == "offscreen" || first == "minimal")
            return false;
        // Framebuffer and remote platforms need neither variable below.
        if (first != "xcb" && first != "wayland")
            return true;
    }
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

void ReportStartError(int& Argc, char** Argv, const std::string& Message)
{
    std::fprintf(stderr, "%s\n", Message.c_str());
    if (!MayHaveDisplay())
        return;
    // A display variable that names no reachable server must not abort the program: fall back
    // to offscreen, where no box is shown.
    if (!IsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "xcb;wayland;offscreen", 1);
    QApplication app(Argc, Argv);
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    QMessageBox::critical(nullptr, QString::fromLatin1(ProgramName),
                          QString::fromLocal8Bit(Message.c_str()));
}
}  // namespace

int main(int argc, char** argv)
{
    std::string error;
    std::unique_ptr<TSharedLibraryDevice> loaded =
        TSharedLibraryDevice::Load(DefaultDeviceLibraryFile, error);
    if (!loaded) {
        ReportStartError(argc, argv, std::string(ProgramName) + ": " + error);
        return 1;
    }
    // Kept for the life of the process: a worker given up after a lock-up can still be
    // calling into the library while main returns.
    SetDeviceLibrary(loaded.release());

    QApplication app(argc, argv);
    InitialiseApplication(app);
    CreateMainForm();
    return RunOperatorWindow(app);
}
