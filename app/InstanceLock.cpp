#include "app/InstanceLock.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {
// Made by the package (tmpfiles.d): root:brenlo, 3770 (set-group-ID: what is made there is the
// group's at once; sticky: nobody removes another's), so that only the station's operators
// can write it and none can remove another's files.
constexpr const char* StationLockFolder = "/run/brenlo-fast-test";
constexpr const char* LockName = "brenlo-fast-test.lock";
constexpr const char* SocketName = "brenlo-fast-test.socket";
constexpr const char* ProgramName = "brenlo-fast-test";
constexpr QByteArrayView RaiseRequest = "raise\n";
constexpr QByteArrayView RaisedReply = "raised\n";
// A window that is busy in a FIFO check does not answer at once; the second start does not
// wait for it longer than this.
constexpr int ReplyWaitMs = 2000;

// Names from the system's databases, for the lines a person reads; a number where none is.
std::string UserName(uid_t Uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(Uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return "with id " + std::to_string(Uid);
}

std::string GroupName(gid_t Gid)
{
    std::vector<char> buffer(65536);
    group entry {};
    group* found = nullptr;
    if (::getgrgid_r(Gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return "with id " + std::to_string(Gid);
}

bool IsMember(uid_t Uid, gid_t Gid)
{
    std::vector<char> buffer(16384);
    passwd user {};
    passwd* foundUser = nullptr;
    if (::getpwuid_r(Uid, &user, buffer.data(), buffer.size(), &foundUser) != 0 || !foundUser)
        return false;
    if (foundUser->pw_gid == Gid)
        return true;
    const std::string name = foundUser->pw_name;
    std::vector<char> groupBuffer(65536);
    group entry {};
    group* found = nullptr;
    int status = 0;
    while ((status = ::getgrgid_r(Gid, &entry, groupBuffer.data(), groupBuffer.size(),
                                  &found)) == ERANGE)
        groupBuffer.resize(groupBuffer.size() * 2);
    if (status != 0 || !found)
        return false;
    for (char** member = found->gr_mem; *member; ++member)
        if (name == *member)
            return true;
    return false;
}

std::string ModeText(mode_t Mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(Mode & 07777));
    return text;
}

// The lock folder, opened without following a link, and what the kernel says of it.
struct TFolder {
    int Fd = -1;
    struct stat Info {};
    bool Shared = false;  // group-writable: its group are the users who may run the station
    ~TFolder()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    bool MayRun(uid_t Uid) const
    {
        return Uid == 0 || Uid == ::geteuid() || (Shared && IsMember(Uid, Info.st_gid));
    }
};

// A folder of root's or of this user's, that no other user can write and this user can: no
// one else can then take the lock, or put a file of theirs in its place.
bool OpenFolder(const std::string& Path, TFolder& Folder, std::string& Error)
{
    // Who may not write a folder shared with a group is told how to join it.
    const auto refuse = [&Path, &Error](int Reason, const struct stat* Info) {
        const std::string user = UserName(::geteuid());
        if (Reason == EACCES && Info && S_ISDIR(Info->st_mode) && (Info->st_mode & S_IWGRP)) {
            const std::string group = GroupName(Info->st_gid);
            Error = "user " + user + " may not run the station: only members of group " +
                    group + " can write the lock folder " + Path + " (sudo adduser " + user +
                    " " + group + ", then log in again)";
        } else {
            Error = "cannot take the lock in " + Path + ": " + std::strerror(Reason);
        }
        return false;
    };
    Folder.Fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Folder.Fd < 0) {
        const int reason = errno;
        struct stat planted {};
        const bool known = ::lstat(Path.c_str(), &planted) == 0;
        if (known && (reason == ELOOP || reason == ENOTDIR))
            Error = "the lock folder " + Path +
                    (S_ISLNK(planted.st_mode) ? " is a symbolic link" : " is not a folder") +
                    " (made by user " + UserName(planted.st_uid) + ")";
        else
            refuse(reason, known ? &planted : nullptr);
        return false;
    }
    if (::fstat(Folder.Fd, &Folder.Info) != 0)
        return refuse(errno, nullptr);
    const struct stat& info = Folder.Info;
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        Error = "the lock folder " + Path + " belongs to user " + UserName(info.st_uid) +
                ", and only a folder of root's or of your own can hold the lock";
        return false;
    }
    if (info.st_mode & S_IWOTH) {
        Error = "the lock folder " + Path +
                " can be written by every user, so any of them could take or spoil the lock";
        return false;
    }
    Folder.Shared = (info.st_mode & S_IWGRP) != 0;
    if (::faccessat(Folder.Fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return refuse(errno, &info);
    return true;
}

// Opens the lock file without following a link; a new one is made for every user who may run
// the station, whatever the umask and the creator's own group.
int OpenLockFile(const TFolder& Folder)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::openat(Folder.Fd, LockName, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::openat(Folder.Fd, LockName,
                      O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0660);
        if (fd >= 0) {
            if (::fchmod(fd, 0660) != 0 ||
                (Folder.Shared && ::fchown(fd, static_cast<uid_t>(-1), Folder.Info.st_gid) != 0)) {
                const int reason = errno;
                ::close(fd);
                errno = reason;
                return -1;
            }
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Why a lock file that another user left cannot serve as the lock; empty when it can. Info is
// what the kernel says of the file itself (never of a link's target).
std::string Refusal(const struct stat& Info, const TFolder& Folder, const std::string& Path)
{
    const std::string owner = UserName(Info.st_uid);
    const std::string remove = "; remove it: sudo rm " + Path;
    if (S_ISLNK(Info.st_mode))
        return "the lock file " + Path + " is a symbolic link (made by user " + owner + ")" +
               remove;
    if (!S_ISREG(Info.st_mode))
        return "the lock file " + Path + " is not a regular file (made by user " + owner + ")" +
               remove;
    if (!Folder.MayRun(Info.st_uid))
        return "the lock file " + Path + " belongs to user " + owner +
               ", who may not run the station" + remove;
    if (Info.st_mode & S_IWOTH)
        return "the lock file " + Path + " of user " + owner + " can be written by every user" +
               remove;
    if (Folder.Shared &&
        (Info.st_gid != Folder.Info.st_gid || (Info.st_mode & S_IRGRP) == 0 ||
         (Info.st_mode & S_IWGRP) == 0))
        return "the lock file " + Path + " of user " + owner +
               " is closed to the other members of group " + GroupName(Folder.Info.st_gid) +
               " (mode " + ModeText(Info.st_mode) + ", group " + GroupName(Info.st_gid) + ")" +
               remove;
    return {};
}

// The process holding the flock on Fd as the kernel lists it, not as the file says; 0 when
// it is not listed.
long LockHolder(int Fd)
{
    struct stat info {};
    if (::fstat(Fd, &info) != 0)
        return 0;
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return 0;
    long holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter has "->" before FLOCK.
        char kind[16] = {};
        long pid = 0;
        unsigned deviceMajor = 0, deviceMinor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*u: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &deviceMajor,
                        &deviceMinor, &inode) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && pid > 0 && deviceMajor == major(info.st_dev) &&
            deviceMinor == minor(info.st_dev) && inode == info.st_ino)
            holder = pid;
    }
    std::fclose(locks);
    return holder;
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
    // Whatever is there is the station's folder, to be checked; only its absence means a
    // machine without the package.
    struct stat info {};
    if (::lstat(StationLockFolder, &info) == 0 || errno != ENOENT)
        return StationLockFolder;
    // Never the world-writable /tmp or /run/lock: any user could take the lock there.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return runtime;
    return {};
}

std::string TInstanceLock::FilePath() { return Folder() + "/" + LockName; }

std::string TInstanceLock::SocketPath() { return Folder() + "/" + SocketName; }

bool TInstanceLock::Take(std::string& Error, bool* Raised)
{
    if (Raised)
        *Raised = false;
    const std::string folderPath = Folder();
    if (folderPath.empty()) {
        Error = std::string("cannot take the lock: there is no ") + StationLockFolder +
                " (the package makes it) and XDG_RUNTIME_DIR is not set";
        return false;
    }
    TFolder folder;
    if (!OpenFolder(folderPath, folder, Error))
        return false;
    const std::string path = folderPath + "/" + LockName;
    const int fd = OpenLockFile(folder);
    const int openError = errno;
    struct stat info {};
    const bool known = fd >= 0 ? ::fstat(fd, &info) == 0
                               : ::fstatat(folder.Fd, LockName, &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (const std::string refusal = known ? Refusal(info, folder, path) : std::string();
        !refusal.empty() || fd < 0) {
        if (fd >= 0)
            ::close(fd);
        Error = !refusal.empty()
                    ? refusal
                    : "cannot take the lock file " + path + ": " + std::strerror(openError);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        char text[256] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        const long holder = reason == EWOULDBLOCK ? LockHolder(fd) : 0;
        ::close(fd);
        if (reason != EWOULDBLOCK) {
            Error = "cannot take the lock file " + path + ": " + std::strerror(reason);
            return false;
        }
        const QStringList fields =
            QString::fromUtf8(text, n > 0 ? n : 0).split(QLatin1Char('\n'));
        // The kernel's holder; what the file says only when the kernel does not list it.
        long pid = holder;
        if (pid <= 0) {
            bool written = false;
            pid = fields.value(0).toLong(&written);
            if (!written || pid <= 0)
                pid = 0;
        }
        const std::string host = fields.value(2).toStdString();
        // The holder's account is the kernel's answer for its process; another user's copy is
        // named so that the operator knows whom to ask.
        std::string user;
        struct stat process {};
        if (pid > 0 && ::stat(("/proc/" + std::to_string(pid)).c_str(), &process) == 0 &&
            process.st_uid != ::geteuid())
            user = " of user " + UserName(process.st_uid);
        const bool raised = AskToRaise();
        if (Raised)
            *Raised = raised;
        Error = "another copy is already running on this station (process " +
                (pid > 0 ? std::to_string(pid) : std::string("unknown")) + user + " on " +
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
    SharedFolder = folder.Shared;
    FolderGroup = folder.Info.st_gid;
    return true;
}

void TInstanceLock::ServeRaiseRequests(std::function<void()> Raise)
{
    if (Fd < 0)
        return;
    const QString path = QString::fromStdString(SocketPath());
    // A socket file left by a copy that crashed: this copy holds the lock, so it is stale. One
    // of another operator's stays (the folder is sticky), and then no window comes forward.
    QLocalServer::removeServer(path);
    Server = std::make_unique<QLocalServer>();
    // The folder keeps out everyone who may not run the station; within it, the operators.
    Server->setSocketOptions(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption);
    if (!Server->listen(path)) {
        Server.reset();  // no raising then; the lock itself still holds
        return;
    }
    // The socket is in this user's own group; the other operators share the folder's.
    if (SharedFolder &&
        ::lchown(path.toLocal8Bit().constData(), static_cast<uid_t>(-1), FolderGroup) != 0) {
        // Only the other operators' second starts cannot bring this window forward then.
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
