/*
 * Fills the brenlo tables with made-up station runs, one calendar day at a time, ending today. The
 * plans are first turned into SQL functions and lookup tables in a helper schema, bench_fill;
 * several threads then take days from a shared list and run one script per day, which inserts the
 * runs, their sections and their measurements. Whether a run passes, fails or is a retest follows
 * from its number alone, so the sessions exchange no data and can take the days in any order. The
 * helper schema has to be there before the first day and is dropped after the last.
 */
#include "tests/central/tools/FactoryYear.h"

#include "tests/central/PgCluster.h"

#include <QDate>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// The text with each {NAME} replaced by its value: the fill's own constants, never input.
std::string Fill(std::string Text, const std::map<std::string, std::string>& Values)
{
    // The map hands out its names in alphabetical order, and a value put in is searched only for
    // its own name and the names after it. A value that holds an earlier name needs a second pass,
    // as {SWHERE} does for its {DATE} and {NEXT}.
    for (const auto& [name, value] : Values) {
        const std::string key = "{" + name + "}";
        // The search resumes at the start of the value just put in, so a value must not contain
        // its own {NAME}: the loop would not end. A name that the map lacks stays in the text as
        // it stands.
        for (size_t at = Text.find(key); at != std::string::npos; at = Text.find(key, at))
            Text.replace(at, key.size(), value);
    }
    return Text;
}

// A plan as the stations run it, and the sections it writes in the order a run writes them.
struct TPlanSection {
    std::string Name;
    std::string Kind;
    // Stays -1 in the other kinds of section.
    int Test = -1;  // the fast test's number
};

// Plans() fills the fields by position, so a field added in the middle shifts the values after it;
// a shift among the four bools would still compile.
struct TPlan {
    std::string Name;
    // Used only when Single is negative. The order also numbers the fast tests for the choice of
    // the failing section and sorts them in the result log.
    std::vector<int> Tests;  // run order
    // A value of 0 or more makes the plan run that one test and leaves Tests aside. 0 is a real
    // test, so "none" has to be negative.
    int Single = -1;
    bool DioConfig = false;
    bool SlowDio = false;
    bool FifoSize = false;
    bool Locked = true;
    // Counted from 0 at the fill's first day. A fill shorter than this keeps the first digest
    // throughout.
    int RevisedOnDay = -1;  // the plan's settings changed that day (a new digest)
};

// Six stations in ten run the line check (the configuration and one fast test), three in ten
// both directions, one in twenty
// the standard plan and one in twenty the full one (station index modulo 20). A run's rows cost
// about 150 bytes a measurement, so the mix leans to the short plans to keep ten million runs
// within the disk of one machine.
const std::vector<TPlan>& Plans()
{
    // A plan's index here is its key in bench_fill.plans and the number given out by the CASE over
    // s % 20 in bench_fill.stations: 0 to 11 get plan 0, 12 to 17 plan 1, 18 plan 2 and 19 plan 3.
    // Moving a row changes the mix unless that CASE changes too. The names must differ, since the
    // day script finds a run's plan again by its name.
    static const std::vector<TPlan> plans = {
        {"DIO-64 line check", {}, 2, true, false, false, true, 90},
        {"DIO-64 both ways", {2, 0}, -1, false, false, false, true, 120},
        {"DIO-64 standard", {2, 0}, -1, true, false, true, true, 200},
        {"DIO-64 full", {0, 1, 2, 3}, -1, true, true, true, false, 250},
    };
    return plans;
}

