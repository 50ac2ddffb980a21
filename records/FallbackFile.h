#pragma once
// The fallback files of a records database: runs that could not be written to the database
// wait there, one JSON object a line, until the station imports them. The first place is
// beside the database; when its folder cannot be written, the user's data folder keeps a file
// of its own for that database. Every append and every import holds the file's lock
// (a QLockFile beside it), so that two stations sharing a records path neither race nor
// import one record twice.
#include "records/RunRecord.h"

#include <QByteArray>
#include <QString>

#include <vector>

// "runs.sqlite" keeps its waiting records in "runs.sqlite.fallback.jsonl".
QString FallbackPathFor(const QString& DatabasePath);
// The fallback in the user's data folder for the database at DatabasePath, named for that
// database's absolute path: "…/brenlo-fast-test/waiting-records/HASH-runs.sqlite.fallback.jsonl".
QString DataFolderFallbackPathFor(const QString& DatabasePath);
// Both places, beside the database first.
std::vector<QString> FallbackPathsFor(const QString& DatabasePath);
// Where the next record would go: beside the database when its folder can be written, the
// data folder's file otherwise.
QString WritableFallbackPathFor(const QString& DatabasePath);
// A fallback file while it is imported; a new one can grow beside it meanwhile.
QString ImportingPathFor(const QString& FallbackPath);
// Lines that could not be read as records are kept here rather than dropped.
QString RejectedPathFor(const QString& FallbackPath);
// The lock every append and import of FallbackPath holds.
QString LockPathFor(const QString& FallbackPath);

// Appends Record as one line with a single write to the end of the file, and syncs it to
// the disk, under the file's lock. A line torn by a crash cannot swallow the next one: every
// record starts on a line of its own; a write that fails part-way is cut off again, so a
// failed append leaves the file as it was. False with a one-line reason naming the system's
// error ("No space left on device", "Read-only file system", "Permission denied").
bool AppendFallbackRecord(const QString& Path, const TRunRecord& Record, QString* Error);
// Appends Record beside the database, or in the data folder when that fails. Kept names the
// file that holds it; Error gives both reasons when neither could.
bool KeepFallbackRecord(const QString& DatabasePath, const TRunRecord& Record, QString* Kept,
                        QString* Error);

struct TFallbackContents {
    std::vector<TRunRecord> Records;
    std::vector<QByteArray> BadLines;  // lines that are not a run record, as they stand
};
// Reads every record of the file; blank lines are skipped. False when it cannot be read.
bool ReadFallbackFile(const QString& Path, TFallbackContents* Contents, QString* Error);

// Appends raw lines to Path, synced, as AppendFallbackRecord does; used to keep rejected
// lines. The caller holds the lock of the fallback they came from.
bool AppendLines(const QString& Path, const std::vector<QByteArray>& Lines, QString* Error);
