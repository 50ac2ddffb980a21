/*
 * Creates, upgrades and reads the version of the schema that the central PostgreSQL database holds
 * for run records. The schema is a list of numbered steps. MigrateCentralDatabase opens one
 * transaction, takes an advisory lock, asks CentralSchemaOf for the stored version and runs the
 * steps above it in order, writing the new number after each. The step texts are literals, or
 * strings built once in function-local statics, and the list only points at them. Step 5 builds
 * its views from the texts of step 3, so the two are tied together. MakeCentralPartitions calls a
 * database function that step 5 installs, so it needs that schema first.
 */
#include "central/CentralSchema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <string>
#include <vector>

namespace {
// The advisory lock's key: one for this tool's schema, whatever else shares the database.
constexpr const char* MigrationLockKey = "4242017021";

// One upgrade step: Statements run in the order listed, and Version is the number the database
// holds once they have all succeeded. The pointers own nothing, so each must refer to text that
// lives as long as the program: a string literal, or a string kept in a static such as those of
// ReadableSchema and PartitionedSchema. A pointer into a temporary string would dangle by the time
// the step is run.
struct TCentralMigration {
    int Version;
    std::vector<const char*> Statements;
};

// "0x800C" as HexText writes it: upper-case digits, at least Digits of them (lpad alone would
// cut a longer value).
std::string HexSql(const std::string& Value, const std::string& Digits)
{
    // Value and Digits are SQL expressions pasted in unquoted, so they may only be text written in
    // this file. The padding width is the larger of Digits and the number's own length: 32780 with
    // 4 digits is 800c in hex, width 4, and gives 0x800C; 1 with 8 digits gives 0x00000001; 74565
    // with 4 digits is 12345, width 5, and stays whole. Only the digits go through upper, so the x
    // stays small. A NULL value makes the whole text NULL, which the views pass on for a product
    // ID nothing read.
    return "'0x' || upper(lpad(to_hex(" + Value + "), greatest(" + Digits + ", length(to_hex(" +
           Value + "))), '0'))";
}

// A schema that a DBA and a BI tool read without this code: a comment on every table, view and
// column, a section's kind, and views with the yield as the station's own history counts it
// (records/History.cpp, YieldBy): a board is a serial, a run without one a board of its own,
// aborted runs judge no board, and a board counts in the group of its first judged run, in
// (start_time, id) order.
const std::vector<const char*>& ReadableSchema()
{
    // Strings rather than literals, because HexSql composes parts of the last view. The order
    // matters: kind is added before the comment on it and the two views that read it, boards comes
    // before the yield view that reads it, and each comment follows its object. As an example of
    // the yield, a serial that fails at station A on Monday and passes at B on Tuesday counts
    // once, in A's Monday row: boards 1, first_pass 0, final_pass 1, so 0.00 and 100.00 percent.
    // PartitionedSchema searches these texts for a prefix and a join, so their spelling there
    // matters too.
    static const std::vector<std::string> statements = {
        // The section names of records/RunRecord.h. Stored, so that an index or a BI filter
        // reads it like any column; generated, so that no station's insert changes. Adding it
        // rewrites the sections table once, under the migration's lock.
        "ALTER TABLE brenlo.sections ADD COLUMN kind text NOT NULL GENERATED ALWAYS AS ("
        "CASE WHEN name = 'Fast DIO' THEN 'summary'"
        " WHEN name LIKE 'Test %' THEN 'fast-test'"
        " WHEN name IN ('Write ABC, Read D', 'Write D, Read ABC') THEN 'slow-dio'"
        " WHEN name = 'Basic Config' THEN 'basic-config'"
        " WHEN name = 'FIFO sizes' THEN 'fifo-size'"
        " ELSE 'other' END) STORED",

        "COMMENT ON SCHEMA brenlo IS 'Run records of every production test station (brenlo-fast-test), "
        "forwarded by the stations; made and upgraded only by --central-migrate.'",
        "COMMENT ON TABLE brenlo.schema_version IS 'One row: the version of this schema, as "
        "--central-migrate left it. A station refuses a version newer than it knows.'",
        "COMMENT ON COLUMN brenlo.schema_version.version IS 'The schema version.'",

        "COMMENT ON TABLE brenlo.runs IS 'One row per test run of a board, as the station recorded "
        "it. Times are timestamptz (UTC instants); what the record does not know is NULL.'",
        "COMMENT ON COLUMN brenlo.runs.id IS 'Row number, assigned by the database.'",
        "COMMENT ON COLUMN brenlo.runs.uid IS 'The run''s unique id across all stations; a run "
        "sent again is stored once.'",
        "COMMENT ON COLUMN brenlo.runs.station IS 'The station that tested the board ([Station] Name).'",
        "COMMENT ON COLUMN brenlo.runs.operator IS 'Who ran the test; NULL when no one was named.'",
        "COMMENT ON COLUMN brenlo.runs.host IS 'Host name of the station computer.'",
        "COMMENT ON COLUMN brenlo.runs.time_zone IS 'The station''s time zone (IANA id).'",
        "COMMENT ON COLUMN brenlo.runs.utc_offset_s IS 'That time zone''s offset from UTC at the "
        "start of the run, in seconds.'",
        "COMMENT ON COLUMN brenlo.runs.serial IS 'Serial of the board under test; NULL when not "
        "known (such a run is a board of its own in the yield views).'",
        "COMMENT ON COLUMN brenlo.runs.tool_version IS 'Version of the test program.'",
        "COMMENT ON COLUMN brenlo.runs.start_time IS 'When the run started.'",
        "COMMENT ON COLUMN brenlo.runs.end_time IS 'When the run ended (its verdict).'",
        "COMMENT ON COLUMN brenlo.runs.reference_index IS 'Device index of the reference board; -1 "
        "when it was not found.'",
        "COMMENT ON COLUMN brenlo.runs.reference_pid IS 'Product ID of the reference board as an "
        "integer (shown as hex, 0x800F); NULL when nothing read it.'",
        "COMMENT ON COLUMN brenlo.runs.uut_index IS 'Device index of the board under test; -1 when "
        "it was not found.'",
        "COMMENT ON COLUMN brenlo.runs.uut_pid IS 'Product ID of the board under test as an "
        "integer (shown as hex, 0x800C); NULL when nothing read it.'",
        "COMMENT ON COLUMN brenlo.runs.clock_hz IS 'Stream clock of the fast tests in Hz.'",
        "COMMENT ON COLUMN brenlo.runs.check_dio_config IS 'The plan checked the basic DIO "
        "configuration.'",
        "COMMENT ON COLUMN brenlo.runs.check_slow_dio IS 'The plan ran the two slow DIO directions.'",
        "COMMENT ON COLUMN brenlo.runs.check_fifo_size IS 'The plan checked the FIFO sizes.'",
        "COMMENT ON COLUMN brenlo.runs.single_test IS 'The fast test number of a single-test run; "
        "NULL for a run of the listed tests.'",
        "COMMENT ON COLUMN brenlo.runs.run_order IS 'The listed fast test numbers, top to bottom, "
        "as planned when the run started.'",
        "COMMENT ON COLUMN brenlo.runs.verdict IS 'PASS, FAIL or ABORTED (an aborted run judged no "
        "board).'",
        "COMMENT ON COLUMN brenlo.runs.reason IS 'Why the run failed or was aborted, when known; "
        "may be empty.'",
        "COMMENT ON COLUMN brenlo.runs.result_log IS 'The result log at the verdict: a JSON array "
        "of lines.'",
        "COMMENT ON COLUMN brenlo.runs.detail_log IS 'The detail log lines of the run: a JSON "
        "array in which a string is a line and a number n stands for n empty lines.'",
        "COMMENT ON COLUMN brenlo.runs.received_at IS 'When the central database stored the run.'",
        "COMMENT ON COLUMN brenlo.runs.plan_locked IS 'The station''s settings locked the plan.'",
        "COMMENT ON COLUMN brenlo.runs.plan_name IS 'Name of the station plan ([Plan] Name); NULL "
        "when the station has none or the record predates it.'",
        "COMMENT ON COLUMN brenlo.runs.plan_digest IS 'Digest of the station plan''s settings "
        "(sha256:...), which says which version of the plan tested the board.'",
        "COMMENT ON COLUMN brenlo.runs.reference_board IS 'The reference board (fixture) as the "
        "station names it ([Station] ReferenceBoard, an asset tag); NULL when not named.'",
        "COMMENT ON COLUMN brenlo.runs.reference_board_runs IS 'Runs that reference board has made "
        "on its station, this one included.'",

        "COMMENT ON TABLE brenlo.sections IS 'One row per section of a run, in run order: Basic "
        "Config, the slow DIO directions, each fast test (Test N), the Fast DIO summary and FIFO "
        "sizes. Figures that do not apply to a section are 0, false or NULL.'",
        "COMMENT ON COLUMN brenlo.sections.run_id IS 'The run (brenlo.runs.id).'",
        "COMMENT ON COLUMN brenlo.sections.position IS 'Position of the section in its run, from 0.'",
        "COMMENT ON COLUMN brenlo.sections.name IS 'Section name: Basic Config, Write ABC, Read D, "
        "Write D, Read ABC, Test N, Fast DIO, FIFO sizes.'",
        "COMMENT ON COLUMN brenlo.sections.kind IS 'What the section is, from its name: summary "
        "(Fast DIO, which fails with its fast tests: leave it out when counting failing "
        "sections), fast-test, slow-dio, basic-config, fifo-size, other.'",
        "COMMENT ON COLUMN brenlo.sections.verdict IS 'PASS, FAIL or SKIPPED.'",
        "COMMENT ON COLUMN brenlo.sections.start_time IS 'When the section started; NULL in "
        "records older than the measurements.'",
        "COMMENT ON COLUMN brenlo.sections.end_time IS 'When the section ended; NULL in records "
        "older than the measurements.'",
        "COMMENT ON COLUMN brenlo.sections.clock_hz IS 'Fast test: the stream clock it ran at, in "
        "Hz.'",
        "COMMENT ON COLUMN brenlo.sections.mismatches IS 'Mismatching words (fast test) or steps "
        "(slow DIO).'",
        "COMMENT ON COLUMN brenlo.sections.stuck_high IS 'Bit mask of the lines that may be stuck "
        "high (shown as hex).'",
        "COMMENT ON COLUMN brenlo.sections.stuck_low IS 'Bit mask of the lines that may be stuck "
        "low (shown as hex).'",
        "COMMENT ON COLUMN brenlo.sections.complex_bits IS 'Bit mask of the lines that went wrong "
        "both ways (shown as hex).'",
        "COMMENT ON COLUMN brenlo.sections.bytes_short IS 'Fast test: bytes requested but not "
        "moved.'",
        "COMMENT ON COLUMN brenlo.sections.fifo_measured IS 'FIFO sizes: bytes measured for the "
        "board under test.'",
        "COMMENT ON COLUMN brenlo.sections.fifo_expected IS 'FIFO sizes: bytes its product ID "
        "implies.'",
        "COMMENT ON COLUMN brenlo.sections.notice_given IS 'Fast test: the 4-second notice was "
        "logged.'",
        "COMMENT ON COLUMN brenlo.sections.lock_up IS 'Fast test: a worker locked up.'",
        "COMMENT ON COLUMN brenlo.sections.first_position IS 'First wrong word: its position in "
        "the pattern (fast test) or its step (slow DIO); NULL when none was wrong.'",
        "COMMENT ON COLUMN brenlo.sections.first_expected IS 'First wrong word: the value "
        "expected.'",
        "COMMENT ON COLUMN brenlo.sections.first_received IS 'First wrong word: the value "
        "received.'",

        "COMMENT ON TABLE brenlo.measurements IS 'One row per measured figure of a section, with "
        "its limits and the outcome they gave.'",
        "COMMENT ON COLUMN brenlo.measurements.run_id IS 'The run (brenlo.runs.id).'",
        "COMMENT ON COLUMN brenlo.measurements.section_position IS 'The section "
        "(brenlo.sections.position within the run).'",
        "COMMENT ON COLUMN brenlo.measurements.position IS 'Position of the measurement in its "
        "section, from 0.'",
        "COMMENT ON COLUMN brenlo.measurements.name IS 'What was measured: mismatchedWords, "
        "stuckHighMask, fifoSize, ...'",
        "COMMENT ON COLUMN brenlo.measurements.value IS 'The measured value, in unit.'",
        "COMMENT ON COLUMN brenlo.measurements.unit IS 'words, steps, mask, bytes, flag (1 true, "
        "0 false) or kB.'",
        "COMMENT ON COLUMN brenlo.measurements.low IS 'Lowest passing value; NULL for no limit.'",
        "COMMENT ON COLUMN brenlo.measurements.high IS 'Highest passing value; NULL for no limit.'",
        "COMMENT ON COLUMN brenlo.measurements.outcome IS 'PASS or FAIL against the limits; INFO "
        "for a figure without limits.'",

        // One row per board: its first and last judged runs.
        "CREATE VIEW brenlo.boards AS"
        " WITH judged AS (SELECT id, serial, station, start_time, verdict,"
        "  CASE WHEN serial IS NOT NULL THEN 'serial:' || serial ELSE 'run:' || uid::text END"
        "  AS board FROM brenlo.runs WHERE verdict <> 'ABORTED'),"
        " first AS (SELECT DISTINCT ON (board) * FROM judged ORDER BY board, start_time, id),"
        " last AS (SELECT DISTINCT ON (board) * FROM judged"
        "  ORDER BY board, start_time DESC, id DESC)"
        " SELECT f.serial, f.station, (f.start_time AT TIME ZONE 'UTC')::date AS day,"
        "  f.id AS first_run_id, f.verdict = 'PASS' AS first_passed,"
        "  l.id AS last_run_id, l.verdict = 'PASS' AS final_passed"
        " FROM first f JOIN last l USING (board)",
        "CREATE VIEW brenlo.yield_by_station_day AS"
        " WITH r AS (SELECT station, (start_time AT TIME ZONE 'UTC')::date AS day,"
        "  count(*) AS runs, count(*) FILTER (WHERE verdict = 'PASS') AS passes,"
        "  count(*) FILTER (WHERE verdict = 'FAIL') AS failures,"
        "  count(*) FILTER (WHERE verdict = 'ABORTED') AS aborted"
        "  FROM brenlo.runs GROUP BY 1, 2),"
        " b AS (SELECT station, day, count(*) AS boards,"
        "  count(*) FILTER (WHERE first_passed) AS first_pass,"
        "  count(*) FILTER (WHERE final_passed) AS final_pass"
        "  FROM brenlo.boards GROUP BY 1, 2)"
        " SELECT r.station, r.day, r.runs, r.passes, r.failures, r.aborted,"
        "  coalesce(b.boards, 0) AS boards, coalesce(b.first_pass, 0) AS first_pass,"
        "  coalesce(b.final_pass, 0) AS final_pass,"
        "  round(100.0 * b.first_pass / nullif(b.boards, 0), 2) AS first_pass_yield,"
        "  round(100.0 * b.final_pass / nullif(b.boards, 0), 2) AS final_yield"
        " FROM r LEFT JOIN b USING (station, day)",
        // Per station: each board counts in one station's row only, so sums over the rows give
        // the factory's figures (sum(first_pass) / sum(boards)).
        "CREATE VIEW brenlo.first_pass_yield AS"
        " SELECT station, sum(runs)::bigint AS runs, sum(passes)::bigint AS passes,"
        "  sum(failures)::bigint AS failures, sum(aborted)::bigint AS aborted,"
        "  sum(boards)::bigint AS boards, sum(first_pass)::bigint AS first_pass,"
        "  sum(final_pass)::bigint AS final_pass,"
        "  round(100.0 * sum(first_pass) / nullif(sum(boards), 0), 2) AS first_pass_yield,"
        "  round(100.0 * sum(final_pass) / nullif(sum(boards), 0), 2) AS final_yield"
        " FROM brenlo.yield_by_station_day GROUP BY station",
        "CREATE VIEW brenlo.failures_by_section AS"
        " SELECT s.name AS section, s.kind, count(*) AS failures,"
        "  round(100.0 * count(*) / sum(count(*)) OVER (), 2) AS share"
        " FROM brenlo.sections s JOIN brenlo.runs r ON r.id = s.run_id"
        " WHERE s.verdict = 'FAIL' AND s.kind <> 'summary' AND r.verdict <> 'ABORTED'"
        " GROUP BY s.name, s.kind ORDER BY failures DESC, section",
        "CREATE VIEW brenlo.failed_sections AS"
        " SELECT r.id AS run_id, r.station, r.serial, r.start_time,"
        "  (r.start_time AT TIME ZONE 'UTC')::date AS day, r.verdict AS run_verdict,"
        "  r.uut_pid, " + HexSql("r.uut_pid", "4") + " AS uut_pid_text,"
        "  r.reference_pid, " + HexSql("r.reference_pid", "4") + " AS reference_pid_text,"
        "  r.reference_board, s.position, s.name AS section, s.kind, s.mismatches,"
        "  s.stuck_high, " + HexSql("s.stuck_high", "d.digits") + " AS stuck_high_text,"
        "  s.stuck_low, " + HexSql("s.stuck_low", "d.digits") + " AS stuck_low_text,"
        "  s.complex_bits, " + HexSql("s.complex_bits", "d.digits") + " AS complex_bits_text,"
        "  s.bytes_short, s.fifo_measured, s.fifo_expected, s.lock_up, s.first_position,"
        "  s.first_expected, " + HexSql("s.first_expected", "d.digits") + " AS first_expected_text,"
        "  s.first_received, " + HexSql("s.first_received", "d.digits") + " AS first_received_text"
        " FROM brenlo.sections s JOIN brenlo.runs r ON r.id = s.run_id,"
        // The slow DIO's words have 32 lines, the stream's 16 (SectionWordDigits).
        "  LATERAL (SELECT CASE WHEN s.kind = 'slow-dio' THEN 8 ELSE 4 END AS digits) d"
        " WHERE s.verdict = 'FAIL'",

        "COMMENT ON VIEW brenlo.boards IS 'One row per board tested: a serial, or a run without one "
        "as a board of its own. Aborted runs judge no board. Its station and day are those of its "
        "first judged run.'",
        "COMMENT ON COLUMN brenlo.boards.serial IS 'The board''s serial; NULL for a run without one.'",
        "COMMENT ON COLUMN brenlo.boards.station IS 'Station of the board''s first judged run.'",
        "COMMENT ON COLUMN brenlo.boards.day IS 'UTC date of the board''s first judged run.'",
        "COMMENT ON COLUMN brenlo.boards.first_run_id IS 'The first judged run (brenlo.runs.id).'",
        "COMMENT ON COLUMN brenlo.boards.first_passed IS 'The first judged run passed.'",
        "COMMENT ON COLUMN brenlo.boards.last_run_id IS 'The last judged run (brenlo.runs.id).'",
        "COMMENT ON COLUMN brenlo.boards.final_passed IS 'The last judged run passed.'",

        "COMMENT ON VIEW brenlo.yield_by_station_day IS 'Runs and yield per station and UTC day, "
        "as the program''s --central --history shows them. A board counts in the row of its "
        "first judged run.'",
        "COMMENT ON COLUMN brenlo.yield_by_station_day.station IS 'The station.'",
        "COMMENT ON COLUMN brenlo.yield_by_station_day.day IS 'The UTC date the runs started.'",
        "COMMENT ON COLUMN brenlo.yield_by_station_day.runs IS 'Runs started.'",
        "COMMENT ON COLUMN brenlo.yield_by_station_day.passes IS 'Runs that passed.'",
        "COMMENT ON COLUMN brenlo.yield_by_station_day.failures IS 'Runs that failed.'",
        "COMMENT ON COLUMN brenlo.yield_by_station_day.aborted IS 'Runs aborted (they judge no "
        "board).'",
        "COMMENT ON COLUMN brenlo.yield_by_station_day.boards IS 'Boards whose first judged run is "
        "in this row.'",
        "COMMENT ON COLUMN brenlo.yield_by_station_day.first_pass IS 'Of those, boards that passed "
        "their first judged run.'",
        "COMMENT ON COLUMN brenlo.yield_by_station_day.final_pass IS 'Of those, boards whose last "
        "judged run (anywhere, any day) passed.'",
        "COMMENT ON COLUMN brenlo.yield_by_station_day.first_pass_yield IS 'first_pass / boards "
        "in percent; NULL when no board.'",
        "COMMENT ON COLUMN brenlo.yield_by_station_day.final_yield IS 'final_pass / boards in "
        "percent; NULL when no board.'",

        "COMMENT ON VIEW brenlo.first_pass_yield IS 'Runs and yield per station over all days. "
        "Each board counts at one station only, so sum(first_pass) / sum(boards) over the rows is "
        "the factory''s first-pass yield.'",
        "COMMENT ON COLUMN brenlo.first_pass_yield.station IS 'The station.'",
        "COMMENT ON COLUMN brenlo.first_pass_yield.runs IS 'Runs started.'",
        "COMMENT ON COLUMN brenlo.first_pass_yield.passes IS 'Runs that passed.'",
        "COMMENT ON COLUMN brenlo.first_pass_yield.failures IS 'Runs that failed.'",
        "COMMENT ON COLUMN brenlo.first_pass_yield.aborted IS 'Runs aborted (they judge no board).'",
        "COMMENT ON COLUMN brenlo.first_pass_yield.boards IS 'Boards whose first judged run was at "
        "this station.'",
        "COMMENT ON COLUMN brenlo.first_pass_yield.first_pass IS 'Of those, boards that passed "
        "their first judged run.'",
        "COMMENT ON COLUMN brenlo.first_pass_yield.final_pass IS 'Of those, boards whose last "
        "judged run (at any station) passed.'",
        "COMMENT ON COLUMN brenlo.first_pass_yield.first_pass_yield IS 'first_pass / boards in "
        "percent; NULL when no board.'",
        "COMMENT ON COLUMN brenlo.first_pass_yield.final_yield IS 'final_pass / boards in percent; "
        "NULL when no board.'",

        "COMMENT ON VIEW brenlo.failures_by_section IS 'Failed test sections by name, most "
        "frequent first: the Fast DIO summary (kind summary) and aborted runs are left out, as in "
        "the program''s history.'",
        "COMMENT ON COLUMN brenlo.failures_by_section.section IS 'Section name.'",
        "COMMENT ON COLUMN brenlo.failures_by_section.kind IS 'The section''s kind "
        "(brenlo.sections.kind).'",
        "COMMENT ON COLUMN brenlo.failures_by_section.failures IS 'Times the section failed.'",
        "COMMENT ON COLUMN brenlo.failures_by_section.share IS 'Its share of all failed test "
        "sections, in percent.'",

        "COMMENT ON VIEW brenlo.failed_sections IS 'Every failed section with its run, product IDs "
        "and masks also as text as the program shows them (0x800C).'",
        "COMMENT ON COLUMN brenlo.failed_sections.run_id IS 'The run (brenlo.runs.id).'",
        "COMMENT ON COLUMN brenlo.failed_sections.station IS 'The station.'",
        "COMMENT ON COLUMN brenlo.failed_sections.serial IS 'The board''s serial; NULL when not "
        "known.'",
        "COMMENT ON COLUMN brenlo.failed_sections.start_time IS 'When the run started.'",
        "COMMENT ON COLUMN brenlo.failed_sections.day IS 'The UTC date the run started.'",
        "COMMENT ON COLUMN brenlo.failed_sections.run_verdict IS 'The run''s verdict: FAIL, or "
        "ABORTED.'",
        "COMMENT ON COLUMN brenlo.failed_sections.uut_pid IS 'Product ID of the board under test.'",
        "COMMENT ON COLUMN brenlo.failed_sections.uut_pid_text IS 'The same as text, 0x800C.'",
        "COMMENT ON COLUMN brenlo.failed_sections.reference_pid IS 'Product ID of the reference "
        "board.'",
        "COMMENT ON COLUMN brenlo.failed_sections.reference_pid_text IS 'The same as text, "
        "0x800F.'",
        "COMMENT ON COLUMN brenlo.failed_sections.reference_board IS 'The reference board as the "
        "station names it.'",
        "COMMENT ON COLUMN brenlo.failed_sections.position IS 'Position of the section in its "
        "run.'",
        "COMMENT ON COLUMN brenlo.failed_sections.section IS 'Section name.'",
        "COMMENT ON COLUMN brenlo.failed_sections.kind IS 'The section''s kind "
        "(brenlo.sections.kind).'",
        "COMMENT ON COLUMN brenlo.failed_sections.mismatches IS 'Mismatching words or steps.'",
        "COMMENT ON COLUMN brenlo.failed_sections.stuck_high IS 'Lines that may be stuck high, a "
        "bit mask.'",
        "COMMENT ON COLUMN brenlo.failed_sections.stuck_high_text IS 'The same as hex text (8 "
        "digits for the slow DIO''s 32 lines, 4 otherwise).'",
        "COMMENT ON COLUMN brenlo.failed_sections.stuck_low IS 'Lines that may be stuck low, a bit "
        "mask.'",
        "COMMENT ON COLUMN brenlo.failed_sections.stuck_low_text IS 'The same as hex text.'",
        "COMMENT ON COLUMN brenlo.failed_sections.complex_bits IS 'Lines that went wrong both "
        "ways, a bit mask.'",
        "COMMENT ON COLUMN brenlo.failed_sections.complex_bits_text IS 'The same as hex text.'",
        "COMMENT ON COLUMN brenlo.failed_sections.bytes_short IS 'Fast test: bytes requested but "
        "not moved.'",
        "COMMENT ON COLUMN brenlo.failed_sections.fifo_measured IS 'FIFO sizes: bytes measured.'",
        "COMMENT ON COLUMN brenlo.failed_sections.fifo_expected IS 'FIFO sizes: bytes expected.'",
        "COMMENT ON COLUMN brenlo.failed_sections.lock_up IS 'Fast test: a worker locked up.'",
        "COMMENT ON COLUMN brenlo.failed_sections.first_position IS 'First wrong word: position "
        "or step.'",
        "COMMENT ON COLUMN brenlo.failed_sections.first_expected IS 'First wrong word: expected.'",
        "COMMENT ON COLUMN brenlo.failed_sections.first_expected_text IS 'The same as hex text.'",
        "COMMENT ON COLUMN brenlo.failed_sections.first_received IS 'First wrong word: received.'",
        "COMMENT ON COLUMN brenlo.failed_sections.first_received_text IS 'The same as hex text.'",
    };
    // The step list wants plain pointers, so this second static holds one for each string above.
    // It is declared after statements and therefore built after it, and both live until the
    // program ends, which keeps the pointers good. The strings must not be changed afterwards, as
    // that could move their characters to other memory.
    static const std::vector<const char*> texts = [] {
        std::vector<const char*> out;
        // Taken by reference on purpose: a loop by value would collect pointers into a copy that
        // dies at the end of each round.
        for (const std::string& s : statements)
            out.push_back(s.c_str());
        return out;
    }();
    // The caller gets a reference to the static, so repeated calls give the same pointers and
    // build nothing again. Step 3 copies this vector of pointers but not the text, and
    // PartitionedSchema reads the same text for step 5. A change to a view here therefore changes
    // both steps.
    return texts;
}

// brenlo.store_run for the partitioned tables: the sections and measurements carry their run's
// start. A uid is stored once across every month: it is looked up, and stored, under a lock of
// its own, so that the same run sent twice at once (or with another start) lands once.
const char* const StoreRunFunction = R"sql(
CREATE OR REPLACE FUNCTION brenlo.store_run(station text, run json) RETURNS boolean
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  stamped text := brenlo.granted_station(station);
  run_uid uuid := (run->>'uid')::uuid;
  new_id bigint;
  started timestamptz;
  holder text;
BEGIN
  IF stamped IS NULL THEN
    stamped := run->>'station';
  END IF;
  PERFORM pg_catalog.pg_advisory_xact_lock(4242, pg_catalog.hashtext(run_uid::text));
  SELECT x.station INTO holder FROM brenlo.runs x WHERE x.uid = run_uid LIMIT 1;
  IF FOUND THEN
    IF holder IS DISTINCT FROM stamped THEN
      RAISE EXCEPTION USING ERRCODE = 'unique_violation',
        MESSAGE = pg_catalog.format('run %s is stored already under another station', run_uid);
    END IF;
    RETURN false;
  END IF;
  INSERT INTO brenlo.runs (uid, station, operator, host, time_zone, utc_offset_s, serial,
    tool_version, start_time, end_time, reference_index, reference_pid, uut_index, uut_pid,
    clock_hz, check_dio_config, check_slow_dio, check_fifo_size, single_test, run_order,
    plan_locked, plan_name, plan_digest, reference_board, reference_board_runs, verdict, reason,
    result_log, detail_log, received_at)
  SELECT r.uid, stamped, r.operator, r.host, r.time_zone, r.utc_offset_s, r.serial,
    r.tool_version, r.start_time, r.end_time, r.reference_index, r.reference_pid, r.uut_index,
    r.uut_pid, r.clock_hz, r.check_dio_config, r.check_slow_dio, r.check_fifo_size,
    r.single_test, r.run_order, r.plan_locked, r.plan_name, r.plan_digest, r.reference_board,
    r.reference_board_runs, r.verdict, r.reason, (run->>'result_log')::json,
    (run->>'detail_log')::json, pg_catalog.now()
    FROM pg_catalog.json_populate_record(NULL::brenlo.runs, run) r
  ON CONFLICT (uid, start_time) DO NOTHING
  RETURNING id, start_time INTO new_id, started;
  IF new_id IS NULL THEN
    RETURN false;
  END IF;
  INSERT INTO brenlo.sections (run_id, run_start, position, name, verdict, start_time, end_time,
    clock_hz, mismatches, stuck_high, stuck_low, complex_bits, bytes_short, fifo_measured,
    fifo_expected, notice_given, lock_up, first_position, first_expected, first_received)
  SELECT new_id, started, s.n - 1, p.name, p.verdict, p.start_time, p.end_time, p.clock_hz,
    p.mismatches, p.stuck_high, p.stuck_low, p.complex_bits, p.bytes_short, p.fifo_measured,
    p.fifo_expected, p.notice_given, p.lock_up, p.first_position, p.first_expected,
    p.first_received
    FROM pg_catalog.json_array_elements(run->'sections') WITH ORDINALITY s(v, n),
         pg_catalog.json_populate_record(NULL::brenlo.sections, s.v) p;
  INSERT INTO brenlo.measurements (run_id, run_start, section_position, position, name, value,
    unit, low, high, outcome)
  SELECT new_id, started, s.n - 1, m.n - 1, p.name, p.value, p.unit, p.low, p.high, p.outcome
    FROM pg_catalog.json_array_elements(run->'sections') WITH ORDINALITY s(v, n),
         pg_catalog.json_array_elements(s.v->'measurements') WITH ORDINALITY m(v, n),
         pg_catalog.json_populate_record(NULL::brenlo.measurements, m.v) p;
  RETURN true;
END $$)sql";

