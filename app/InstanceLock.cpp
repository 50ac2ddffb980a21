#include "app/InstanceLock.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QWidget>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* MachineLockFolder = "/run/lock";
constexpr const char* LockName = "brenlo-fast-test.lock";
constexpr const char* SocketName = "brenlo-fast-test.socket";
constexpr const char* ProgramName = "brenlo-fast-test";
constexpr QByteArrayView RaiseRequest = "raise\n";
constexpr QByteArrayView RaisedReply = "raised\n";
// A window that is busy in a FIFO check does not answer at once; the second start does not
// wait for it longer than this.
constexpr int ReplyWaitMs = 2000;

bool Writable(const std::string& Folder)
{
    struct stat info {};
    return ::stat(Folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(Folder.c_str(), W_OK | X_OK) == 0;
}

// Opens the lock file, readable and writable by every user, without following a file that
// another user put there under O_CREAT (which the kernel refuses in a sticky folder anyway).
int OpenLockFile(const std::string& Path)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::fchmod(fd, 0666);  // whatever the umask: the next user must be able to lock it
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Asks the holder's window to come forward; true when it answered that it did.
bool AskToRaise()
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(TInstanceLock::SocketPath()));
    if (!socket.waitForConnected(ReplyWaitMs))
        return false;
    socket.write(RaiseRequest.data(), RaiseRequest.size());
    if (!socket.waitForBytesWritten(ReplyWaitMs))
        return false;
    QByteArray reply;
    while (reply.size() < RaisedReply.size() && socket.waitForReadyRead(ReplyWaitMs))
        reply += socket.readAll();
    return reply == RaisedReply;
}
}  // namespace

TInstanceLock::TInstanceLock() = default;

TInstanceLock::~TInstanceLock()
{
    if (Server) {
        Server->close();  // removes the socket file
        Server.reset();
    }
    if (Fd >= 0)
        ::close(Fd);  // releases the lock; the file stays for the next copy
}

std::string TInstanceLock::Folder()
{
    if (const char* chosen = std::getenv("BRENLO_LOCK_DIR"); chosen && *chosen)
        return chosen;
    if (Writable(MachineLockFolder))
        return MachineLockFolder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return runtime;
    // Named for the user, so that users do not share it.
    std::string folder = QDir::tempPath().toStdString();
    folder += "/brenlo-fast-test-";
    folder += std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

std::string TInstanceLock::FilePath() { return Folder() + "/" + LockName; }

std::string TInstanceLock::SocketPath() { return Folder() + "/" + SocketName; }

bool TInstanceLock::Take(std::string& Error, bool* Raised)
{
    if (Raised)
        *Raised = false;
    const std::string path = FilePath();
    const int fd = OpenLockFile(path);
    if (fd < 0) {
        Error = "cannot take the lock file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        char text[256] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        ::close(fd);
        if (reason != EWOULDBLOCK) {
            Error = "cannot take the lock file " + path + ": " + std::strerror(reason);
            return false;
        }
        const QStringList fields =
            QString::fromUtf8(text, n > 0 ? n : 0).split(QLatin1Char('\n'));
        const std::string pid = fields.value(0).toStdString();
        const std::string host = fields.value(2).toStdString();
        const bool raised = AskToRaise();
        if (Raised)
            *Raised = raised;
        Error = "another copy is already running on this station (process " +
                (pid.empty() ? std::string("unknown") : pid) + " on " +
                (host.empty() ? QSysInfo::machineHostName().toStdString() : host) + "); " +
                (raised ? "its window has been brought forward"
                        : "use that window, or close it and start again");
        return false;
    }
    // What a person (and the next start) reads in the file: process, program and host.
    const std::string owner = std::to_string(::getpid()) + "\n" + ProgramName + "\n" +
                              QSysInfo::machineHostName().toStdString() + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, owner.data(), owner.size(), 0) != static_cast<ssize_t>(owner.size())) {
        // The lock is held all the same; only the holder's name is missing for the next start.
    }
    Fd = fd;
    return true;
}

void TInstanceLock::ServeRaiseRequests(std::function<void()> Raise)
{
    if (Fd < 0)
        return;
    const QString path = QString::fromStdString(SocketPath());
    // A socket file left by a copy that crashed: this copy holds the lock, so it is stale.
    QLocalServer::removeServer(path);
    Server = std::make_unique<QLocalServer>();
    // Any user's second start may ask; the only request there is brings the window forward.
    Server->setSocketOptions(QLocalServer::WorldAccessOption);
    if (!Server->listen(path)) {
        Server.reset();  // no raising then; the lock itself still holds
        return;
    }
    QObject::connect(Server.get(), &QLocalServer::newConnection, Server.get(),
                     [server = Server.get(), Raise = std::move(Raise)] {
                         while (QLocalSocket* socket = server->nextPendingConnection()) {
                             QObject::connect(socket, &QLocalSocket::disconnected, socket,
                                              &QObject::deleteLater);
                             QObject::connect(socket, &QLocalSocket::readyRead, socket,
                                              [socket, Raise] {
                                 if (!socket->canReadLine() &&
                                     socket->bytesAvailable() < RaiseRequest.size())
                                     return;
                                 if (socket->readLine(64) == RaiseRequest) {
                                     Raise();
                                     socket->write(RaisedReply.data(), RaisedReply.size());
                                 }
                                 socket->disconnectFromServer();
                             });
                         }
                     });
}

void RaiseWindow(QWidget& Window)
{
    Window.setWindowState((Window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    Window.show();
    Window.raise();
    Window.activateWindow();
}
