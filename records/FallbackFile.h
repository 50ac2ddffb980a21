#pragma once
// The fallback file beside the records database: runs that could not be written to the
// database wait here, one JSON object a line, until a later start imports them.
#include "records/RunRecord.h"

#include <QByteArray>
#include <QString>

#include <vector>

// "runs.sqlite" keeps its waiting records in "runs.sqlite.fallback.jsonl".
QString FallbackPathFor(const QString& DatabasePath);
// The same file while a start imports it; a new fallback can grow beside it meanwhile.
QString ImportingPathFor(const QString& DatabasePath);
// Lines that could not be read as records are kept here rather than dropped.
QString RejectedPathFor(const QString& DatabasePath);

// Appends Record as one line with a single write to the end of the file, and syncs it to
// the disk. A line torn by a crash cannot swallow the next one: every record starts on a
// line of its own. False with a one-line reason when the file cannot be written.
bool AppendFallbackRecord(const QString& Path, const TRunRecord& Record, QString* Error);

struct TFallbackContents {
    std::vector<TRunRecord> Records;
    std::vector<QByteArray> BadLines;  // lines that are not a run record, as they stand
};
// Reads every record of the file; blank lines are skipped. False when it cannot be read.
bool ReadFallbackFile(const QString& Path, TFallbackContents* Contents, QString* Error);

// Appends raw lines to Path, synced; used to keep rejected lines.
bool AppendLines(const QString& Path, const std::vector<QByteArray>& Lines, QString* Error);
