#pragma once
// The records database: how a connection is opened and how an older file is brought up to
// the schema this tool writes.
#include <QSqlDatabase>
#include <QString>

// The schema this tool writes; PRAGMA user_version holds a file's schema.
//   1: the first release: runs and their sections.
//   2: sections keep the bits that went wrong both ways; runs are found by serial.
//   3: runs keep the operator, host name and time zone, product IDs that may be unknown and
//      the detail log in compact form; sections keep their times, clock and first mismatch;
//      each section's measurements with limits and outcome.
//   4: the runs already forwarded to the central database.
//   5: runs keep whether the plan was locked, the station plan's name and digest, and the
//      reference board's name with its count of runs.
//   6: the runs set aside, with the central database's reason: they are not forwarded.
inline constexpr int RecordsSchemaVersion = 6;

// Opens (creating when missing) the database at Path under ConnectionName, for the calling
// thread only, with a busy timeout of BusyTimeoutMs, write-ahead logging, full sync and
// foreign keys on. A file of a newer schema is refused before anything is changed in it (the
// journal mode included). On failure the connection is closed and removed and Error says why.
// The folder, the file and its write-ahead log must be the station's own (OwnFiles.h); a
// missing folder or file is made with the modes of the station's own files. With Notice, a
// symbolic link planted where the log belongs is removed and named there (one line).
bool OpenRecordsDatabase(const QString& Path, const QString& ConnectionName, int BusyTimeoutMs,
                         QString* Error, QString* Notice = nullptr);
// Opens the existing database at Path for reading only: nothing on disk changes, not its
// journal mode, not its schema, and no file is created. A file of a newer schema is refused,
// as the writing open refuses it.
bool OpenRecordsDatabaseReadOnly(const QString& Path, const QString& ConnectionName,
                                 int BusyTimeoutMs, QString* Error);
// Closes and removes the connection; every query on it must be gone.
void CloseRecordsDatabase(const QString& ConnectionName);

// Brings the file to RecordsSchemaVersion, step by step from whatever version it has, in one
// write transaction, so that two programs starting at once migrate it once. A file from a
// newer tool is left alone and refused.
bool MigrateRecordsDatabase(QSqlDatabase& Db, QString* Error);

// The file's PRAGMA user_version; -1 when it cannot be read.
int RecordsSchemaOf(QSqlDatabase& Db);