// Doubles each single quote and keeps the rest, so it's becomes 'it''s'. Backslashes pass
// unchanged: in a standard PostgreSQL string the \t of a log line stays two characters, which a
// JSON reader later takes as a tab.
std::string Quoted(const std::string& Text)
{
    std::string out = "'";
    for (const char c : Text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// What the station writes for a fast test: the result log's lines and the detail log's compact
// form, passing or with one wrong word.
const char* TestTitle(int Test)
{
    // Indexed by the test number without a check, so only 0 to 3 may come in. The texts go into
    // JSON strings unescaped; a double quote or a backslash added here would break the log.
    static const char* titles[] = {
        "Test 0 => Test board writing to reference board (40MHz clock source).",
        "Test 1 => Test board (40MHz clock source) writing to reference board.",
        "Test 2 => Reference board writing to test board (40MHz clock source).",
        "Test 3 => Reference board (40MHz clock source) writing to test board."};
    return titles[Test];
}

// Returns JSON strings joined by commas, with no brackets and no leading comma. The day script
// puts the pieces of a run's sections into one array after the "Overall" line and casts it to
// json, so a stray comma here makes the whole day's insert fail.
std::string TestResult(int Test, bool Failed)
{
    // Tests 0 and 1 write to the reference board, which is then the one read from; tests 2 and 3
    // swap the two roles.
    const bool toReference = Test < 2;
    const std::string reader = toReference ? "REFERENCE board" : "board under test";
    const std::string writer = toReference ? "board under test." : "REFERENCE board.";
    std::string out = std::string(Failed ? "\"FAIL\"" : "\"PASS\"") + ",\"" + TestTitle(Test) + "\"";
    for (int loop = 0; loop < 4; ++loop) {
        out += ",\"  for iReadFrame := 0 to 3 do begin: loop= " + std::to_string(loop) + "\"";
        // The write is logged once, ahead of the first read: 2048 written, then four reads of 512.
        if (loop == 0)
            out += ",\"    Successfully wrote 2048 to " + writer + "\"";
        out += ",\"    StreamFrame read 512 from " + reader + "\""
               ",\"    All expected data read, breaking out of repeat.\""
               ",\"    Logging received packet data while\""
               ",\"    Beginning check for mismatch/stuck bits\"";
        // Only the first loop shows the wrong word, so a failing log has one extra line here and
        // two more at the end.
        if (Failed && loop == 0)
            out += ",\"\\tMismatch @ 5: 0AF5 <> 0505\"";
    }
    // Both masks follow from the mismatch line: 0AF5 & ~0505 = 0AF0 are the bits read high that
    // should be low, and 0505 & ~0AF5 = 0500 the reverse. Change the words and the masks together.
    if (Failed)
        out += ",\"\\tBits that may be stuck high: 0AF0\",\"\\tBits that may be stuck low: 0500\"";
    return out;
}

// The same bracketless form as TestResult, but with bare numbers among the strings. The day script
// joins these pieces in run order, not in the result log's order.
std::string TestDetail(int Test, bool Failed)
{
    const std::string reader = Test < 2 ? "REFERENCE board" : "board under test";
    const std::string n = std::to_string(Test);
    std::string out = "\"Running Test " + n + ".\",1,\"-------- Test " + n + " --------\"";
    for (int frame = 0; frame < 4; ++frame) {
        out += ",\"    StreamFrame read 512 from " + reader + "\"";
        // The failing frame adds up to the passing one: 5, the one text line and 251 make 257.
        out += Failed && frame == 0 ? ",5,\"got 0AF5 expected 0505, --- fail\",251" : ",257";
    }
    return out;
}

// The fill's helper schema: the plans, their sections, the measurements of each kind of section
// (as SectionMeasurements gives them), the stations, and the functions that decide each run.
// Run n (from 0) is day n * Days / Runs; within its day its place j makes it station j % S's
// (j / S)-th run. A board that fails at an even place is tested again three places later, on
// the same station or (three in ten) on the next one; so the retests and their runs follow from
// n alone, in any session.
std::vector<std::string> SetUpStatements(const TFactoryYear& Year, const QDate& FirstDay,
                                         int PerStation)
{
    // These numbers are pasted into the function bodies as literals, so the functions fit this one
    // size of fill. That is why the schema is dropped and made anew each time.
    const std::map<std::string, std::string> values = {
        {"N", std::to_string(Year.Runs)},
        {"DAYS", std::to_string(Year.Days)},
        {"S", std::to_string(Year.Stations)},
        {"KMAX", std::to_string(PerStation)},
        {"FIRST", FirstDay.toString(Qt::ISODate).toStdString()},
    };
    // first_of rounds d * N / DAYS up to the day's first run: with 10 runs in 3 days first_of(1) =
    // 12 / 3 = 4, day_of(4) = 12 / 10 = 1 and day_of(3) = 9 / 10 = 0. With S = 200, a board
    // failing at place 5 comes back at place 605, or 606 when elsewhere() holds; both lie in the
    // odd round 3, where retest_of looks back by the same distance. fail_b steps 1 to failable - 1
    // past fail_a, so the two differ. Give a new decision a new salt, or it will move with an old
    // one.
    std::vector<std::string> out = {
        "DROP SCHEMA IF EXISTS bench_fill CASCADE",
        "CREATE SCHEMA bench_fill",
        // A number in [0, 1) of n and a salt, the same in every session.
        "CREATE FUNCTION bench_fill.u(n bigint, salt bigint) RETURNS float8 LANGUAGE sql"
        " IMMUTABLE PARALLEL SAFE AS $$ SELECT (hashint8extended(n, salt) & 16777215)"
        " / 16777216.0::float8 $$",
        "CREATE FUNCTION bench_fill.day_of(n bigint) RETURNS bigint LANGUAGE sql IMMUTABLE"
        " AS $$ SELECT n * {DAYS} / {N} $$",
        "CREATE FUNCTION bench_fill.first_of(d bigint) RETURNS bigint LANGUAGE sql IMMUTABLE"
        " AS $$ SELECT (d * {N} + {DAYS} - 1) / {DAYS} $$",
        "CREATE FUNCTION bench_fill.place(n bigint) RETURNS bigint LANGUAGE sql IMMUTABLE"
        " AS $$ SELECT n - bench_fill.first_of(bench_fill.day_of(n)) $$",
        // A board that fails here and is tested again later.
        "CREATE FUNCTION bench_fill.origin(n bigint) RETURNS boolean LANGUAGE sql IMMUTABLE"
        " AS $$ SELECT (bench_fill.place(n) / {S}) % 2 = 0"
        " AND n + 3 * {S} + 1 < bench_fill.first_of(bench_fill.day_of(n) + 1)"
        " AND bench_fill.u(n, 1) < 0.09 $$",
        "CREATE FUNCTION bench_fill.elsewhere(n bigint) RETURNS boolean LANGUAGE sql IMMUTABLE"
        " AS $$ SELECT bench_fill.place(n) % {S} < {S} - 1 AND bench_fill.u(n, 2) < 0.3 $$",
        "CREATE FUNCTION bench_fill.retest_of(n bigint) RETURNS bigint LANGUAGE sql IMMUTABLE"
        " AS $$ SELECT CASE WHEN (bench_fill.place(n) / {S}) % 2 = 1 THEN CASE"
        " WHEN bench_fill.place(n) >= 3 * {S} AND bench_fill.origin(n - 3 * {S})"
        "  AND NOT bench_fill.elsewhere(n - 3 * {S}) THEN n - 3 * {S}"
        " WHEN bench_fill.place(n) >= 3 * {S} + 1 AND bench_fill.place(n) % {S} > 0"
        "  AND bench_fill.origin(n - 3 * {S} - 1) AND bench_fill.elsewhere(n - 3 * {S} - 1)"
        "  THEN n - 3 * {S} - 1 END END $$",
        // About 6 % FAIL: the boards tested again (4.5 %), a fifth of their retests, and a few
        // that are not; 0.3 % aborted.
        "CREATE FUNCTION bench_fill.verdict(n bigint) RETURNS text LANGUAGE sql IMMUTABLE"
        " AS $$ SELECT CASE WHEN bench_fill.origin(n) THEN 'FAIL'"
        " WHEN bench_fill.retest_of(n) IS NOT NULL THEN"
        "  CASE WHEN bench_fill.u(n, 3) < 0.2 THEN 'FAIL' ELSE 'PASS' END"
        " WHEN bench_fill.u(n, 4) < 0.003 THEN 'ABORTED'"
        " WHEN bench_fill.u(n, 4) < 0.009 THEN 'FAIL' ELSE 'PASS' END $$",
        // A failing run fails in one of the plan's sections that can fail, three in ten in a
        // second one as well; the summary fails with its fast tests.
        "CREATE FUNCTION bench_fill.fail_a(n bigint, failable int) RETURNS int LANGUAGE sql"
        " IMMUTABLE AS $$ SELECT floor(bench_fill.u(n, 6) * failable)::int $$",
        "CREATE FUNCTION bench_fill.fail_b(n bigint, failable int) RETURNS int LANGUAGE sql"
        " IMMUTABLE AS $$ SELECT CASE WHEN failable > 1 AND bench_fill.u(n, 7) < 0.3 THEN"
        " (bench_fill.fail_a(n, failable) + 1 + floor(bench_fill.u(n, 8) * (failable - 1))::int)"
        " % failable END $$",
        "CREATE FUNCTION bench_fill.state(n bigint, verdict text, fi int, pos int, abort_at int,"
        " failable int, fast int) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT CASE"
        " WHEN verdict = 'ABORTED' AND pos >= abort_at THEN 'SKIPPED'"
        " WHEN verdict <> 'FAIL' THEN 'PASS'"
        " WHEN fi IS NULL THEN CASE WHEN bench_fill.fail_a(n, failable) < fast"
        "  OR coalesce(bench_fill.fail_b(n, failable) < fast, false) THEN 'FAIL' ELSE 'PASS' END"
        " WHEN fi = bench_fill.fail_a(n, failable) OR fi = bench_fill.fail_b(n, failable)"
        "  THEN 'FAIL' ELSE 'PASS' END $$",
        "CREATE TABLE bench_fill.plans (plan int PRIMARY KEY, name text UNIQUE, run_order"
        " smallint[], single_test smallint, check_dio_config boolean, check_slow_dio boolean,"
        " check_fifo_size boolean, locked boolean, revised int, seconds float8, failable int,"
        " fast int, abort_at int, abort_section text)",
        "CREATE TABLE bench_fill.plan_sections (plan int, position int, name text, kind text,"
        " fi int, result_order int, start_s float8, end_s float8, result_pass text,"
        " result_fail text, detail_pass text, detail_fail text)",
        "CREATE TABLE bench_fill.shapes (kind text, position int, name text, unit text)",
        "INSERT INTO bench_fill.shapes VALUES"
        " ('fast-test', 0, 'mismatchedWords', 'words'), ('fast-test', 1, 'stuckHighMask', 'mask'),"
        " ('fast-test', 2, 'stuckLowMask', 'mask'), ('fast-test', 3, 'complexBitsMask', 'mask'),"
        " ('fast-test', 4, 'bytesShort', 'bytes'), ('fast-test', 5, 'lockUp', 'flag'),"
        " ('fast-test', 6, 'noticeGiven', 'flag'),"
        " ('slow-dio', 0, 'mismatchedSteps', 'steps'), ('slow-dio', 1, 'stuckHighMask', 'mask'),"
        " ('slow-dio', 2, 'stuckLowMask', 'mask'), ('slow-dio', 3, 'complexBitsMask', 'mask'),"
        " ('fifo-size', 0, 'fifoSize', 'kB')",
        // 25 lines of 8 stations, A to H; an operator a shift, from a staff of 24.
        "CREATE TABLE bench_fill.stations AS SELECT s AS st,"
        " 'Line ' || (s / 8 + 1) || ' ' || chr(65 + s % 8) AS name,"
        " 'brenlo-l' || lpad((s / 8 + 1)::text, 2, '0') || lower(chr(65 + s % 8)) AS host,"
        " CASE WHEN s % 20 < 12 THEN 0 WHEN s % 20 < 18 THEN 1 WHEN s % 20 = 18 THEN 2 ELSE 3 END"
        " AS plan,"
        " ARRAY[(ARRAY['Ana','Ben','Chloe','Dmitri','Elif','Femi','Greta','Hugo','Ines','Jonas',"
        "'Kira','Luis','Mara','Nils','Olga','Pavel','Quinn','Rosa','Sami','Tariq','Uma','Vera',"
        "'Wim','Yusuf'])[1 + (s * 5) % 24], (ARRAY['Ana','Ben','Chloe','Dmitri','Elif','Femi',"
        "'Greta','Hugo','Ines','Jonas','Kira','Luis','Mara','Nils','Olga','Pavel','Quinn','Rosa',"
        "'Sami','Tariq','Uma','Vera','Wim','Yusuf'])[1 + (s * 5 + 11) % 24]] AS operators"
        " FROM generate_series(0, {S} - 1) s",
        "ALTER TABLE bench_fill.stations ADD PRIMARY KEY (st)",
    };
    // The index of a section in the list becomes its stored position, which orders the detail log
    // and is compared with abort_at. The full plan has nine, 0 to 8. Positions must stay below 16,
    // because the day script hashes r.id * 16 + position and larger ones would run into the next
    // run's values.
    for (size_t p = 0; p < Plans().size(); ++p) {
        const TPlan& plan = Plans()[p];
        std::vector<TPlanSection> sections;
        if (plan.DioConfig)
            sections.push_back({"Basic Config", "basic-config"});
        if (plan.SlowDio) {
            sections.push_back({"Write ABC, Read D", "slow-dio"});
            sections.push_back({"Write D, Read ABC", "slow-dio"});
        }
        // From here on a single test is a list of one, so the line check has one fast test, Test
        // 2, with index 0.
        std::vector<int> tests = plan.Single >= 0 ? std::vector<int>{plan.Single} : plan.Tests;
        for (const int t : tests)
            sections.push_back({"Test " + std::to_string(t), "fast-test", t});
        // Has to follow the fast tests directly: its end is the running time at this point, so a
        // section put in between would count as part of the summary.
        sections.push_back({"Fast DIO", "summary"});
        if (plan.FifoSize)
            sections.push_back({"FIFO sizes", "fifo-size"});
        // The sections that can fail, fast tests first; their times in the run; the result
        // log in its own order (the summary before its tests).
        int failable = 0;
        const int fast = static_cast<int>(tests.size());
        // The other sections are numbered after the fast tests, so a failing number below fast
        // tells state() that the summary fails too. In the full plan the tests take 0 to 3, Basic
        // Config 4, the slow DIO sections 5 and 6 and the FIFO sizes 7, which makes failable 8.
        int nextOther = fast;
        double at = 0;
        double fastStart = 0;
        int abortAt = -1;
        std::string abortSection;
        std::vector<std::string> rows;
        for (size_t pos = 0; pos < sections.size(); ++pos) {
            const TPlanSection& s = sections[pos];
            // Stays -1 for the summary alone and is stored as NULL; state() then works out the
            // verdict from the fast tests.
            int fi = -1;
            int order = 0;
            double length = 0.4;
            std::string pass;
            std::string fail;
            std::string detailPass;
            std::string detailFail;
            if (s.Kind == "fast-test") {
                const int index = static_cast<int>(
                    std::find(tests.begin(), tests.end(), s.Test) - tests.begin());
                fi = index;
                // Places in the result log: Basic Config 1, slow DIO 2 and 3, the summary 5, the
                // fast tests from 10 and the FIFO sizes 30.
                order = 10 + index;
                length = 1.6;
                // An aborted run stops at its first fast test: state() marks that section and
                // those after it SKIPPED, and the run's reason names it. A plan needs at least one
                // fast test, since an abort_at of -1 would skip even the sections before.
                if (abortAt < 0) {
                    abortAt = static_cast<int>(pos);
                    abortSection = s.Name;
                    fastStart = at;
                }
                pass = TestResult(s.Test, false);
                fail = TestResult(s.Test, true);
                detailPass = TestDetail(s.Test, false);
                detailFail = TestDetail(s.Test, true);
            } else if (s.Kind == "summary") {
                order = 5;
                pass = "\"\",\"Fast DIO: PASS\"";
                fail = "\"\",\"Fast DIO: FAIL\"";
            } else {
                fi = nextOther++;
                if (s.Kind == "basic-config") {
                    order = 1;
                    length = 0.2;
                    pass = "\"\",\"Basic Config: PASS\"";
                    fail = "\"\",\"Basic Config: FAIL\"";
                } else if (s.Kind == "slow-dio") {
                    const bool first = s.Name == "Write ABC, Read D";
                    order = first ? 2 : 3;
                    // Only the first section of the pair carries the heading, so the log shows it
                    // once; the plans take both sections or neither.
                    const std::string head = first ? "\"\",\"Slow DIO\"," : "";
                    pass = head + "\"" + s.Name + ": PASS\"";
                    fail = head + "\"" + s.Name + ": FAIL\",\"\\tMismatch @ 3: 00000008 <> 00000000\"";
                } else {
                    order = 30;
                    length = 0.3;
                    pass = "\"\",\"Checking FIFO sizes...\",\"FIFO sizes match.\"";
                    // The 64 and 128 kB are the 65536 and 131072 bytes that the day script writes
                    // as fifo_measured and fifo_expected; keep them in step.
                    fail = "\"\",\"Checking FIFO sizes...\",\"FIFO size of the board under test: 64"
                           " kB, expected 128 kB.\"";
                }
            }
            failable += fi >= 0 ? 1 : 0;
            // The summary spans its tests and takes no time of its own. In the full plan the tests
            // run from 1.0 to 7.4 s, the summary has the same span, and the FIFO check starts at
            // 7.4.
            const double start = s.Kind == "summary" ? fastStart : at;
            const double end = s.Kind == "summary" ? at : at + length;
            if (s.Kind != "summary")
                at += length;
            // A text that is missing must be NULL and not '': string_agg leaves out a NULL, but
            // for an empty string it would add a comma and spoil the JSON array.
            const auto orNull = [](const std::string& Text) {
                return Text.empty() ? std::string("NULL") : Quoted(Text);
            };
            rows.push_back("(" + std::to_string(p) + ", " + std::to_string(pos) + ", " +
                           Quoted(s.Name) + ", " + Quoted(s.Kind) + ", " +
                           (fi >= 0 ? std::to_string(fi) : "NULL") + ", " + std::to_string(order) +
                           ", " + std::to_string(start) + ", " + std::to_string(end) + ", " +
                           orNull(pass) + ", " + orNull(fail) + ", " + orNull(detailPass) + ", " +
                           orNull(detailFail) + ")");
        }
        // A PostgreSQL array literal, such as '{2,0}'. The line check, with no Tests, gets '{}'
        // and has its test in single_test.
        std::string order = "'{";
        for (size_t i = 0; i < plan.Tests.size(); ++i)
            order += (i ? "," : "") + std::to_string(plan.Tests[i]);
        order += "}'";
        // The values go in by position and must follow the columns of CREATE TABLE. By now the
        // running time is the length of the whole run, 0.2 + 1.6 = 1.8 s for the line check.
        out.push_back("INSERT INTO bench_fill.plans VALUES (" + std::to_string(p) + ", " +
                      Quoted(plan.Name) + ", " + order + ", " +
                      (plan.Single >= 0 ? std::to_string(plan.Single) : "NULL") + ", " +
                      (plan.DioConfig ? "true" : "false") + ", " + (plan.SlowDio ? "true" : "false") +
                      ", " + (plan.FifoSize ? "true" : "false") + ", " +
                      (plan.Locked ? "true" : "false") + ", " +
                      std::to_string(plan.RevisedOnDay < 0 ? 1000000 : plan.RevisedOnDay) + ", " +
                      std::to_string(at) + ", " + std::to_string(failable) + ", " +
                      std::to_string(fast) + ", " + std::to_string(abortAt) + ", " +
                      Quoted(abortSection) + ")");
        std::string insert = "INSERT INTO bench_fill.plan_sections VALUES ";
        for (size_t i = 0; i < rows.size(); ++i)
            insert += (i ? ", " : "") + rows[i];
        out.push_back(insert);
    }
    // Done last, so that the rows added in the loop go through it too. An array literal such as
    // {2,0} matches no name and is left alone.
    for (std::string& s : out)
        s = Fill(s, values);
    return out;
}

// One day's runs, then their sections and measurements, read back from the rows just made so
// that each follows from its run as a station's record does.
std::string DayStatements(const TFactoryYear& Year, const QDate& FirstDay, int PerStation,
                          int64_t Day, bool RunStart)
{
    // The same rounding up as bench_fill.first_of. If the two differed, the station worked out
    // from {LO} would no longer be the one that place() uses to pair a retest with its first run.
    const int64_t first = (Day * Year.Runs + Year.Days - 1) / Year.Days;
    // The first run of the day after, so that days meet without gap or overlap: 10 runs in 3 days
    // begin at 0, 4 and 7, and the end is 10. A day without runs gets {HI} one below {LO} and an
    // empty series.
    const int64_t next = ((Day + 1) * Year.Runs + Year.Days - 1) / Year.Days;
    const QDate date = FirstDay.addDays(Day);
    // {RS}, {RRS} and {SRS} bring their own commas and must come or go together, or the column
    // lists and the selects no longer match. The UTC bounds in the script hold the whole day's
    // work: runs start from 06:00 to before 22:00 in Berlin, which is no earlier than 04:00 and no
    // later than 21:00 UTC.
    const std::map<std::string, std::string> values = {
        {"LO", std::to_string(first)},
        {"HI", std::to_string(next - 1)},
        {"S", std::to_string(Year.Stations)},
        {"KMAX", std::to_string(PerStation)},
        {"DAY", std::to_string(Day)},
        {"DATE", date.toString(Qt::ISODate).toStdString()},
        {"NEXT", date.addDays(1).toString(Qt::ISODate).toStdString()},
        {"RS", RunStart ? "run_start, " : ""},
        {"RRS", RunStart ? "r.start_time, " : ""},
        {"SRS", RunStart ? "s.run_start, " : ""},
        {"SWHERE", RunStart ? "AND s.run_start >= '{DATE} 00:00+00' AND s.run_start < '{NEXT} 00:00+00'"
                            : ""},
    };
    // Each insert reads the rows of the one before, so the order is fixed. An id is n + 1; the
    // sections call state() with r.id - 1 and so get the verdicts already used in the logs. The
    // operator changes halfway through the day: with {KMAX} = 137, k = 68 gives 1 + 136 / 137 = 1
    // and k = 69 gives 2. Bits of one hash make up a failure's details: with a = 1 and b = 0, an
    // expected 1285 is received as (1285 | 2) & ~1 = 1286.
    std::string sql = R"sql(
SET synchronous_commit = off;
INSERT INTO brenlo.runs (id, uid, station, operator, host, time_zone, utc_offset_s, serial,
  tool_version, start_time, end_time, reference_index, reference_pid, uut_index, uut_pid,
  clock_hz, check_dio_config, check_slow_dio, check_fifo_size, single_test, run_order, verdict,
  reason, result_log, detail_log, received_at, plan_locked, plan_name, plan_digest,
  reference_board, reference_board_runs)
OVERRIDING SYSTEM VALUE
SELECT g.n + 1, gen_random_uuid(), st.name, st.operators[1 + (j.k * 2) / {KMAX}], st.host,
  'Europe/Berlin',
  extract(epoch FROM (v.t AT TIME ZONE 'Europe/Berlin') - (v.t AT TIME ZONE 'UTC'))::integer,
  CASE WHEN v.board = g.n AND bench_fill.u(g.n, 5) < 0.0005 AND NOT bench_fill.origin(g.n)
       THEN NULL
       ELSE 'SN-' || to_char(DATE '{DATE}', 'YYYY') || '-' || lpad((v.board + 1)::text, 7, '0') END,
  CASE WHEN {DAY} < 200 THEN '1.0.0' ELSE '1.1.0' END,
  v.t, v.t + make_interval(secs => p.seconds + 0.5 * bench_fill.u(g.n, 11)),
  0, CASE WHEN p.check_dio_config THEN 32783 END, 1, 32780, 41943040,
  p.check_dio_config, p.check_slow_dio, p.check_fifo_size, p.single_test, p.run_order, v.verdict,
  CASE WHEN v.verdict = 'ABORTED' THEN 'Board under test disconnected during '
       || p.abort_section || '.' ELSE '' END,
  l.result_log::json, l.detail_log::json,
  v.t + make_interval(secs => p.seconds + 2 + 600 * bench_fill.u(g.n, 12)),
  p.locked, p.name,
  'sha256:' || left(md5(p.name || CASE WHEN {DAY} < p.revised THEN '1' ELSE '2' END), 16),
  'REF-' || lpad((st.st + 1)::text, 4, '0'), {LO} / {S} + j.k + 1
FROM generate_series({LO}, {HI}) g(n)
CROSS JOIN LATERAL (SELECT (g.n - {LO}) / {S} AS k, (g.n - {LO}) % {S} AS station) j
CROSS JOIN LATERAL (SELECT bench_fill.verdict(g.n) AS verdict,
    coalesce(bench_fill.retest_of(g.n), g.n) AS board,
    ((DATE '{DATE}' + time '06:00') AT TIME ZONE 'Europe/Berlin')
      + make_interval(secs => (j.k + 0.6 * bench_fill.u(g.n, 9)) * (57600.0 / {KMAX})) AS t) v
JOIN bench_fill.stations st ON st.st = j.station
JOIN bench_fill.plans p ON p.plan = st.plan
CROSS JOIN LATERAL (
  SELECT '["Overall: ' || v.verdict || '"'
         || coalesce(string_agg(',' || CASE z.s WHEN 'PASS' THEN ps.result_pass
                                                WHEN 'FAIL' THEN ps.result_fail END, ''
                                ORDER BY ps.result_order), '') || ',""]' AS result_log,
         '[' || coalesce(string_agg(CASE z.s WHEN 'PASS' THEN ps.detail_pass
                                             WHEN 'FAIL' THEN ps.detail_fail END, ','
                                    ORDER BY ps.position), '') || ']' AS detail_log
    FROM bench_fill.plan_sections ps
    CROSS JOIN LATERAL (SELECT bench_fill.state(g.n, v.verdict, ps.fi, ps.position, p.abort_at,
                                                p.failable, p.fast) AS s) z
   WHERE ps.plan = p.plan) l;
INSERT INTO brenlo.sections (run_id, {RS}position, name, verdict, start_time, end_time, clock_hz,
  mismatches, stuck_high, stuck_low, complex_bits, bytes_short, fifo_measured, fifo_expected,
  notice_given, lock_up, first_position, first_expected, first_received)
SELECT r.id, {RRS}ps.position, ps.name, z.s,
  r.start_time + make_interval(secs => ps.start_s), r.start_time + make_interval(secs => ps.end_s),
  CASE WHEN ps.kind = 'fast-test' THEN r.clock_hz END,
  CASE WHEN z.bad THEN 1 + (z.h & 255) ELSE 0 END,
  CASE WHEN z.bad THEN 1::bigint << z.a ELSE 0 END,
  CASE WHEN z.bad THEN 1::bigint << z.b ELSE 0 END,
  CASE WHEN z.bad AND (z.h >> 24) & 7 = 0 THEN 1::bigint << z.c ELSE 0 END,
  CASE WHEN z.lock THEN 2048 ELSE 0 END,
  CASE WHEN ps.kind = 'fifo-size' AND z.s <> 'SKIPPED' THEN
    CASE WHEN z.s = 'FAIL' THEN 65536 ELSE 131072 END END,
  CASE WHEN ps.kind = 'fifo-size' AND z.s <> 'SKIPPED' THEN 131072 END,
  z.lock, z.lock,
  CASE WHEN z.bad THEN (z.h >> 32) & (CASE WHEN z.bits = 16 THEN 511 ELSE 63 END) END,
  CASE WHEN z.bad THEN CASE WHEN z.bits = 16 THEN 1285 ELSE 0 END END,
  CASE WHEN z.bad THEN (CASE WHEN z.bits = 16 THEN 1285 ELSE 0 END
                        | (1::bigint << z.a))
                       & ~(1::bigint << z.b) END
FROM brenlo.runs r
JOIN bench_fill.plans p ON p.name = r.plan_name
JOIN bench_fill.plan_sections ps ON ps.plan = p.plan
CROSS JOIN LATERAL (SELECT bench_fill.state(r.id - 1, r.verdict, ps.fi, ps.position, p.abort_at,
                                            p.failable, p.fast) AS s,
                           hashint8extended(r.id * 16 + ps.position, 13) AS h,
                           CASE WHEN ps.kind = 'slow-dio' THEN 32 ELSE 16 END AS bits) y
CROSS JOIN LATERAL (SELECT y.s, y.h, y.bits, ((y.h >> 8) & (y.bits - 1))::int AS a,
    ((y.h >> 16) & (y.bits - 1))::int AS b, ((y.h >> 28) & (y.bits - 1))::int AS c,
    y.s = 'FAIL' AND ps.kind IN ('fast-test', 'slow-dio') AS bad,
    y.s = 'FAIL' AND ps.kind = 'fast-test' AND (y.h >> 40) & 31 = 0 AS lock) z
WHERE r.id BETWEEN {LO} + 1 AND {HI} + 1
  AND r.start_time >= '{DATE} 00:00+00' AND r.start_time < '{NEXT} 00:00+00';
INSERT INTO brenlo.measurements (run_id, {RS}section_position, position, name, value, unit, low,
  high, outcome)
SELECT s.run_id, {SRS}s.position, m.position, m.name, v.value, m.unit,
  CASE WHEN m.name = 'fifoSize' THEN s.fifo_expected / 1024.0 END,
  CASE WHEN m.name = 'fifoSize' THEN s.fifo_expected / 1024.0
       WHEN m.name = 'noticeGiven' THEN NULL ELSE 0 END,
  CASE WHEN m.name = 'noticeGiven' THEN 'INFO'
       WHEN m.name = 'fifoSize' THEN
         CASE WHEN s.fifo_measured = s.fifo_expected THEN 'PASS' ELSE 'FAIL' END
       WHEN v.value <= 0 THEN 'PASS' ELSE 'FAIL' END
FROM brenlo.sections s
JOIN bench_fill.shapes m ON m.kind = s.kind
CROSS JOIN LATERAL (SELECT (CASE m.name
    WHEN 'mismatchedWords' THEN s.mismatches WHEN 'mismatchedSteps' THEN s.mismatches
    WHEN 'stuckHighMask' THEN s.stuck_high WHEN 'stuckLowMask' THEN s.stuck_low
    WHEN 'complexBitsMask' THEN s.complex_bits WHEN 'bytesShort' THEN s.bytes_short
    WHEN 'lockUp' THEN s.lock_up::int WHEN 'noticeGiven' THEN s.notice_given::int
    WHEN 'fifoSize' THEN s.fifo_measured / 1024.0 END)::float8 AS value) v
WHERE s.run_id BETWEEN {LO} + 1 AND {HI} + 1 {SWHERE}
  AND s.verdict <> 'SKIPPED' AND (m.name <> 'fifoSize' OR s.fifo_measured IS NOT NULL);
)sql";
    // {SWHERE} holds names of its own.
    return Fill(Fill(sql, values), values);
}

// Runs a query for a single value and trims the output, so that callers can compare it with "t" or
// "1" directly. On failure it returns false with Out untrimmed.
bool Scalar(const TPgCluster& Cluster, const QString& Sql, QString* Out, QString* Error)
{
    if (!Cluster.Psql(QStringLiteral("brenlo"), Sql, Out, Error))
        return false;
    *Out = Out->trimmed();
    return true;
}
}  // namespace

