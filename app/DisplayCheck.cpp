/*
 * Finds out whether a window can be shown by probing the display servers directly, before any Qt
 * application object exists. FindDisplay follows the caller's platform list if there is one, and
 * otherwise tries X and then Wayland, gathering the reasons for failure on the way. Its result
 * goes to UseDisplay, which must run before the application is constructed because Qt reads the
 * platform variable at that moment. StartedOnDisplay then compares the same result with the
 * platform Qt really took.
 */
#include "app/DisplayCheck.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {
// A variable that is set but empty counts as unset, so callers can rely on at least one character
// in the result.
const char* Variable(const char* Name)
{
    const char* value = std::getenv(Name);
    return value && *value ? value : nullptr;
}

bool IsHeadless(std::string_view Platform)
{
    return Platform == "offscreen" || Platform == "minimal";
}

const char* XcbProblem(int Error)
{
    switch (Error) {
    case XCB_CONN_ERROR: return "cannot be reached (no server there, or it refused access)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "lacks an extension";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "cannot be reached: out of memory";
    case XCB_CONN_CLOSED_PARSE_ERR: return "is not a valid display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "has no such screen";
    default: return "refused the connection";
    }
}

bool ReachX(std::string& Reason)
{
    const char* name = Variable("DISPLAY");
    if (!name) {
        Reason = "DISPLAY is not set";
        return false;
    }
    // With a null name xcb reads DISPLAY itself. It returns a connection object even on failure,
    // which must still be disconnected; the error is read first because disconnecting frees the
    // object.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0)
        return true;
    Reason = std::string("the X display ") + name + " (DISPLAY) " + XcbProblem(error);
    return false;
}

bool ReachWayland(std::string& Reason)
{
    const char* name = Variable("WAYLAND_DISPLAY");
    if (!name) {
        Reason = "WAYLAND_DISPLAY is not set";
        return false;
    }
    std::string path = name;
    // A name that is not an absolute path is looked up in the runtime folder: "wayland-0" with
    // XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/wayland-0.
    if (path.front() != '/') {
        const char* runtime = Variable("XDG_RUNTIME_DIR");
        path = std::string(runtime ? runtime : "") + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool reached = false;
    // The strict comparison leaves room for the closing zero, which the copy includes through
    // size() + 1. A longer path is reported as unreachable instead of being cut short.
    if (fd >= 0 && path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        reached = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // The connection was only a probe, so it is closed whether or not it succeeded.
    if (fd >= 0)
        ::close(fd);
    if (!reached)
        Reason = std::string("the Wayland display ") + path + " (WAYLAND_DISPLAY) cannot be reached";
    return reached;
}
// Whether Qt can find the plugin of a named platform. Qt picks a platform plugin by the keys
// in its metadata, not by its file name, so each plugin's keys are read (without loading it).
// With a plugin folder of the caller's own (QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH) the
// platform is trusted to be there.
bool PlatformInstalled(std::string_view Platform)
{
    if (Variable("QT_PLUGIN_PATH") || Variable("QT_QPA_PLATFORM_PLUGIN_PATH"))
        return true;
    const QString name = QString::fromUtf8(Platform.data(), qsizetype(Platform.size()));
    const QDir folder(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    for (const QString& file : folder.entryList({QStringLiteral("*.so")}, QDir::Files)) {
        const QJsonObject meta =
            QPluginLoader(folder.filePath(file)).metaData().value(QStringLiteral("MetaData")).toObject();
        for (const auto key : meta.value(QStringLiteral("Keys")).toArray())
            if (key.toString().compare(name, Qt::CaseInsensitive) == 0)
                return true;
    }
    return false;
}
}  // namespace

TDisplay FindDisplay()
{
    TDisplay display;
    if (const char* requested = Variable("QT_QPA_PLATFORM")) {
        // Qt tries the platforms of the list in order; a platform's options follow a colon.
        std::string_view rest(requested);
        std::string reasons;
        // The first usable entry ends the search. For "xcb;wayland-egl", an X server that cannot
        // be reached leaves its reason behind, and the second entry is then tried as Wayland
        // because only its first seven characters are compared.
        while (!rest.empty()) {
            const size_t end = rest.find(';');
            const std::string_view entry = rest.substr(0, end);
            const std::string_view platform = entry.substr(0, entry.find(':'));
            std::string reason;
            // An empty entry, as in ";xcb", skips this test and matches nothing below, so it is
            // passed over without a reason.
            if (!platform.empty() && !PlatformInstalled(platform)) {
                reason = "the platform ";
                reason.append(platform).append(" (QT_QPA_PLATFORM) is not installed");
            } else if (IsHeadless(platform)) {
                display.State = TDisplay::Headless;
                return display;
            } else {
                const bool x = platform == "xcb";
                const bool wayland = platform.substr(0, 7) == "wayland";
                if ((x && ReachX(reason)) || (wayland && ReachWayland(reason)) ||
                    (!x && !wayland && !platform.empty())) {
                    // Platforms stays empty when the caller made the choice, which is how
                    // UseDisplay knows to leave the variable alone.
                    display.State = TDisplay::Reachable;
                    return display;
                }
            }
            if (!reason.empty())
                reasons += (reasons.empty() ? "" : "; ") + reason;
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        // State is still Unreachable from its default. The reasons are empty only when the list
        // held nothing but empty entries, such as ";".
        display.Reason = reasons.empty() ? std::string("QT_QPA_PLATFORM names no platform")
                                         : reasons;
        return display;
    }

    // Without a choice, X first: the X platform comes with Qt's own packages, and a Wayland
    // desktop runs X programs too.
    std::string xReason, waylandReason;
    if (ReachX(xReason))
        display.Platforms = "xcb";
    // Wayland is probed even when X was reached, so that Qt can fall back on it: both together
    // give "xcb;wayland".
    if (ReachWayland(waylandReason))
        display.Platforms += display.Platforms.empty() ? "wayland" : ";wayland";
    if (!display.Platforms.empty()) {
        display.State = TDisplay::Reachable;
        return display;
    }
    // Only variables that are set have their failure reported, so a station with just DISPLAY set
    // is not told that WAYLAND_DISPLAY is missing.
    if (!Variable("DISPLAY") && !Variable("WAYLAND_DISPLAY"))
        display.Reason = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    else if (!Variable("WAYLAND_DISPLAY"))
        display.Reason = xReason;
    else if (!Variable("DISPLAY"))
        display.Reason = waylandReason;
    else
        display.Reason = xReason + "; " + waylandReason;
    return display;
}

void UseDisplay(const TDisplay& Found)
{
    // Both displays reached gives "xcb;wayland;offscreen". The last argument allows overwriting,
    // which is needed when the variable exists but is empty, since FindDisplay treats that as no
    // choice.
    if (Found.State == TDisplay::Reachable && !Found.Platforms.empty())
        ::setenv("QT_QPA_PLATFORM", (Found.Platforms + ";offscreen").c_str(), 1);
}

bool OnHeadlessPlatform()
{
    return IsHeadless(QGuiApplication::platformName().toStdString());
}

bool StartedOnDisplay(const TDisplay& Found)
{
    // Both halves are needed: the first is what the probe found before the start, the second what
    // Qt settled on, which may be the offscreen fallback.
    return Found.State == TDisplay::Reachable && !OnHeadlessPlatform();
}
