#include "records/FallbackFile.h"

#include "records/OwnFiles.h"
#include "records/RecordJson.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLockFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A lock held longer than this by a process that still runs is taken for a hung one: an
// import waits at most the busy time-out of one transaction while it holds the lock.
constexpr int LockWaitMs = 10000;

QString SystemError(int Code) { return QString::fromLocal8Bit(std::strerror(Code)); }

// One write under the file's lock, so that two programs appending at once cannot interleave
// inside a line; a write that fails part-way is cut back to the length the file had.
bool AppendBytes(const QString& Path, const QByteArray& Bytes, QString* Error)
{
    QLockFile lock(LockPathFor(Path));
    if (!lock.tryLock(LockWaitMs)) {
        if (lock.error() == QLockFile::LockFailedError) {
            *Error = QStringLiteral("its lock is held by another program");
            return false;
        }
        // The lock file cannot be made: the file itself says why (a folder that is none, is
        // read-only or may not be written), or else it is the lock file alone.
        const int fd = OpenOwnFile(Path, O_WRONLY | O_APPEND, true, TFileOwner::StationUser, Error);
        if (fd >= 0) {
            ::close(fd);
            *Error = QStringLiteral("its lock file %1 cannot be written").arg(LockPathFor(Path));
        }
        return false;
    }
    // Never into a file that another user made or can write: that user could read the record,
    // cut it off or point the append elsewhere.
    const int fd = OpenOwnFile(Path, O_WRONLY | O_APPEND, true, TFileOwner::StationUser, Error);
    if (fd < 0)
        return false;
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    qint64 written = 0;
    int failure = 0;
    while (written < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.constData() + written,
                                  static_cast<size_t>(Bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : ENOSPC;
            break;
        }
        written += n;
    }
    if (failure == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        failure = errno;
    if (failure != 0 && written > 0 && sized && S_ISREG(before.st_mode)) {
        // No partial line stays behind: the lock keeps every other writer out meanwhile.
        if (::ftruncate(fd, before.st_size) == 0)
            ::fsync(fd);
    }
    ::close(fd);
    if (failure != 0) {
        *Error = SystemError(failure);
        return false;
    }
    return true;
}

// Tests the folder, not the file, which need not exist yet. A missing folder counts as not
// writable.
bool FolderWritable(const QString& File)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(File).absolutePath());
    return ::access(folder.constData(), W_OK) == 0;
}
}  // namespace

QString FallbackPathFor(const QString& DatabasePath)
{
    return DatabasePath + QStringLiteral(".fallback.jsonl");
}

QString DataFolderFallbackPathFor(const QString& DatabasePath)
{
    // Made absolute first, so a relative and an absolute spelling of one path give one hash. Two
    // databases called runs.sqlite in different folders get different files. Changing the hash or
    // its 16 digits would leave records already waiting under a name that is no longer looked for.
    const QString absolute = QFileInfo(DatabasePath).absoluteFilePath();
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(absolute), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/brenlo-fast-test/waiting-records");
    return folder + QLatin1Char('/') + hash + QLatin1Char('-') + QFileInfo(absolute).fileName() +
           QStringLiteral(".fallback.jsonl");
}

std::vector<QString> FallbackPathsFor(const QString& DatabasePath)
{
    return {FallbackPathFor(DatabasePath), DataFolderFallbackPathFor(DatabasePath)};
}

// A forecast from the folder's permission alone; KeepFallbackRecord really tries to write and may
// end up elsewhere, for example on a full disk.
QString WritableFallbackPathFor(const QString& DatabasePath)
{
    const QString beside = FallbackPathFor(DatabasePath);
    return FolderWritable(beside) ? beside : DataFolderFallbackPathFor(DatabasePath);
}

QString ImportingPathFor(const QString& FallbackPath)
{
    // "runs.sqlite.fallback.jsonl" becomes "runs.sqlite.fallback.importing.jsonl". A path without
    // that ending comes back unchanged, so only a fallback path may be passed.
    QString path = FallbackPath;
    path.replace(QStringLiteral(".fallback.jsonl"), QStringLiteral(".fallback.importing.jsonl"));
    return path;
}

QString RejectedPathFor(const QString& FallbackPath)
{
    QString path = FallbackPath;
    path.replace(QStringLiteral(".fallback.jsonl"), QStringLiteral(".fallback.rejected.jsonl"));
    return path;
}

QString LockPathFor(const QString& FallbackPath) { return FallbackPath + QStringLiteral(".lock"); }

bool AppendFallbackRecord(const QString& Path, const TRunRecord& Record, QString* Error)
{
    // Compact JSON escapes line breaks inside strings, so a record is one line. The newline in
    // front ends a line that a crash left torn; the blank lines this makes are skipped on reading.
    const QByteArray line = '\n' + QJsonDocument(RunRecordToJson(Record)).toJson(QJsonDocument::Compact) + '\n';
    return AppendBytes(Path, line, Error);
}

bool KeepFallbackRecord(const QString& DatabasePath, const TRunRecord& Record, QString* Kept,
                        QString* Error)
{
    const QString beside = FallbackPathFor(DatabasePath);
    QString besideError;
    if (AppendFallbackRecord(beside, Record, &besideError)) {
        *Kept = beside;
        return true;
    }
    const QString data = DataFolderFallbackPathFor(DatabasePath);
    QString dataError;
    if (MakeOwnFolder(QFileInfo(data).absolutePath(), &dataError) &&
        AppendFallbackRecord(data, Record, &dataError)) {
        *Kept = data;
        return true;
    }
    *Error = QStringLiteral("%1: %2; %3: %4").arg(beside, besideError, data, dataError);
    return false;
}

// AppendBytes takes the lock of Path itself. Path must therefore not be the fallback whose lock
// the caller holds, since a QLockFile cannot be taken twice and the append would time out.
bool AppendLines(const QString& Path, const std::vector<QByteArray>& Lines, QString* Error)
{
    QByteArray bytes;
    for (const auto& line : Lines)
        bytes += '\n' + line + '\n';
    return AppendBytes(Path, bytes, Error);
}

bool ReadFallbackFile(const QString& Path, TFallbackContents* Contents, QString* Error)
{
    // Only what the station's own user wrote is imported as the station's runs.
    const int fd = OpenOwnFile(Path, O_RDONLY, false, TFileOwner::StationUser, Error);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *Error = file.errorString();
        return false;
    }
    const QByteArray all = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *Error = file.errorString();
        return false;
    }
    for (const QByteArray& raw : all.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError parseError{};
        const auto document = QJsonDocument::fromJson(line, &parseError);
        TRunRecord record;
        QString ignored;
        if (parseError.error == QJsonParseError::NoError && document.isObject() &&
            RunRecordFromJson(document.object(), &record, &ignored))
            Contents->Records.push_back(std::move(record));
        else
            Contents->BadLines.push_back(line);
    }
    return true;
}
