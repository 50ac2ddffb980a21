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
        // The database decides who a station is: the owner grants each station login its
        // station name, and stations write only through brenlo.store_run, which stamps that
        // name, the run's ids and received_at itself. Station logins of an older database lose
        // their table writes here; their runs wait until the owner grants each login.
        {4,
         {"CREATE TABLE brenlo.station_logins ("
          " login name PRIMARY KEY,"
          " station text NOT NULL CHECK (station <> ''))",
          "COMMENT ON TABLE brenlo.station_logins IS 'The station name each station login"
          " stores its runs under, granted by the owner (--central-grant LOGIN \"STATION\")'",
          "COMMENT ON COLUMN brenlo.station_logins.login IS 'A login of the brenlo_station"
          " role'",
          "COMMENT ON COLUMN brenlo.station_logins.station IS 'The station name its runs"
          " get in brenlo.runs.station'",
          // The name that the calling login's runs are stored under. A login without a grant
          // is refused, unless it is the owner (who may write the tables anyway): NULL then,
          // and its runs keep the names they carry.
          "CREATE FUNCTION brenlo.granted_station(claimed text) RETURNS text"
          " LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$"
          "\nDECLARE granted text;"
          "\nBEGIN"
          "\n  SELECT l.station INTO granted FROM brenlo.station_logins l"
          "\n   WHERE l.login = session_user;"
          "\n  IF granted IS NULL THEN"
          "\n    IF pg_catalog.pg_has_role(session_user, current_user, 'USAGE') THEN"
          "\n      RETURN NULL;"
          "\n    END IF;"
          "\n    RAISE EXCEPTION USING ERRCODE = 'insufficient_privilege',"
          "\n      MESSAGE = pg_catalog.format('login not granted: login %s has no station name;"
          " the owner grants one with --central-grant %s \"STATION NAME\"',"
          " session_user, session_user);"
          "\n  END IF;"
          "\n  IF claimed IS DISTINCT FROM granted THEN"
          "\n    RAISE EXCEPTION USING ERRCODE = 'insufficient_privilege',"
          "\n      MESSAGE = pg_catalog.format('station name mismatch: login %s is granted"
          " \"%s\", the station''s settings name it \"%s\"', session_user, granted, claimed);"
          "\n  END IF;"
          "\n  RETURN granted;"
          "\nEND $$",
          // One whole run, its sections and measurements, in one call: new rows only, under
          // the granted name, with ids and received_at of the server's own. True when the run
          // is new, false when its uid is stored already by this station; a uid that another
          // station's run holds is refused, so it can neither hide nor extend that run.
          "CREATE FUNCTION brenlo.store_run(station text, run json) RETURNS boolean"
          " LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$"
          "\nDECLARE"
          "\n  stamped text := brenlo.granted_station(station);"
          "\n  new_id bigint;"
          "\n  holder text;"
          "\nBEGIN"
          "\n  IF stamped IS NULL THEN"
          "\n    stamped := run->>'station';"
          "\n  END IF;"
          "\n  INSERT INTO brenlo.runs (uid, station, operator, host, time_zone, utc_offset_s,"
          " serial, tool_version, start_time, end_time, reference_index, reference_pid,"
          " uut_index, uut_pid, clock_hz, check_dio_config, check_slow_dio, check_fifo_size,"
          " single_test, run_order, plan_locked, plan_name, plan_digest, reference_board,"
          " reference_board_runs, verdict, reason, result_log, detail_log, received_at)"
          "\n  SELECT r.uid, stamped, r.operator, r.host, r.time_zone, r.utc_offset_s,"
          " r.serial, r.tool_version, r.start_time, r.end_time, r.reference_index,"
          " r.reference_pid, r.uut_index, r.uut_pid, r.clock_hz, r.check_dio_config,"
          " r.check_slow_dio, r.check_fifo_size, r.single_test, r.run_order, r.plan_locked,"
          " r.plan_name, r.plan_digest, r.reference_board, r.reference_board_runs, r.verdict,"
          " r.reason, (run->>'result_log')::json, (run->>'detail_log')::json, pg_catalog.now()"
          "\n    FROM pg_catalog.json_populate_record(NULL::brenlo.runs, run) r"
          "\n  ON CONFLICT (uid) DO NOTHING"
          "\n  RETURNING id INTO new_id;"
          "\n  IF new_id IS NULL THEN"
          "\n    SELECT x.station INTO holder FROM brenlo.runs x WHERE x.uid = (run->>'uid')::uuid;"
          "\n    IF holder IS DISTINCT FROM stamped THEN"
          "\n      RAISE EXCEPTION USING ERRCODE = 'unique_violation',"
          "\n        MESSAGE = pg_catalog.format('run %s is stored already under another station',"
          " run->>'uid');"
          "\n    END IF;"
          "\n    RETURN false;"
          "\n  END IF;"
          "\n  INSERT INTO brenlo.sections (run_id, position, name, verdict, start_time,"
          " end_time, clock_hz, mismatches, stuck_high, stuck_low, complex_bits, bytes_short,"
          " fifo_measured, fifo_expected, notice_given, lock_up, first_position,"
          " first_expected, first_received)"
          "\n  SELECT new_id, s.n - 1, p.name, p.verdict, p.start_time, p.end_time, p.clock_hz,"
          " p.mismatches, p.stuck_high, p.stuck_low, p.complex_bits, p.bytes_short,"
          " p.fifo_measured, p.fifo_expected, p.notice_given, p.lock_up, p.first_position,"
          " p.first_expected, p.first_received"
          "\n    FROM pg_catalog.json_array_elements(run->'sections') WITH ORDINALITY s(v, n),"
          "\n         pg_catalog.json_populate_record(NULL::brenlo.sections, s.v) p;"
          "\n  INSERT INTO brenlo.measurements (run_id, section_position, position, name,"
          " value, unit, low, high, outcome)"
          "\n  SELECT new_id, s.n - 1, m.n - 1, p.name, p.value, p.unit, p.low, p.high,"
          " p.outcome"
          "\n    FROM pg_catalog.json_array_elements(run->'sections') WITH ORDINALITY s(v, n),"
          "\n         pg_catalog.json_array_elements(s.v->'measurements') WITH ORDINALITY m(v, n),"
          "\n         pg_catalog.json_populate_record(NULL::brenlo.measurements, m.v) p;"
          "\n  RETURN true;"
          "\nEND $$",
          "REVOKE ALL ON FUNCTION brenlo.granted_station(text) FROM PUBLIC",
          "REVOKE ALL ON FUNCTION brenlo.store_run(text, json) FROM PUBLIC",
          // A database whose roles were made already: its stations write through the
          // function from now on, and nothing else (central-roles.sql does the same).
          "DO $$ BEGIN"
          " IF EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'brenlo_station') THEN"
          "  REVOKE ALL ON brenlo.runs, brenlo.sections, brenlo.measurements FROM brenlo_station;"
          "  GRANT EXECUTE ON FUNCTION brenlo.granted_station(text), brenlo.store_run(text, json)"
          "   TO brenlo_station;"
          " END IF;"
          " IF EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'brenlo_reader') THEN"
          "  GRANT SELECT ON brenlo.station_logins TO brenlo_reader;"
          " END IF;"
          " END $$"}},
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