// The month partitions of runs, sections and measurements, made by --central-migrate and by
// --central-partitions (or a DBA's monthly job: SELECT brenlo.make_partitions(...)), and the
// detaching of a whole month for the archive.
const char* const MakePartitionsFunction = R"sql(
CREATE FUNCTION brenlo.make_partitions(first_month date, last_month date) RETURNS integer
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  month date := date_trunc('month', first_month)::date;
  month_start timestamptz;
  month_end timestamptz;
  suffix text;
  parent text;
  columns text;
  made integer := 0;
BEGIN
  -- One job at a time, and never beside a migration.
  PERFORM pg_advisory_xact_lock(4242017021);
  WHILE month <= last_month LOOP
    suffix := to_char(month, 'YYYY_MM');
    month_start := month::timestamp AT TIME ZONE 'UTC';
    month_end := (month + interval '1 month')::timestamp AT TIME ZONE 'UTC';
    IF to_regclass('brenlo.runs_' || suffix) IS NULL THEN
      -- Runs of this month stored while it had no partition wait in the default partitions;
      -- they move into the new one, with their ids, sections and measurements.
      CREATE TEMP TABLE moved_runs ON COMMIT DROP AS
        SELECT * FROM brenlo.runs_default WHERE start_time >= month_start AND start_time < month_end;
      CREATE TEMP TABLE moved_sections ON COMMIT DROP AS
        SELECT * FROM brenlo.sections_default WHERE run_start >= month_start AND run_start < month_end;
      CREATE TEMP TABLE moved_measurements ON COMMIT DROP AS
        SELECT * FROM brenlo.measurements_default WHERE run_start >= month_start AND run_start < month_end;
      DELETE FROM brenlo.runs_default WHERE start_time >= month_start AND start_time < month_end;
      FOREACH parent IN ARRAY ARRAY['runs', 'sections', 'measurements'] LOOP
        EXECUTE format('CREATE TABLE brenlo.%I PARTITION OF brenlo.%I FOR VALUES FROM (%L) TO (%L)',
                       parent || '_' || suffix, parent, month_start, month_end);
        EXECUTE format('COMMENT ON TABLE brenlo.%I IS %L', parent || '_' || suffix,
                       format('The %s of %s (UTC): a partition of brenlo.%s.', parent,
                              to_char(month, 'YYYY-MM'), parent));
        FOR columns IN
          SELECT format('COMMENT ON COLUMN brenlo.%I.%I IS %L', parent || '_' || suffix,
                        a.attname, col_description(a.attrelid, a.attnum))
            FROM pg_attribute a
           WHERE a.attrelid = ('brenlo.' || parent)::regclass AND a.attnum > 0
             AND NOT a.attisdropped AND col_description(a.attrelid, a.attnum) IS NOT NULL
        LOOP
          EXECUTE columns;
        END LOOP;
      END LOOP;
      INSERT INTO brenlo.runs OVERRIDING SYSTEM VALUE SELECT * FROM moved_runs;
      SELECT string_agg(quote_ident(a.attname), ', ' ORDER BY a.attnum) INTO columns
        FROM pg_attribute a
       WHERE a.attrelid = 'brenlo.sections'::regclass AND a.attnum > 0 AND NOT a.attisdropped
         AND a.attgenerated = '';
      EXECUTE format('INSERT INTO brenlo.sections (%s) SELECT %s FROM moved_sections',
                     columns, columns);
      INSERT INTO brenlo.measurements SELECT * FROM moved_measurements;
      DROP TABLE moved_runs, moved_sections, moved_measurements;
      made := made + 1;
    END IF;
    month := (month + interval '1 month')::date;
  END LOOP;
  RETURN made;
