#include "central/CentralSchema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <vector>

namespace {
// The advisory lock's key: one for this tool's schema, whatever else shares the database.
constexpr const char* MigrationLockKey = "4242017021";

struct TCentralMigration {
    int Version;
    std::vector<const char*> Statements;
};

// Each entry takes a database from the version before it to its own. Entries are never edited
// once released.
const std::vector<TCentralMigration>& CentralMigrations()
{
    static const std::vector<TCentralMigration> migrations = {
        {1,
         {"CREATE SCHEMA brenlo",
          "CREATE TABLE brenlo.schema_version (version integer NOT NULL)",
          "INSERT INTO brenlo.schema_version VALUES (0)",
          // Columns that a station of this release cannot fill yet stay NULL.
          "CREATE TABLE brenlo.runs ("
          " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
          " uid uuid NOT NULL UNIQUE,"
          " station text NOT NULL,"
          " operator text,"
          " host text,"
          " time_zone text,"
          " utc_offset_s integer,"
          " serial text,"
          " tool_version text NOT NULL,"
          " start_time timestamptz NOT NULL,"
          " end_time timestamptz NOT NULL,"
          " reference_index integer NOT NULL,"
          " reference_pid integer,"
          " uut_index integer NOT NULL,"
          " uut_pid integer,"
          " clock_hz bigint NOT NULL,"
          " check_dio_config boolean NOT NULL,"
          " check_slow_dio boolean NOT NULL,"
          " check_fifo_size boolean NOT NULL,"
          " single_test smallint,"
          " run_order smallint[] NOT NULL,"
          " verdict text NOT NULL CHECK (verdict IN ('PASS', 'FAIL', 'ABORTED')),"
          " reason text NOT NULL,"
          " result_log json NOT NULL,"
          " detail_log json NOT NULL,"
          " received_at timestamptz NOT NULL DEFAULT now())",
          // Yield per day, per station and day, and one board's runs in time order.
          "CREATE INDEX runs_by_start ON brenlo.runs (start_time)",
          "CREATE INDEX runs_by_station ON brenlo.runs (station, start_time)",
          "CREATE INDEX runs_by_serial ON brenlo.runs (serial, start_time) WHERE serial IS NOT NULL",
          "CREATE TABLE brenlo.sections ("
          " run_id bigint NOT NULL REFERENCES brenlo.runs (id) ON DELETE CASCADE,"
          " position smallint NOT NULL,"
          " name text NOT NULL,"
          " verdict text NOT NULL CHECK (verdict IN ('PASS', 'FAIL', 'SKIPPED')),"
          " start_time timestamptz,"
          " end_time timestamptz,"
          " clock_hz bigint,"
          " mismatches integer NOT NULL,"
          " stuck_high bigint NOT NULL,"
          " stuck_low bigint NOT NULL,"
          " complex_bits bigint NOT NULL,"
          " bytes_short bigint NOT NULL,"
          " fifo_measured integer,"
          " fifo_expected integer,"
          " notice_given boolean NOT NULL,"
          " lock_up boolean NOT NULL,"
          " first_position bigint,"
          " first_expected bigint,"
          " first_received bigint,"
          " PRIMARY KEY (run_id, position))",
          "CREATE TABLE brenlo.measurements ("
          " run_id bigint NOT NULL,"
          " section_position smallint NOT NULL,"
          " position smallint NOT NULL,"
          " name text NOT NULL,"
          " value double precision NOT NULL,"
          " unit text NOT NULL,"
          " low double precision,"
          " high double precision,"
          " outcome text NOT NULL CHECK (outcome IN ('PASS', 'FAIL', 'INFO')),"
          " PRIMARY KEY (run_id, section_position, position),"
          " FOREIGN KEY (run_id, section_position) REFERENCES brenlo.sections (run_id, position)"
          "  ON DELETE CASCADE)",
          "CREATE INDEX measurements_by_name ON brenlo.measurements (name)"}},
        // Which plan and which fixture tested the board; older runs keep them NULL.
        {2,
         {"ALTER TABLE brenlo.runs ADD COLUMN plan_locked boolean NOT NULL DEFAULT false",
          "ALTER TABLE brenlo.runs ADD COLUMN plan_name text",
          "ALTER TABLE brenlo.runs ADD COLUMN plan_digest text",
          "ALTER TABLE brenlo.runs ADD COLUMN reference_board text",
          "ALTER TABLE brenlo.runs ADD COLUMN reference_board_runs bigint",
          "CREATE INDEX runs_by_reference_board ON brenlo.runs (reference_board, start_time)"
          " WHERE reference_board IS NOT NULL"}},
    };
    return migrations;
}

bool Exec(QSqlDatabase& Db, const QString& Sql, QString* Error)
{
    QSqlQuery query(Db);
    if (query.exec(Sql))
        return true;
    *Error = query.lastError().text();
    return false;
}
}  // namespace

int CentralSchemaOf(QSqlDatabase& Db, QString* Error)
{
    QSqlQuery query(Db);
    if (!query.exec(QStringLiteral("SELECT to_regclass('brenlo.schema_version') IS NOT NULL")) ||
        !query.next()) {
        *Error = query.lastError().text();
        return -1;
    }
    if (!query.value(0).toBool())
        return 0;
    if (!query.exec(QStringLiteral("SELECT max(version) FROM brenlo.schema_version")) ||
        !query.next()) {
        *Error = query.lastError().text();
        return -1;
    }
    return query.value(0).toInt();
}

bool MigrateCentralDatabase(QSqlDatabase& Db, int* Version, QString* Error)
{
    if (!Exec(Db, QStringLiteral("BEGIN"), Error))
        return false;
    // Held until the transaction ends: a second migration waits here and then finds the
    // work done. PostgreSQL's DDL is transactional, so a failure leaves nothing half made.
    bool ok = Exec(Db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)")
                           .arg(QLatin1String(MigrationLockKey)),
                   Error);
    int version = ok ? CentralSchemaOf(Db, Error) : -1;
    ok = ok && version >= 0;
    if (ok && version > CentralSchemaVersion) {
        *Error = QStringLiteral("the central database has schema %1, written by a newer tool; "
                                "this tool knows schema %2")
                     .arg(version)
                     .arg(CentralSchemaVersion);
        ok = false;
    }
    for (const auto& step : CentralMigrations()) {
        if (!ok || step.Version <= version)
            continue;
        for (const char* statement : step.Statements)
            if (ok)
                ok = Exec(Db, QString::fromLatin1(statement), Error);
        if (ok)
            ok = Exec(Db, QStringLiteral("UPDATE brenlo.schema_version SET version = %1")
                              .arg(step.Version),
                      Error);
        if (ok)
            version = step.Version;
    }
    if (ok && Exec(Db, QStringLiteral("COMMIT"), Error)) {
        *Version = version;
        return true;
    }
    QString ignored;
    Exec(Db, QStringLiteral("ROLLBACK"), &ignored);
    return false;
}
