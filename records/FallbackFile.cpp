#include "records/FallbackFile.h"

#include "records/RecordJson.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <unistd.h>

namespace {
// One write, so that two programs appending at once cannot interleave inside a line.
bool AppendBytes(const QString& Path, const QByteArray& Bytes, QString* Error)
{
    QFile file(Path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *Error = file.errorString();
        return false;
    }
    if (file.write(Bytes) != Bytes.size() || ::fsync(file.handle()) != 0) {
        *Error = file.errorString();
        file.close();
        return false;
    }
    file.close();
    return true;
}
}  // namespace

QString FallbackPathFor(const QString& DatabasePath)
{
    return DatabasePath + QStringLiteral(".fallback.jsonl");
}

QString ImportingPathFor(const QString& DatabasePath)
{
    return DatabasePath + QStringLiteral(".fallback.importing.jsonl");
}

QString RejectedPathFor(const QString& DatabasePath)
{
    return DatabasePath + QStringLiteral(".fallback.rejected.jsonl");
}

bool AppendFallbackRecord(const QString& Path, const TRunRecord& Record, QString* Error)
{
    const QByteArray line = '\n' + QJsonDocument(RunRecordToJson(Record)).toJson(QJsonDocument::Compact) + '\n';
    return AppendBytes(Path, line, Error);
}

bool AppendLines(const QString& Path, const std::vector<QByteArray>& Lines, QString* Error)
{
    QByteArray bytes;
    for (const auto& line : Lines)
        bytes += '\n' + line + '\n';
    return AppendBytes(Path, bytes, Error);
}

bool ReadFallbackFile(const QString& Path, TFallbackContents* Contents, QString* Error)
{
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) {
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
