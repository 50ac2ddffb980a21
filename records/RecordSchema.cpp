#include "records/RecordSchema.h"

#include "records/OwnFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Each entry takes a file from the version before it to its own. Entries are never edited
// once released: a file in the field may be at any of them.
struct TMigration {
    int Version;
    // Run in list order, which matters: in step 3 the UPDATE statements fill columns added just
    // before them.
    std::vector<const char*> Statements;
};

const std::vector<TMigration>& Migrations()
{
    static const std::vector<TMigration> migrations = {
        {1,
         {"CREATE TABLE runs ("
          " id INTEGER PRIMARY KEY,"
          " uid TEXT NOT NULL UNIQUE,"
          " station TEXT NOT NULL,"
          " serial TEXT,"
          " tool_version TEXT NOT NULL,"
          " start_utc TEXT NOT NULL,"
          " end_utc TEXT NOT NULL,"
          " ref_index INTEGER NOT NULL,"
          " ref_pid INTEGER NOT NULL,"
          " uut_index INTEGER NOT NULL,"
          " uut_pid INTEGER NOT NULL,"
          " clock_hz INTEGER NOT NULL,"
          " check_dio_config INTEGER NOT NULL,"
          " check_slow_dio INTEGER NOT NULL,"
          " check_fifo_size INTEGER NOT NULL,"
          " single_test INTEGER,"
          " run_order TEXT NOT NULL,"
          " verdict TEXT NOT NULL,"
          " reason TEXT NOT NULL,"
          " result_log TEXT NOT NULL,"
          " detail_lines TEXT NOT NULL)",
          "CREATE INDEX runs_by_start ON runs (start_utc)",
          "CREATE TABLE sections ("
          " run_id INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,"
          " position INTEGER NOT NULL,"
          " name TEXT NOT NULL,"
          " verdict TEXT NOT NULL,"
          " mismatches INTEGER NOT NULL,"
          " stuck_high INTEGER NOT NULL,"
          " stuck_low INTEGER NOT NULL,"
          " bytes_short INTEGER NOT NULL,"
          " fifo_measured INTEGER,"
          " fifo_expected INTEGER,"
          " notice_given INTEGER NOT NULL,"
          " lock_up INTEGER NOT NULL,"
          " PRIMARY KEY (run_id, position))"}},
        {2,
         {"ALTER TABLE sections ADD COLUMN complex_bits INTEGER NOT NULL DEFAULT 0",
          "CREATE INDEX runs_by_serial ON runs (serial)"}},
        // ref_pid and uut_pid stay for older tools; the product IDs are read from the new,
        // nullable columns. Records of schema 2 never read the reference's product ID.
        {3,
         {"ALTER TABLE runs ADD COLUMN operator TEXT",
          "ALTER TABLE runs ADD COLUMN host TEXT NOT NULL DEFAULT ''",
          "ALTER TABLE runs ADD COLUMN time_zone TEXT NOT NULL DEFAULT ''",
          "ALTER TABLE runs ADD COLUMN utc_offset_s INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE runs ADD COLUMN reference_pid INTEGER",
          "ALTER TABLE runs ADD COLUMN under_test_pid INTEGER",
          "UPDATE runs SET under_test_pid = uut_pid WHERE uut_index >= 0",
          "UPDATE runs SET reference_pid = ref_pid WHERE ref_pid <> 0",
          "ALTER TABLE runs ADD COLUMN detail_log TEXT",
          "ALTER TABLE sections ADD COLUMN start_utc TEXT",
          "ALTER TABLE sections ADD COLUMN end_utc TEXT",
          "ALTER TABLE sections ADD COLUMN clock_hz INTEGER",
          "ALTER TABLE sections ADD COLUMN first_position INTEGER",
          "ALTER TABLE sections ADD COLUMN first_expected INTEGER",
          "ALTER TABLE sections ADD COLUMN first_received INTEGER",
          "CREATE TABLE measurements ("
          " run_id INTEGER NOT NULL,"
          " section_position INTEGER NOT NULL,"
          " position INTEGER NOT NULL,"
          " name TEXT NOT NULL,"
          " value REAL NOT NULL,"
          " unit TEXT NOT NULL,"
          " low REAL,"
          " high REAL,"
          " outcome TEXT NOT NULL,"
          " PRIMARY KEY (run_id, section_position, position),"
          " FOREIGN KEY (run_id, section_position) REFERENCES sections (run_id, position)"
          " ON DELETE CASCADE)",
          "CREATE INDEX runs_by_station ON runs (station, start_utc)"}},
        // A table of its own rather than a column: marking a run forwarded is one insert, and
        // the runs still waiting are those without a row here.
        {4,
         {"CREATE TABLE forwarded ("
          " run_id INTEGER PRIMARY KEY REFERENCES runs (id) ON DELETE CASCADE)"}},
        // Which plan and which fixture: older runs keep these empty.
        {5,
         {"ALTER TABLE runs ADD COLUMN plan_locked INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE runs ADD COLUMN plan_name TEXT",
          "ALTER TABLE runs ADD COLUMN plan_digest TEXT",
          "ALTER TABLE runs ADD COLUMN reference_board TEXT",
          "ALTER TABLE runs ADD COLUMN reference_board_runs INTEGER",
          "CREATE INDEX runs_by_reference_board ON runs (station, reference_board)"}},
        // Runs the central database refused for what they hold: they wait no longer, so that
        // the runs after them go on, until an engineer sends them again.
        {6,
         {"CREATE TABLE set_aside ("
          " run_id INTEGER PRIMARY KEY REFERENCES runs (id) ON DELETE CASCADE,"
          " reason TEXT NOT NULL,"
          " at TEXT NOT NULL)"}},
    };
    return migrations;
}