END $$)sql";

// Moves one month out of the live tables into brenlo_archive and returns the names of the three
// tables there. The date may be any day of the month, since only its year and month go into the
// suffix. A month without a runs partition raises undefined_table before anything is changed. A
// later failure undoes the earlier moves, as they share the caller's transaction. The lock number
// is MigrationLockKey written out, because a raw literal can't use the constant: the two must stay
// equal, here and in make_partitions, or this could run beside a migration.
const char* const DetachMonthFunction = R"sql(
CREATE FUNCTION brenlo.detach_month(month date) RETURNS text
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  suffix text := to_char(month, 'YYYY_MM');
  parent text;
  foreign_key name;
BEGIN
  PERFORM pg_advisory_xact_lock(4242017021);
  IF to_regclass('brenlo.runs_' || suffix) IS NULL THEN
    RAISE EXCEPTION USING ERRCODE = 'undefined_table',
      MESSAGE = format('brenlo.runs has no partition for %s', to_char(month, 'YYYY-MM'));
  END IF;
  CREATE SCHEMA IF NOT EXISTS brenlo_archive;
  -- Measurements first, runs last: a month's rows leave only once nothing live points at them.
  FOREACH parent IN ARRAY ARRAY['measurements', 'sections', 'runs'] LOOP
    EXECUTE format('ALTER TABLE brenlo.%I DETACH PARTITION brenlo.%I', parent,
                   parent || '_' || suffix);
    -- A detached table keeps its own copy of the keys into the live tables; the month leaves
    -- whole, so they go with it.
    FOR foreign_key IN
      SELECT conname FROM pg_constraint
       WHERE conrelid = ('brenlo.' || parent || '_' || suffix)::regclass AND contype = 'f'
         AND conparentid = 0
    LOOP
      EXECUTE format('ALTER TABLE brenlo.%I DROP CONSTRAINT %I', parent || '_' || suffix,
                     foreign_key);
    END LOOP;
    EXECUTE format('ALTER TABLE brenlo.%I SET SCHEMA brenlo_archive', parent || '_' || suffix);
  END LOOP;
  RETURN format('brenlo_archive.runs_%s, brenlo_archive.sections_%s, brenlo_archive.measurements_%s',
                suffix, suffix, suffix);