QString FactoryStationName(int Index)
{
    return QStringLiteral("Line %1 %2").arg(Index / 8 + 1).arg(QChar(u'A' + Index % 8));
}

// Works in a fixed order: helper schema, partitions, days in parallel, then the id sequence and
// the clean-up. Year.Days and Year.Stations must be above zero, as both are divided by. Ids are
// set outright from 1 to Year.Runs, whatever the table holds. A false return can leave finished
// days and the helper schema behind; the next fill drops the schema first, but not the rows.
bool FillFactoryYear(const TPgCluster& Cluster, const TFactoryYear& Year, QString* Error)
{
    const QDate today = QDateTime::currentDateTimeUtc().date();
    // Today counts as one of the days, hence the - 1: 365 days begin 364 days ago.
    const QDate firstDay = today.addDays(-(Year.Days - 1));
    // A station's runs in one day, rounded up: ten million runs over 365 days and 200 stations are
    // 136.99, so 137. The day script divides its 57600 seconds into that many slots, and rounding
    // down would push the last runs past the end. The casts make the product 64 bits wide.
    const int perStation = static_cast<int>(
        (Year.Runs + static_cast<int64_t>(Year.Days) * Year.Stations - 1) /
        (static_cast<int64_t>(Year.Days) * Year.Stations));
    QString out;
    // One after another and in list order: PostgreSQL checks the body of an SQL function when it
    // is created, so the functions it calls must exist by then.
    for (const std::string& s : SetUpStatements(Year, firstDay, perStation))
        if (!Cluster.Psql(QStringLiteral("brenlo"), QString::fromStdString(s), &out, Error))
            return false;
    // The schema's own month partitions for the whole year, before a row lands in the default.
    if (!Scalar(Cluster,
                QStringLiteral("SELECT to_regprocedure('brenlo.make_partitions(date, date)')"
                               " IS NOT NULL"),
                &out, Error))
        return false;
    // A schema without the function gets no partitions made here, and the fill goes on.
    if (out == QLatin1String("t") &&
        !Cluster.Psql(QStringLiteral("brenlo"),
                      QStringLiteral("SELECT brenlo.make_partitions('%1', '%2')")
                          .arg(firstDay.toString(Qt::ISODate), today.toString(Qt::ISODate)),
                      &out, Error, 600000))
        return false;
    // Schema 5 and later: sections and measurements carry their run's start.
    if (!Scalar(Cluster,
                QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE "
                               "table_schema = 'brenlo' AND table_name = 'sections' AND "
                               "column_name = 'run_start'"),
                &out, Error))
        return false;
    // Decides for all the day scripts whether the run_start columns are written.
    const bool runStart = out == QLatin1String("1");

    // Days in month-major order within each day of the month, so that the sessions at work at
    // one time fill different months (partitions, and index pages far apart).
    std::vector<int64_t> days;
    for (int64_t d = 0; d < Year.Days; ++d)
        days.push_back(d);
    // The sort is stable, so days with the same day of the month stay in date order: the 1st of
    // each month in turn, then the 2nd of each.
    std::stable_sort(days.begin(), days.end(), [&](int64_t a, int64_t b) {
        return firstDay.addDays(a).day() < firstDay.addDays(b).day();
    });
    // The index of the next day to hand out. It may run past the end, as each session counts it up
    // once more before it stops.
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    // Guards failure and keeps the progress lines of different sessions apart.
    std::mutex lock;
    QString failure;
    const auto start = Clock::now();
    const auto work = [&] {
        // The atomic next++ gives each day to one session only, so no day is filled twice.
        for (size_t i = next++; i < days.size(); i = next++) {
            QString error;
            QString ignored;
            if (!Cluster.Psql(QStringLiteral("brenlo"),
                              QString::fromStdString(
                                  DayStatements(Year, firstDay, perStation, days[i], runStart)),
                              &ignored, &error, 3600000)) {
                const std::lock_guard<std::mutex> guard(lock);
                failure = error;
                // Stops the other sessions from taking a new day; those at work still finish the
                // one they have.
                next = days.size();
                return;
            }
            // Each session keeps the count its own increment returned, so a given count is seen
            // once and its progress line is printed once.
            const size_t count = ++done;
            // About ten lines for a fill: 365 days print at every 36th. The max keeps the divisor
            // above zero when there are fewer than ten days.
            if (count % std::max<size_t>(1, days.size() / 10) == 0) {
                const std::lock_guard<std::mutex> guard(lock);
                std::printf("  fill: %3zu of %zu days, %6.0f s\n", count, days.size(),
                            std::chrono::duration<double>(Clock::now() - start).count());
            }
        }
    };
    std::vector<std::thread> sessions;
    // At least one session runs, even when Year.Sessions is zero or negative.
    for (int k = 0; k < std::max(1, Year.Sessions); ++k)
        sessions.emplace_back(work);
    // The threads use this function's local variables by reference, so they must have ended before
    // it goes on or returns.
    for (auto& t : sessions)
        t.join();
    // Read without the lock, since the threads have been joined. If several sessions failed, this
    // is the message of the last one to store it.
    if (!failure.isEmpty()) {
        *Error = failure;
        return false;
    }
    // Forwarded runs go on numbering after the fill's.
    return Cluster.Psql(QStringLiteral("brenlo"),
                        QStringLiteral("SELECT setval(pg_get_serial_sequence('brenlo.runs', 'id'),"
                                       " (SELECT max(id) FROM brenlo.runs))"),
                        &out, Error) &&
           Cluster.Psql(QStringLiteral("brenlo"), QStringLiteral("DROP SCHEMA bench_fill CASCADE"),
                        &out, Error);
}