// SQLite answers some lock conflicts at once instead of waiting in its busy handler: a
// connection that must turn its read lock into a write lock while another connection reads
// is refused, so that the two cannot wait for each other for ever. Two programs opening a new
// file at the same moment meet exactly this in the switch to write-ahead logging (and in the
// first read while the other makes the log). Such a statement is tried again, after a short
// pause that grows, until the connection's busy time-out has passed.
bool IsBusy(const QSqlError& Error)
{
    bool number = false;
    const int code = Error.nativeErrorCode().toInt(&number) & 0xff;  // the primary code
    return number && (code == 5 /* SQLITE_BUSY */ || code == 6 /* SQLITE_LOCKED */);
}

bool ExecRetryingBusy(QSqlQuery& Query, const QString& Sql, const QDeadlineTimer& Deadline)
{
    for (int pauseMs = 1;; pauseMs = std::min(pauseMs * 2, 16)) {
        if (Query.exec(Sql))
            return true;
        if (!IsBusy(Query.lastError()) || Deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(
            std::min<qint64>(pauseMs, std::max<qint64>(1, Deadline.remainingTime()))));
    }
}

// The database and its write-ahead log are the station's own (OwnFiles.h): SQLite follows
// links and takes any file by its name, so a file another user planted there would receive the
// runs or feed forged ones into the history. A missing database is made here, with the mode
// of the station's own files; SQLite gives its log and shared-memory files the same mode.
// A symbolic link where the log belongs was never made by SQLite: with Notice it is removed
// (the link, not what it points to) and named there; otherwise it is refused.
bool CheckOwnDatabaseFiles(const QString& Path, QString* Notice, QString* Error)
{
    QString refusal = OwnFileRefusal(Path, TFileOwner::StationUserOrGroup);
    if (refusal.isEmpty() && !QFileInfo::exists(Path)) {
        const int fd = OpenOwnFile(Path, O_RDWR, true, TFileOwner::StationUserOrGroup, &refusal);
        if (fd >= 0)
            ::close(fd);
    }
    if (!refusal.isEmpty()) {
        *Error = QStringLiteral("%1 is not used: %2").arg(Path, refusal);
        return false;
    }
    // Nothing in it is then safe from other users: they can add files or remove the database.
    // The station goes on with the checks above and says so once, at the start.
    struct stat folder {};
    const QString folderPath = QFileInfo(Path).absolutePath();
    if (Notice && ::stat(QFile::encodeName(folderPath).constData(), &folder) == 0 &&
        (folder.st_mode & S_IWOTH)) {
        if (!Notice->isEmpty())
            *Notice += QLatin1Char(' ');
        *Notice += QStringLiteral("The records folder %1 can be written by every user: make it "
                                  "the station user's own (0700) or a shared group's (2770).")
                       .arg(folderPath);
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString file = Path + QLatin1String(suffix);
        refusal = OwnFileRefusal(file, TFileOwner::StationUserOrGroup);
        if (refusal.isEmpty())
            continue;
        const QFileInfo info(file);
        const QString target = info.symLinkTarget();
        if (Notice && info.isSymLink() && ::unlink(QFile::encodeName(file).constData()) == 0) {
            if (!Notice->isEmpty())
                *Notice += QLatin1Char(' ');
            *Notice += QStringLiteral("Removed %1: a symbolic link (to %2) where only the "
                                      "database's own file belongs.")
                           .arg(file, target);
            continue;
        }
        *Error = QStringLiteral("%1 is not used: %2").arg(file, refusal);
        return false;
    }
    return true;
}

// The query lives only inside this call, so no statement is left open when the transaction ends or
// the connection is removed. Error is written only on failure.
bool Exec(QSqlDatabase& Db, const QString& Sql, QString* Error)
{
    QSqlQuery query(Db);
    if (query.exec(Sql))
        return true;
    if (Error)
        *Error = query.lastError().text();
    return false;
}

QString NewerSchemaError(int Version)
{
    return QStringLiteral("the file has schema %1, written by a newer tool; this tool writes "
                          "schema %2")
        .arg(Version)
        .arg(RecordsSchemaVersion);
}