END $$)sql";

// Schema 5: runs, sections and measurements partitioned by the run's start, a month a partition,
// so that a month's yield reads one partition and old months leave whole. The tables are made
// anew beside the old ones and filled from them with every id kept; the views are pointed at the
// new tables; the old ones go. All in the migration's one transaction.
const std::vector<const char*>& PartitionedSchema()
{
    // The order of the phases carries the upgrade. The old tables are renamed first to free their
    // names, and the existing views go on reading them, since PostgreSQL binds a view to the table
    // and not to its name. The functions are installed before the SELECTs that call them. The
    // month partitions exist before the copy, so each row goes straight into its month. Keys and
    // indexes follow the copy, and the old tables go last, because the copy of sections and
    // measurements still joins runs_v4 to learn each run's start.
    static const std::vector<std::string> statements = [] {
        // The copied runs keep their ids, which an identity column GENERATED ALWAYS accepts only
        // with OVERRIDING SYSTEM VALUE. Such an insert does not advance the new sequence, hence
        // the setval: with 41 as the highest old id it sets 42 with false, so the next run gets
        // 42; with no runs it sets 1. The generated column kind is left out of the copy, as
        // PostgreSQL computes it and refuses a value for it. The second call of make_partitions
        // covers the current month and three more, for example January to April, skipping those
        // the first call made.
        std::vector<std::string> out = {
            "ALTER TABLE brenlo.measurements RENAME TO measurements_v4",
            "ALTER TABLE brenlo.sections RENAME TO sections_v4",
            "ALTER TABLE brenlo.runs RENAME TO runs_v4",
            "ALTER SEQUENCE brenlo.runs_id_seq RENAME TO runs_v4_id_seq",
            // Index (and so key) names are the schema's: the old ones step aside.
            R"sql(DO $$ DECLARE old name; BEGIN
  FOR old IN SELECT c.relname FROM pg_catalog.pg_index x
               JOIN pg_catalog.pg_class c ON c.oid = x.indexrelid
              WHERE x.indrelid IN ('brenlo.runs_v4'::regclass, 'brenlo.sections_v4'::regclass,
                                   'brenlo.measurements_v4'::regclass)
  LOOP
    EXECUTE pg_catalog.format('ALTER INDEX brenlo.%I RENAME TO %I', old, old || '_v4');
  END LOOP;
END $$)sql",
            // The keys come after the copy: built once instead of row by row.
            "CREATE TABLE brenlo.runs ("
            " id bigint GENERATED ALWAYS AS IDENTITY,"
            " uid uuid NOT NULL,"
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
            " received_at timestamptz NOT NULL DEFAULT now(),"
            " plan_locked boolean NOT NULL DEFAULT false,"
            " plan_name text,"
            " plan_digest text,"
            " reference_board text,"
            " reference_board_runs bigint)"
            " PARTITION BY RANGE (start_time)",
            "CREATE TABLE brenlo.sections ("
            " run_id bigint NOT NULL,"
            " run_start timestamptz NOT NULL,"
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
            " kind text NOT NULL GENERATED ALWAYS AS ("
            "CASE WHEN name = 'Fast DIO' THEN 'summary'"
            " WHEN name LIKE 'Test %' THEN 'fast-test'"
            " WHEN name IN ('Write ABC, Read D', 'Write D, Read ABC') THEN 'slow-dio'"
            " WHEN name = 'Basic Config' THEN 'basic-config'"
            " WHEN name = 'FIFO sizes' THEN 'fifo-size'"
            " ELSE 'other' END) STORED)"
            " PARTITION BY RANGE (run_start)",
            "CREATE TABLE brenlo.measurements ("
            " run_id bigint NOT NULL,"
            " run_start timestamptz NOT NULL,"
            " section_position smallint NOT NULL,"
            " position smallint NOT NULL,"
            " name text NOT NULL,"
            " value double precision NOT NULL,"
            " unit text NOT NULL,"
            " low double precision,"
            " high double precision,"
            " outcome text NOT NULL CHECK (outcome IN ('PASS', 'FAIL', 'INFO')))"
            " PARTITION BY RANGE (run_start)",
            // Owner, readers and comments as the old tables had them.
            R"sql(DO $$ DECLARE t text; c record; BEGIN
  FOREACH t IN ARRAY ARRAY['runs', 'sections', 'measurements'] LOOP
    EXECUTE pg_catalog.format('ALTER TABLE brenlo.%I OWNER TO %I', t,
      (SELECT r.rolname FROM pg_catalog.pg_class k JOIN pg_catalog.pg_roles r ON r.oid = k.relowner
        WHERE k.oid = ('brenlo.' || t || '_v4')::regclass));
    EXECUTE pg_catalog.format('COMMENT ON TABLE brenlo.%I IS %L', t,
      pg_catalog.obj_description(('brenlo.' || t || '_v4')::regclass, 'pg_class'));
    FOR c IN SELECT a.attname, pg_catalog.col_description(a.attrelid, a.attnum) AS text
               FROM pg_catalog.pg_attribute a
              WHERE a.attrelid = ('brenlo.' || t || '_v4')::regclass AND a.attnum > 0
                AND NOT a.attisdropped
    LOOP
      EXECUTE pg_catalog.format('COMMENT ON COLUMN brenlo.%I.%I IS %L', t, c.attname, c.text);
    END LOOP;
    IF EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'brenlo_reader') THEN
      EXECUTE pg_catalog.format('GRANT SELECT ON brenlo.%I TO brenlo_reader', t);
    END IF;
  END LOOP;
END $$)sql",
            "COMMENT ON COLUMN brenlo.sections.run_start IS 'The run''s start "
            "(brenlo.runs.start_time), by which sections are partitioned with their runs.'",
            "COMMENT ON COLUMN brenlo.measurements.run_start IS 'The run''s start "
            "(brenlo.runs.start_time), by which measurements are partitioned with their runs.'",
            "COMMENT ON TABLE brenlo.runs IS 'One row per test run of a board, as the station "
            "recorded it. Times are timestamptz (UTC instants); what the record does not know is "
            "NULL. Partitioned by month of start_time (runs_YYYY_MM; runs_default holds the runs of "
            "months without a partition until --central-partitions makes it).'",
            "CREATE TABLE brenlo.runs_default PARTITION OF brenlo.runs DEFAULT",
            "CREATE TABLE brenlo.sections_default PARTITION OF brenlo.sections DEFAULT",
            "CREATE TABLE brenlo.measurements_default PARTITION OF brenlo.measurements DEFAULT",
            // A partition's columns read as its table's.
            R"sql(DO $$ DECLARE t text; c record; BEGIN
  FOREACH t IN ARRAY ARRAY['runs', 'sections', 'measurements'] LOOP
    FOR c IN SELECT a.attname, pg_catalog.col_description(a.attrelid, a.attnum) AS text
               FROM pg_catalog.pg_attribute a
              WHERE a.attrelid = ('brenlo.' || t)::regclass AND a.attnum > 0
                AND NOT a.attisdropped
    LOOP
      EXECUTE pg_catalog.format('COMMENT ON COLUMN brenlo.%I.%I IS %L', t || '_default',
                                c.attname, c.text);
    END LOOP;
  END LOOP;
