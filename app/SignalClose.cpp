/*
 * Turns a Unix signal into a call made from the Qt event loop. The handler writes one byte into a
 * socket pair; a QSocketNotifier on the other end wakes the loop, which drains the bytes and calls
 * the callback once for each. The write end is a file-level variable because a plain signal
 * handler receives no object pointer.
 */
#include "app/SignalClose.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr std::array<int, 3> Signals = {SIGTERM, SIGINT, SIGHUP};
int WriteFd = -1;  // written by the handler only; set before the handlers are installed

// Only async-signal-safe calls: one byte into the socket, errno kept as it was.
void Handler(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(WriteFd, &byte, 1);
    errno = saved;
}
}  // namespace

TSignalClose::TSignalClose(std::function<void()> OnSignal_) : OnSignal(std::move(OnSignal_))
{
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;  // the signals keep their default action
    ReadFd = fds[0];
    WriteFd = fds[1];
    Notifier = new QSocketNotifier(ReadFd, QSocketNotifier::Read, this);
    QObject::connect(Notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        ssize_t n = 0;
        // The socket is non-blocking, so read returns -1 once it is empty and the loop ends. Three
        // signals that waited together give n = 3 and three calls.
        while ((n = ::read(ReadFd, bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                if (OnSignal)
                    OnSignal();
    });
    struct sigaction action {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : Signals)
        ::sigaction(signal, &action, nullptr);
}

TSignalClose::~TSignalClose()
{
    // ReadFd is still -1 when the socket pair could not be made; no handler was installed then.
    if (ReadFd < 0)
        return;
    // The default actions come back before the descriptors close, so a late signal does not make
    // the handler write to a closed descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : Signals)
        ::sigaction(signal, &action, nullptr);
    delete Notifier;
    ::close(ReadFd);
    ::close(WriteFd);
    WriteFd = -1;
}