// The first statement on a connection: it is where SQLite finds a file that is not a database,
// and a file of a newer tool is refused before anything else touches it.
bool CheckSchemaNotNewer(QSqlDatabase& Db, const QDeadlineTimer& Deadline, QString* Error)
{
    QSqlQuery query(Db);
    if (!ExecRetryingBusy(query, QStringLiteral("PRAGMA user_version"), Deadline) ||
        !query.next()) {
        *Error = query.lastError().text();
        return false;
    }
    const int version = query.value(0).toInt();
    if (version > RecordsSchemaVersion) {
        *Error = NewerSchemaError(version);
        return false;
    }
    return true;
}
}  // namespace

bool OpenRecordsDatabase(const QString& Path, const QString& ConnectionName, int BusyTimeoutMs,
                         QString* Error, QString* Notice)
{
    const QString folder = QFileInfo(Path).absolutePath();
    if (!MakeOwnFolder(folder, Error) || !CheckOwnDatabaseFiles(Path, Notice, Error))
        return false;
    // SQLite says only that it cannot open the file; the system says why.
    const QByteArray file = QFile::encodeName(Path);
    if (::access(file.constData(), F_OK) == 0 ? ::access(file.constData(), W_OK) != 0
                                              : ::access(QFile::encodeName(folder).constData(),
                                                         W_OK) != 0) {
        *Error = QStringLiteral("cannot write %1: %2")
                     .arg(::access(file.constData(), F_OK) == 0 ? Path : folder,
                          QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QDeadlineTimer deadline(BusyTimeoutMs);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName);
        db.setDatabaseName(Path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        if (!db.open()) {
            *Error = db.lastError().text();
        } else if (CheckSchemaNotNewer(db, deadline, Error)) {
            QSqlQuery mode(db);
            if (!ExecRetryingBusy(mode, QStringLiteral("PRAGMA journal_mode=WAL"), deadline) ||
                !mode.next()) {
                *Error = mode.lastError().text();
            } else if (mode.value(0).toString().compare(QLatin1String("wal"),
                                                        Qt::CaseInsensitive) != 0) {
                *Error = QStringLiteral("write-ahead logging is not available");
            } else {
                ok = Exec(db, QStringLiteral("PRAGMA synchronous=FULL"), Error) &&
                     Exec(db, QStringLiteral("PRAGMA foreign_keys=ON"), Error);
            }
        }
    }
    if (!ok)
        CloseRecordsDatabase(ConnectionName);
    return ok;
}

bool OpenRecordsDatabaseReadOnly(const QString& Path, const QString& ConnectionName,
                                 int BusyTimeoutMs, QString* Error)
{
    const QDeadlineTimer deadline(BusyTimeoutMs);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName);
        db.setDatabaseName(Path);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        if (!db.open())
            *Error = db.lastError().text();
        else
            ok = CheckSchemaNotNewer(db, deadline, Error);
    }
    if (!ok)
        CloseRecordsDatabase(ConnectionName);
    return ok;
}

void CloseRecordsDatabase(const QString& ConnectionName)
{
    {
        // The false argument stops Qt from opening a closed connection merely to fetch it. An
        // unknown name gives an invalid object, and close is skipped.
        QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(ConnectionName);
}

int RecordsSchemaOf(QSqlDatabase& Db)
{
    QSqlQuery query(Db);
    // -1 stays distinct from 0, the number of a new file.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

bool MigrateRecordsDatabase(QSqlDatabase& Db, QString* Error)
{
    // Read outside a transaction first: an up-to-date file, the usual case, takes no lock.
    int version = RecordsSchemaOf(Db);
    // An unreadable (-1) or newer version goes on too, and is refused below once read again under
    // the lock.
    if (version == RecordsSchemaVersion)
        return true;
    // Take the write lock before looking again, so that a second program that got here at
    // the same moment finds the work done.
    if (!Exec(Db, QStringLiteral("BEGIN IMMEDIATE"), Error))
        return false;
    // If two programs both saw 2, the second waits for the lock, now reads 4, skips every step and
    // commits nothing new.
    version = RecordsSchemaOf(Db);
    bool ok = version >= 0;
    if (!ok)
        *Error = QStringLiteral("cannot read the schema version");
    if (ok && version > RecordsSchemaVersion) {
        *Error = NewerSchemaError(version);
        ok = false;
    }
    for (const auto& step : Migrations()) {
        // version keeps the number read at the start: a file at 2 skips steps 1 and 2, then runs 3
        // and 4.
        if (!ok || step.Version <= version)
            continue;
        // After the first failure the remaining statements are skipped, so Error keeps the message
        // of the one that failed.
        for (const char* statement : step.Statements)
            if (ok)
                ok = Exec(Db, QString::fromLatin1(statement), Error);
        if (ok)
            ok = Exec(Db, QStringLiteral("PRAGMA user_version=%1").arg(step.Version), Error);
    }
    if (ok)
        return Exec(Db, QStringLiteral("COMMIT"), Error);
    // The rollback gets its own string, so that it cannot overwrite the reason already in Error.
    QString ignored;
    Exec(Db, QStringLiteral("ROLLBACK"), &ignored);
    return false;
}