END $$)sql",
            "COMMENT ON TABLE brenlo.runs_default IS 'Runs of months that have no partition yet; "
            "--central-partitions moves them into their month.'",
            "COMMENT ON TABLE brenlo.sections_default IS 'Sections of the runs in "
            "brenlo.runs_default.'",
            "COMMENT ON TABLE brenlo.measurements_default IS 'Measurements of the runs in "
            "brenlo.runs_default.'",
            MakePartitionsFunction,
            DetachMonthFunction,
            "REVOKE ALL ON FUNCTION brenlo.make_partitions(date, date) FROM PUBLIC",
            "REVOKE ALL ON FUNCTION brenlo.detach_month(date) FROM PUBLIC",
            "COMMENT ON FUNCTION brenlo.make_partitions(date, date) IS 'Makes the month "
            "partitions of runs, sections and measurements from the first month to the last that "
            "have none, moving their runs out of the default partitions; returns how many months "
            "it made. The owner runs it (--central-partitions) ahead of each month.'",
            "COMMENT ON FUNCTION brenlo.detach_month(date) IS 'Detaches the month''s partitions "
            "of measurements, sections and runs whole into the schema brenlo_archive, to be "
            "archived (pg_dump) and dropped.'",
            // A partition for each month that holds runs (a station's clock may have been far
            // off), then the current month and those ahead.
            "SELECT brenlo.make_partitions(m, m) FROM (SELECT DISTINCT"
            " date_trunc('month', start_time AT TIME ZONE 'UTC')::date AS m FROM brenlo.runs_v4) x",
            "SELECT brenlo.make_partitions((now() AT TIME ZONE 'UTC')::date,"
            " ((now() AT TIME ZONE 'UTC') + interval '3 months')::date)",
            "INSERT INTO brenlo.runs (id, uid, station, operator, host, time_zone, utc_offset_s,"
            " serial, tool_version, start_time, end_time, reference_index, reference_pid,"
            " uut_index, uut_pid, clock_hz, check_dio_config, check_slow_dio, check_fifo_size,"
            " single_test, run_order, verdict, reason, result_log, detail_log, received_at,"
            " plan_locked, plan_name, plan_digest, reference_board, reference_board_runs)"
            " OVERRIDING SYSTEM VALUE"
            " SELECT id, uid, station, operator, host, time_zone, utc_offset_s,"
            " serial, tool_version, start_time, end_time, reference_index, reference_pid,"
            " uut_index, uut_pid, clock_hz, check_dio_config, check_slow_dio, check_fifo_size,"
            " single_test, run_order, verdict, reason, result_log, detail_log, received_at,"
            " plan_locked, plan_name, plan_digest, reference_board, reference_board_runs"
            " FROM brenlo.runs_v4",
            "INSERT INTO brenlo.sections (run_id, run_start, position, name, verdict, start_time,"
            " end_time, clock_hz, mismatches, stuck_high, stuck_low, complex_bits, bytes_short,"
            " fifo_measured, fifo_expected, notice_given, lock_up, first_position,"
            " first_expected, first_received)"
            " SELECT s.run_id, r.start_time, s.position, s.name, s.verdict, s.start_time,"
            " s.end_time, s.clock_hz, s.mismatches, s.stuck_high, s.stuck_low, s.complex_bits,"
            " s.bytes_short, s.fifo_measured, s.fifo_expected, s.notice_given, s.lock_up,"
            " s.first_position, s.first_expected, s.first_received"
            " FROM brenlo.sections_v4 s JOIN brenlo.runs_v4 r ON r.id = s.run_id",
            "INSERT INTO brenlo.measurements (run_id, run_start, section_position, position, name,"
            " value, unit, low, high, outcome)"
            " SELECT m.run_id, r.start_time, m.section_position, m.position, m.name, m.value,"
            " m.unit, m.low, m.high, m.outcome"
            " FROM brenlo.measurements_v4 m JOIN brenlo.runs_v4 r ON r.id = m.run_id",
            // New runs go on numbering where the old table stopped.
            "SELECT setval(pg_get_serial_sequence('brenlo.runs', 'id'),"
            " coalesce((SELECT max(id) FROM brenlo.runs_v4), 0) + 1, false)",
            // A partitioned table's keys hold its partition key: a uid is unique with its start,
            // which a run sent again carries unchanged; brenlo.store_run keeps a uid once across
            // months itself.
            "ALTER TABLE brenlo.runs ADD PRIMARY KEY (id, start_time),"
            " ADD UNIQUE (uid, start_time)",
            "ALTER TABLE brenlo.sections ADD PRIMARY KEY (run_id, position, run_start)",
            "ALTER TABLE brenlo.measurements"
            " ADD PRIMARY KEY (run_id, section_position, position, run_start)",
            "ALTER TABLE brenlo.sections ADD FOREIGN KEY (run_id, run_start)"
            " REFERENCES brenlo.runs (id, start_time) ON DELETE CASCADE",
            "ALTER TABLE brenlo.measurements ADD FOREIGN KEY (run_id, section_position, run_start)"
            " REFERENCES brenlo.sections (run_id, position, run_start) ON DELETE CASCADE",
            "CREATE INDEX runs_by_start ON brenlo.runs (start_time)",
            "CREATE INDEX runs_by_station ON brenlo.runs (station, start_time)",
            "CREATE INDEX runs_by_serial ON brenlo.runs (serial, start_time)"
            " WHERE serial IS NOT NULL",
            "CREATE INDEX runs_by_reference_board ON brenlo.runs (reference_board, start_time)"
            " WHERE reference_board IS NOT NULL",
            "CREATE INDEX measurements_by_name ON brenlo.measurements (name)",
        };
        // The views, unchanged but for reading the new tables (a section joins its run within
        // the run's partition); their comments and grants stay with them.
        for (const char* statement : ReadableSchema()) {
            // A copy, because the text belongs to ReadableSchema, where step 3 needs it unchanged:
            // a new database runs step 3 against the unpartitioned tables before it comes to step
            // 5.
            std::string text = statement;
            // With a start position of 0, rfind can match only at the very beginning, so this is a
            // test for the prefix. It lets the five views through and drops the ALTER TABLE and
            // the comments, which must not run twice: the column kind is already part of the new
            // sections table. A view written with another opening, such as a second space, would
            // be passed over, stay bound to the old tables and make the DROP below fail.
            if (text.rfind("CREATE VIEW ", 0) != 0)
                continue;
            // The 12 is the length of the prefix just tested, its closing space included.
            // Replacing a view keeps the object itself, and with it the grants, the comments and
            // the views that read it. PostgreSQL allows that only while the view's existing
            // columns keep their names, types and order, so the new tables must give each column
            // the type the old ones gave it.
            text.replace(0, 12, "CREATE OR REPLACE VIEW ");
            // The exact text by which failures_by_section and failed_sections join a section to
            // its run. The other three views don't read sections, so they have no such join and
            // keep their text apart from the opening.
            const std::string join = "ON r.id = s.run_id";
            // Only the first match is replaced, which is enough because each of the two views
            // holds the join once. The added condition completes the pair that the key of runs is
            // now made of, id and start_time, and lets PostgreSQL match the tables along the
            // column both are partitioned by. It changes no result, since a section's run_start is
            // its run's start_time, held so by the foreign key. If the join were reworded in
            // ReadableSchema, find would give npos and the view would be added without the
            // condition, with no error.
            if (const size_t at = text.find(join); at != std::string::npos)
                text.replace(at, join.size(), "ON r.id = s.run_id AND r.start_time = s.run_start");
            // Appended behind the tables, copies and indexes listed above, so that by the time a
            // view is replaced, the table names in its text mean the new tables.
            out.push_back(text);
        }
        // This has to follow the views: the DROP has no CASCADE, so PostgreSQL refuses it while a
        // view still reads one of the old tables. The same holds for a view someone else has made
        // on them; it stops the whole upgrade, which is then rolled back. Naming the three tables
        // in one statement settles the foreign keys between them, and the renamed sequence goes
        // with the id column that owns it.
        out.push_back("DROP TABLE brenlo.measurements_v4, brenlo.sections_v4, brenlo.runs_v4");
        // The version of step 4 relies on ON CONFLICT (uid), which needs a unique key on uid
        // alone, and the partitioned runs table has only (uid, start_time). This one looks the uid
        // up first: a run stored with a start in March and sent again with one in April would pass
        // that key, but is found by its uid and answered with false. CREATE OR REPLACE with the
        // same arguments and result keeps the rights given in step 4, so no REVOKE or GRANT is
        // repeated here.
        out.push_back(StoreRunFunction);
        return out;
    }();
    // The pointers are taken only now that the list is complete. While a vector of strings grows,
    // it may move its elements, and the characters of a short string move with it, so a pointer
    // taken inside the builder above could be left dangling.
    static const std::vector<const char*> texts = [] {
        std::vector<const char*> out;
        // By reference, as in ReadableSchema, so that the pointer leads into the static string and
        // not into a copy.
        for (const std::string& s : statements)
            out.push_back(s.c_str());
        return out;
    }();
    // A reference to the static: the text is put together once, at the first call, and that call
    // also builds ReadableSchema's list if nothing has needed it before.
    return texts;
}

