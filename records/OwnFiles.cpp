/*
 * Creates folders and files with modes set for their owner or a shared group, and refuses files
 * that do not fit the ownership rule. MakeOwnFolder builds missing folders from the top down.
 * OpenOwnFile opens or creates a file and then judges the open descriptor, while OwnFileRefusal
 * puts a path through the same Refusal rule. The set-group-ID bit of the containing folder decides
 * the modes of new entries and whether a group member's file can be accepted.
 */
#include "records/OwnFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString SystemError(int Code) { return QString::fromLocal8Bit(std::strerror(Code)); }

QString UserName(uid_t Uid)
{
    std::vector<char> buffer(4096);
    passwd entry {};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when there is no such user, and then leaves found null; the number
    // is shown instead.
    if (::getpwuid_r(Uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(Uid);
}

bool SharedFolder(const struct stat& Folder) { return S_ISDIR(Folder.st_mode) && (Folder.st_mode & S_ISGID); }

bool FolderOf(const QString& Path, struct stat* Folder)
{
    return ::stat(QFile::encodeName(QFileInfo(Path).absolutePath()).constData(), Folder) == 0;
}

// The rule of OpenOwnFile on what the kernel says of the file and of its folder.
QString Refusal(const QString& Path, const struct stat& File, TFileOwner Owner)
{
    if (S_ISLNK(File.st_mode))
        return QStringLiteral("a symbolic link");
    if (!S_ISREG(File.st_mode))
        return QStringLiteral("not a regular file");
    // Comes before the owner is looked at, so even the station's own file is refused when its mode
    // lets others write.
    if (File.st_mode & S_IWOTH)
        return QStringLiteral("writable by other users");
    if (File.st_uid == ::geteuid())
        return {};
    struct stat folder {};
    // Another user's file passes only when the caller allows it, the folder is shared, and the
    // file has the folder's group.
    if (Owner == TFileOwner::StationUserOrGroup && FolderOf(Path, &folder) &&
        SharedFolder(folder) && File.st_gid == folder.st_gid)
        return {};
    return QStringLiteral("owned by user %1").arg(UserName(File.st_uid));
}
}  // namespace

mode_t OwnFileMode(const QString& Folder)
{
    struct stat folder {};
    const bool shared =
        ::stat(QFile::encodeName(Folder).constData(), &folder) == 0 && SharedFolder(folder);
    return shared ? 0660 : 0600;
}

bool MakeOwnFolder(const QString& Folder, QString* Error)
{
    const QString absolute = QDir::cleanPath(QFileInfo(Folder).absoluteFilePath());
    struct stat info {};
    if (::stat(QFile::encodeName(absolute).constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        *Error = QStringLiteral("cannot create the folder %1: %2").arg(absolute, SystemError(ENOTDIR));
        return false;
    }
    const QString parent = QFileInfo(absolute).absolutePath();
    // The recursion ends at the first folder that exists, or at the root, which is its own parent.
    if (parent != absolute && !MakeOwnFolder(parent, Error))
        return false;
    struct stat above {};
    // Read after the parent has been made, so a whole chain of new folders below a shared one
    // becomes shared too.
    const bool shared =
        ::stat(QFile::encodeName(parent).constData(), &above) == 0 && SharedFolder(above);
    const QByteArray name = QFile::encodeName(absolute);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *Error = QStringLiteral("cannot create the folder %1: %2").arg(absolute, SystemError(errno));
        return false;
    }
    // The umask may have taken bits away, never added any; the mode is set as meant. The
    // folder is opened without following a link, in case another made one there meanwhile.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        // Only a folder of this user has its mode changed; one that another user made first is
        // left as it stands.
        if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid())
            ::fchmod(fd, shared ? 02770 : 0700);
        ::close(fd);
    }
    return true;
}

int OpenOwnFile(const QString& Path, int Flags, bool Create, TFileOwner Owner, QString* Error)
{
    const QByteArray name = QFile::encodeName(Path);
    const int common = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Tried without O_CREAT first, so that a file already there keeps its mode.
    int fd = ::open(name.constData(), Flags | common);
    if (fd < 0 && errno == ENOENT && Create) {
        const mode_t mode = OwnFileMode(QFileInfo(Path).absolutePath());
        // O_EXCL ensures that the fchmod below touches only a file made by this very call.
        fd = ::open(name.constData(), Flags | common | O_CREAT | O_EXCL, mode);
        if (fd >= 0)
            ::fchmod(fd, mode);  // whatever the umask
        else if (errno == EEXIST)  // made by another program meanwhile: take it as it stands
            fd = ::open(name.constData(), Flags | common);
    }
    if (fd < 0) {
        *Error = errno == ELOOP ? QStringLiteral("a symbolic link") : SystemError(errno);
        return -1;
    }
    struct stat file {};
    // Asks about the descriptor rather than the path, so the answer concerns the file actually
    // opened, even if the name has been replaced since.
    if (::fstat(fd, &file) != 0) {
        *Error = SystemError(errno);
        ::close(fd);
        return -1;
    }
    const QString refusal = Refusal(Path, file, Owner);
    if (!refusal.isEmpty()) {
        *Error = refusal;
        ::close(fd);
        return -1;
    }
    // Blocking from here on: a regular file never waits, and a full disk must say so.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The caller owns the descriptor and must close it.
    return fd;
}

QString OwnFileRefusal(const QString& Path, TFileOwner Owner)
{
    struct stat file {};
    // lstat looks at a link itself and not at its target, so that Refusal can name it.
    if (::lstat(QFile::encodeName(Path).constData(), &file) != 0)
        return {};
    return Refusal(Path, file, Owner);
}
