/*
 * Points XDG_RUNTIME_DIR at a private temporary folder when the inherited value fails a strict
 * check, and deletes that folder on request. A single static owner holds the folder, so both
 * removal overloads act on the same object and a repeated removal does nothing.
 */
#include "script/RuntimeFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// The folder made, kept until removed; a process that ends at once removes it through
// RemovePrivateRuntimeDir too.
std::unique_ptr<QTemporaryDir> PrivateDir;

// A null, empty or relative Dir is refused before stat runs. The mode must be exactly 0700, so
// 0755 fails even for the right owner.
bool UsableRuntimeDir(const char* Dir)
{
    struct stat info {};
    return Dir && *Dir == '/' && ::stat(Dir, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700 &&
           ::access(Dir, R_OK | W_OK | X_OK) == 0;
}
}  // namespace

std::string EnsurePrivateRuntimeDir()
{
    if (UsableRuntimeDir(std::getenv("XDG_RUNTIME_DIR")))
        return {};
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                               QStringLiteral("/brenlo-runtime-XXXXXX"));
    if (!dir->isValid())
        return {};
    const std::string path = QFile::encodeName(dir->path()).toStdString();
    ::chmod(path.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    // QTemporaryDir deletes its folder on destruction, so it has to outlive this call.
    PrivateDir = std::move(dir);
    return path;
}

std::string PrepareSimEnvironment(bool Show)
{
    if (!Show)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return EnsurePrivateRuntimeDir();
}

void RemovePrivateRuntimeDir(const std::string& Dir)
{
    if (PrivateDir && !Dir.empty() && QFile::encodeName(PrivateDir->path()).toStdString() == Dir)
        PrivateDir.reset();
}

void RemovePrivateRuntimeDir() { PrivateDir.reset(); }