// Each entry takes a database from the version before it to its own. Entries are never edited
// once released.
const std::vector<TCentralMigration>& CentralMigrations()
{
    // The steps must stand in ascending order, because MigrateCentralDatabase walks the list once
    // from front to back. Step 1 inserts the one row of schema_version itself, as the number is
    // later written by an UPDATE, which on an empty table would succeed and record nothing. A
    // database at version 3 runs 4, 5 and 6; an empty one runs all six, so each step has to work
    // on exactly what the one before it leaves. A step added at the end needs CentralSchemaVersion
    // raised with it, or the next migration refuses the database as too new.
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
        {3, ReadableSchema()},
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
        {5, PartitionedSchema()},
        // The history's and report's figures read only indexes: a month of runs is a range of
        // the first (its columns of the yield tables, no heap), the failed sections of a run or
        // of a range a few entries of the second. On the partitioned tables each is made on
        // every partition, those made later included.
        {6,
         {"CREATE INDEX runs_for_yield ON brenlo.runs (start_time)"
          " INCLUDE (id, station, serial, verdict, reference_board)",
          // The index above serves every read by start as well: one index less for each
          // station's insert to keep.
          "DROP INDEX brenlo.runs_by_start",
          "CREATE INDEX sections_failed ON brenlo.sections (run_id, position)"
          " INCLUDE (name, run_start) WHERE verdict = 'FAIL'"}},
    };
    // The list is built at the first call, together with the texts of steps 3 and 5, and is the
    // same object on later calls.
    return migrations;
}

