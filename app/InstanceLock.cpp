#include "app/InstanceLock.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include <cstdlib>
#include <unistd.h>

std::string TInstanceLock::FilePath()
{
    // Without XDG_RUNTIME_DIR Qt warns on the console before it picks a folder of its own: the
    // lock goes into the temporary folder then, named for the user so that users do not share
    // it.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        std::string path = QDir::tempPath().toStdString();
        path += "/brenlo-fast-test-";
        path += std::to_string(::getuid());
        path += ".lock";
        return path;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(QStringLiteral("brenlo-fast-test.lock")).toStdString();
}

bool TInstanceLock::Take(std::string& Error)
{
    const std::string path = FilePath();
    auto lock = std::make_unique<QLockFile>(QString::fromStdString(path));
    // A held lock never turns stale by age: the tool runs for days. A lock whose process has
    // gone (or whose number now belongs to another program) is still taken over.
    lock->setStaleLockTime(0);
    // The holder may release the lock between a failed attempt and the look at its owner.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (lock->tryLock(0)) {
            Lock = std::move(lock);
            return true;
        }
        if (lock->error() != QLockFile::LockFailedError)
            break;
        qint64 pid = 0;
        QString host, application;
        if (lock->getLockInfo(&pid, &host, &application)) {
            Error = "another copy is already running on this station (process " +
                    std::to_string(pid) + " on " + host.toStdString() +
                    "); use that window, or close it and start again";
            return false;
        }
    }
    Error = "cannot take the lock file " + path + ": " +
            (lock->error() == QLockFile::PermissionError ? "permission denied"
                                                         : "the file cannot be written");
    return false;
}