// Runs one statement that takes no parameters and drops whatever rows it returns, which is why it
// also serves for the SELECTs that are run for their effect, such as setval and make_partitions.
// Error is written only on failure and must not be null then. On success it keeps its old content,
// so callers go by the returned bool and not by whether the text is empty.
bool Exec(QSqlDatabase& Db, const QString& Sql, QString* Error)
{
    // Bound to the caller's connection: BEGIN, the steps and COMMIT arrive through separate calls,
    // and they form one transaction only because they all use the same session.
    QSqlQuery query(Db);
    if (query.exec(Sql))
        return true;
    *Error = query.lastError().text();
    // Nothing is rolled back here. Inside a transaction PostgreSQL now refuses further statements
    // until a ROLLBACK, which is left to the caller.
    return false;
}
}  // namespace

// Gives the schema version of the database: 0 when it has no brenlo.schema_version table, and -1
// with Error when a query fails. It only reads, and takes no lock or transaction of its own, so
// the number can be out of date as soon as it is returned. MigrateCentralDatabase calls it under
// the migration lock for that reason. Callers must test for a negative result before they compare
// versions, as -1 is also below every step's number.
int CentralSchemaOf(QSqlDatabase& Db, QString* Error)
{
    QSqlQuery query(Db);
    // to_regclass answers NULL for a table that doesn't exist, where selecting from it would raise
    // an error. That matters inside the migration's transaction: an error there would abort it,
    // and no new database could be set up. The query always yields one row, true or false, so a
    // missing row is treated as a failure like a failed exec.
    if (!query.exec(QStringLiteral("SELECT to_regclass('brenlo.schema_version') IS NOT NULL")) ||
        !query.next()) {
        *Error = query.lastError().text();
        // -1 and not 0, since 0 would tell the migration to start building a schema in a database
        // whose state it could not read.
        return -1;
    }
    // Without the table there is nothing to select a version from, and the query below would fail.
    // The 0 makes step 1 the first one due.
    if (!query.value(0).toBool())
        return 0;
    // The same query object is used again, which discards the first result. An aggregate without
    // GROUP BY returns exactly one row even from an empty table, so a failing next is an error
    // here as well.
    if (!query.exec(QStringLiteral("SELECT max(version) FROM brenlo.schema_version")) ||
        !query.next()) {
        *Error = query.lastError().text();
        // Again the failure value, with the server's message in Error: the table is there, but its
        // version is not known.
        return -1;
    }
    // For an empty table max gives NULL, which toInt turns into 0. In a migrated database the
    // table has its one row from step 1.
    return query.value(0).toInt();
}

// Brings the database up to UpTo, or as far as the list goes, in one transaction, so that it ends
// either at the new version or exactly as it was. On success Version receives the version now in
// force, also when no step was due; on failure it is left alone and Error says why. Db must be
// open and have no transaction running: BEGIN inside one only draws a warning from PostgreSQL, and
// the COMMIT or ROLLBACK here would then end the caller's work too. An UpTo below the stored
// version takes nothing back.
bool MigrateCentralDatabase(QSqlDatabase& Db, int* Version, QString* Error, int UpTo)
{
    // If this fails, no transaction was opened, so the function may leave without the ROLLBACK
    // that the later failures go through.
    if (!Exec(Db, QStringLiteral("BEGIN"), Error))
        return false;
    // Held until the transaction ends: a second migration waits here and then finds the
    // work done. PostgreSQL's DDL is transactional, so a failure leaves nothing half made.
    bool ok = Exec(Db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)")
                           .arg(QLatin1String(MigrationLockKey)),
                   Error);
    // Upgrading a large store copies every run (schema 5): the work has no statement bound,
    // only the waits for other sessions' locks keep theirs.
    ok = ok && Exec(Db, QStringLiteral("SET LOCAL statement_timeout = 0"), Error);
    // Read only after the lock is held. Two migrations started together on an empty database would
    // otherwise both see 0, and the second would fail at CREATE SCHEMA after its wait. This way,
    // under PostgreSQL's default isolation, the second sees what the first committed and finds no
    // step due. The query is skipped once something has failed: the aborted transaction would
    // refuse it, and that complaint would replace the real message in Error.
    int version = ok ? CentralSchemaOf(Db, Error) : -1;
    // Turns the -1 of a failed read into a failure. Otherwise it would count as lower than step 1,
    // and the loop would start creating the schema. Error has been filled by CentralSchemaOf
    // already.
    ok = ok && version >= 0;
    // A database above CentralSchemaVersion has no step due, so without this test the function
    // would report success for a schema that this program doesn't know. If it stood at 7 and the
    // constant were 6, the caller would get the message naming both numbers. An equal version
    // passes, and so does a lower one. UpTo plays no part in this test.
    if (ok && version > CentralSchemaVersion) {
        *Error = QStringLiteral("the central database has schema %1, written by a newer tool; "
                                "this tool knows schema %2")
                     .arg(version)
                     .arg(CentralSchemaVersion);
        // Clearing ok makes the loop below skip every step and leads to the ROLLBACK, which ends
        // the transaction and gives the lock back.
        ok = false;
    }
    // The walk relies on the ascending order of the list. There is no early exit: after a failure
    // the remaining steps are visited, but passed over through ok.
    for (const auto& step : CentralMigrations()) {
        // A step is due when it lies above the stored version and not above UpTo. With version 2
        // and UpTo 5, steps 1 and 2 are passed over as done, 3, 4 and 5 run, and 6 is left for a
        // later call. As version moves up with each finished step, a step placed behind one with a
        // higher number would be skipped without a message.
        if (!ok || step.Version <= version || step.Version > UpTo)
            continue;
        // After the first failure the rest of the step is not sent. PostgreSQL would answer each
        // further statement with a notice that the transaction is aborted, and that would
        // overwrite the message that tells the cause. The text is read as Latin-1, one byte for
        // one character, so the statements should stay plain ASCII: an accented letter saved as
        // UTF-8 would reach the database as two characters. It doesn't pass through arg, so the
        // percent signs in LIKE and format stay as they are.
        for (const char* statement : step.Statements)
            if (ok)
                ok = Exec(Db, QString::fromLatin1(statement), Error);
        // There is no WHERE, because the table has a single row; for a new database step 1 has
        // just inserted it. The number is written in the same transaction as the step's changes,
        // so no other session can see the new tables with the old version, or the reverse.
        if (ok)
            ok = Exec(Db, QStringLiteral("UPDATE brenlo.schema_version SET version = %1")
                              .arg(step.Version),
                      Error);
        // Follows the row just written, so that after the loop it holds the last step applied:
        // from 2 with all steps run it goes through 3, 4 and 5 to 6. When no step was due it still
        // holds the version read at the start.
        if (ok)
            version = step.Version;
    }
    // The test of ok has to come before the COMMIT. PostgreSQL answers a COMMIT in a failed
    // transaction by rolling back without reporting an error, so sending it regardless could look
    // like success. Version is set only once the COMMIT has gone through, since until then the
    // steps can still be lost. A COMMIT that fails, for instance because the connection broke,
    // falls through to the ROLLBACK with its message in Error.
    if (ok && Exec(Db, QStringLiteral("COMMIT"), Error)) {
        *Version = version;
        return true;
    }
    // A string of its own, so that a ROLLBACK that fails too, as it would on a lost connection,
    // can't replace the message that tells why the migration failed.
    QString ignored;
    // Undoes the statements of all steps in this call, including steps that had finished, and
    // releases the advisory lock for a migration that is waiting. It also ends the SET LOCAL and
    // leaves the connection fit for further statements, which an aborted transaction would refuse.
    Exec(Db, QStringLiteral("ROLLBACK"), &ignored);
    return false;
}

// Makes the month partitions from the current UTC month through CentralMonthsAhead months later.
// Made counts the months newly made, and is 0 when all of them were there; Through names the last
// month as YYYY-MM in either case. Both are written only on success. Runs waiting in the default
// partitions are moved for the months made here, so not for past ones. The database needs schema 5
// or later, and a login that may run brenlo.make_partitions, a right step 5 takes from PUBLIC.
bool MakeCentralPartitions(QSqlDatabase& Db, int* Made, QString* Through, QString* Error)
{
    QSqlQuery query(Db);
    // The inner SELECT gives one row, so the function is called once, and that row also supplies
    // the month to report. On 31 January with 3 months ahead, adding the interval gives 30 April,
    // which date_trunc turns into 1 April: January, February, March and April are covered, four
    // months in all. The first date needs no such rounding, as make_partitions does it. The
    // current time is taken in UTC because the partition bounds are; near the turn of a month the
    // local date can still name the other month.
    if (!query.prepare(QStringLiteral(
            "SELECT brenlo.make_partitions(m.first, m.last), to_char(m.last, 'YYYY-MM')"
            " FROM (SELECT (now() AT TIME ZONE 'UTC')::date AS first,"
            " date_trunc('month', (now() AT TIME ZONE 'UTC') + make_interval(months => ?))::date"
            " AS last) m")))
    {
        *Error = query.lastError().text();
        // Nothing has been changed at this point. A database below schema 5 has no make_partitions
        // and fails here or at the exec below, with the server's message in Error.
        return false;
    }
    // Fills the one question mark, the number of months passed to make_interval.
    query.addBindValue(CentralMonthsAhead);
    // The exec does the actual work, since selecting the function is what creates the partitions;
    // next only moves to the one row with the results. The call can take a while: the function
    // waits for the lock that a migration or another partition job holds, and moves the waiting
    // runs of each month it makes.
    if (!query.exec() || !query.next()) {
        *Error = query.lastError().text();
        // If the server refused the statement, it also undid it as a whole, so no month is left
        // with a partition for runs but none for sections or measurements.
        return false;
    }
    *Made = query.value(0).toInt();
    *Through = query.value(1).toString();
    // Without a transaction opened by the caller, the statement has committed by itself by now.
    // Inside one, the new partitions last only if the caller commits, and the advisory lock stays
    // held until then.
    return true;
}
