// The station's headless runs and their records, as a user starts them: the simulator program
// with --run-once (or a bench script with `records PATH`), a real SQLite file in a temporary
// folder, and the records read back through the record store.
#include "Browser.h"
#include "../records/CsvReader.h"
#include "records/RecordStore.h"
#include "records/StationSettings.h"

#include "tests/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<TRunRecord> StoredRuns(const QString& Path)
{
    TRecordStore store;
    EXPECT_TRUE(store.Open(Path).Ok);
    std::vector<TRunRecord> records;
    QString error;
    EXPECT_TRUE(store.Query(THistoryFilter{}, &records, &error)) << error.toStdString();
    return records;
}

const TSectionRecord* FindSection(const TRunRecord& Record, const std::string& Name)
{
    for (const TSectionRecord& s : Record.Sections)
        if (s.Name == Name)
            return &s;
    return nullptr;
}

// A section as the record must hold it; figures not named stay at their defaults.
struct TExpectedSection {
    TExpectedSection(std::string Name_, TSectionVerdict Verdict_, int32_t Mismatches_ = 0,
                     uint32_t StuckHigh_ = 0, bool LockUp_ = false,
                     std::optional<int32_t> FifoMeasured_ = {},
                     std::optional<int32_t> FifoExpected_ = {})
        : Name(std::move(Name_)), Verdict(Verdict_), Mismatches(Mismatches_),
          StuckHigh(StuckHigh_), LockUp(LockUp_), FifoMeasured(FifoMeasured_),
          FifoExpected(FifoExpected_)
    {
    }
    std::string Name;
    TSectionVerdict Verdict;
    int32_t Mismatches;
    uint32_t StuckHigh;
    bool LockUp;
    std::optional<int32_t> FifoMeasured;
    std::optional<int32_t> FifoExpected;
};

struct TBenchCase {
    const char* Name;
    QStringList Args;     // after --run-once --records FILE; or empty for Script
    const char* Script;   // a bench script run instead, with "records runs.sqlite" first
    int Status;
    TRunVerdict Verdict;
    std::string Reason;
    std::vector<std::string> FailedSections;
    std::vector<TExpectedSection> Sections;
    // What each failed section says failed: its measurements beyond their limits and its
    // first mismatch (SectionFailureText), by section name; every failed section is listed.
    std::map<std::string, std::string> Failures = {};
    std::optional<uint32_t> ReferencePid = {};  // read only by the FIFO check
};

class StationRun : public ::testing::TestWithParam<TBenchCase> {};

TEST_P(StationRun, GivesTheRecordAndSectionRowsOfItsBench)
{
    const TBenchCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("runs.sqlite"));
    TProgramResult run;
    if (c.Script) {
        const QByteArray script =
            QByteArray("records runs.sqlite\n") + QByteArray(c.Script);
        run = RunProgram(QStringLiteral(SIM_PROGRAM), {QStringLiteral("--script"), QStringLiteral("-")},
                         dir.path(), script);
    } else {
        QStringList args{QStringLiteral("--run-once"), QStringLiteral("--records"), db,
                         QStringLiteral("--serial"), QStringLiteral("SN-42"),
                         QStringLiteral("--operator"), QStringLiteral("Op 1")};
        run = RunProgram(QStringLiteral(SIM_PROGRAM), args + c.Args, dir.path());
    }
    ASSERT_EQ(run.Status, c.Status) << run.Out << run.Err;

    const std::vector<TRunRecord> runs = StoredRuns(db);
    ASSERT_EQ(runs.size(), 1u) << run.Out << run.Err;
    const TRunRecord& r = runs[0];
    EXPECT_EQ(r.Verdict, c.Verdict) << RunVerdictText(r.Verdict);
    EXPECT_EQ(r.Reason, c.Reason);
    EXPECT_EQ(FailedSectionNames(r), c.FailedSections);
    EXPECT_EQ(r.Reference.Index, 0);
    EXPECT_EQ(r.UnderTest.Index, 1);
    EXPECT_EQ(r.UnderTest.ProductId, 0x800Cu);
    EXPECT_EQ(r.Reference.ProductId, c.ReferencePid);
    EXPECT_FALSE(r.Host.empty());
    EXPECT_FALSE(r.TimeZone.empty());
    std::map<std::string, std::string> failures;
    for (const TSectionRecord& s : r.Sections) {
        if (s.Verdict == svFail)
            failures[s.Name] = SectionFailureText(s);
        // Each section lies within its run; a fast test ran at the run's clock.
        EXPECT_TRUE(s.StartUtc.isValid() && s.EndUtc.isValid()) << s.Name;
        EXPECT_LE(r.StartUtc, s.StartUtc) << s.Name;
        EXPECT_LE(s.StartUtc, s.EndUtc) << s.Name;
        EXPECT_LE(s.EndUtc, r.EndUtc) << s.Name;
        if (s.Name.rfind("Test ", 0) == 0 && s.Verdict != svSkipped) {
            EXPECT_EQ(s.ClockHz, std::optional<int64_t>(r.ClockHz)) << s.Name;
        }
        EXPECT_EQ(s.Measurements, SectionMeasurements(s)) << s.Name;
    }
    EXPECT_EQ(failures, c.Failures);
    // The plan as it was set, even when a section stopped the run before the fast tests.
    for (const QString& arg : c.Args)
        if (arg.startsWith(QLatin1String("--tests="))) {
            std::vector<int32_t> planned;
            for (const QString& test : arg.mid(8).split(QLatin1Char(',')))
                planned.push_back(test.toInt());
            EXPECT_EQ(r.RunOrder, planned);
        }
    EXPECT_FALSE(r.ResultLog.empty());
    EXPECT_EQ(r.ResultLog[0].rfind("Overall: ", 0), 0u);
    if (!c.Script) {
        EXPECT_EQ(r.Serial, std::optional<std::string>("SN-42"));
        EXPECT_EQ(r.Operator, std::optional<std::string>("Op 1"));
        // What the program printed is the result log the record keeps.
        std::string printed;
        for (const std::string& line : r.ResultLog)
            printed += line + "\n";
        EXPECT_EQ(run.Out, printed);
    }
    for (const TExpectedSection& want : c.Sections) {
        const TSectionRecord* got = FindSection(r, want.Name);
        ASSERT_NE(got, nullptr) << want.Name;
        EXPECT_EQ(got->Verdict, want.Verdict) << want.Name;
        EXPECT_EQ(got->Mismatches, want.Mismatches) << want.Name;
        EXPECT_EQ(got->StuckHigh, want.StuckHigh) << want.Name;
        EXPECT_EQ(got->LockUp, want.LockUp) << want.Name;
        EXPECT_EQ(got->FifoMeasured, want.FifoMeasured) << want.Name;
        EXPECT_EQ(got->FifoExpected, want.FifoExpected) << want.Name;
    }
}

const QString TestsTwoZero = QStringLiteral("--tests=2,0");
// A section that failed by a failed device call, with every figure within its limits.
const std::string NoFigureFailed = "no measurement beyond its limits: a device call failed or "
                                   "the run was cut short (see the result log)";

INSTANTIATE_TEST_SUITE_P(
    Benches, StationRun,
    ::testing::Values(
        TBenchCase{"Pass",
                   {TestsTwoZero, QStringLiteral("--clock=40")},
                   nullptr, 0, rvPass, "", {},
                   {{"Test 2", svPass}, {"Test 0", svPass}, {"Fast DIO", svPass}}},
        // Word 5 of the stream into the board under test arrives with bit 9 flipped: test 2
        // (the reference board sends) sees one mismatching word, bit 9 read high.
        TBenchCase{"CorruptedWord",
                   {TestsTwoZero, QStringLiteral("--fault=1 stream-xor 5 0x0200")},
                   nullptr, 1, rvFail, "Test 2 failed: Mismatch @ 5: 0255 <> 0055",
                   {"Test 2", "Fast DIO"},
                   {{"Test 2", svFail, 1, 0x0200}, {"Test 0", svPass}, {"Fast DIO", svFail}},
                   {{"Test 2", "mismatchedWords 1 words > 0; stuckHighMask 0x0200 > 0x0000; "
                               "first mismatch @ 5: expected 0x0055, received 0x0255"},
                    {"Fast DIO", "a fast test failed"}}},
        // The board under test goes away in the first slow direction: the run is aborted, and
        // the step it went away in (its reads give 0) is the direction's one mismatch.
        TBenchCase{"Disconnection",
                   {TestsTwoZero, QStringLiteral("--slow-dio"),
                    QStringLiteral("--fault=1 unplug-after DIO_WriteAll 5")},
                   nullptr, 1, rvAborted,
                   "Board under test disconnected during the slow DIO test.", {"Write ABC, Read D"},
                   {{"Write ABC, Read D", svFail, 1, 0x00FFFFFF}},
                   {{"Write ABC, Read D",
                     "mismatchedSteps 1 steps > 0; stuckHighMask 0x00FFFFFF > 0x00000000; "
                     "stuckLowMask 0x05000000 > 0x00000000; first mismatch @ 5: expected "
                     "0x05000000, received 0x00FFFFFF"}}},
        // A board under test with 64 kB where its product ID says 128 kB: the FIFO section
        // fails with both sizes while the run's verdict stays PASS.
        TBenchCase{"FifoMismatch",
                   {QStringLiteral("--tests=2"), QStringLiteral("--fifo-size"),
                    QStringLiteral("--speed=1000"), QStringLiteral("--fault=1 fifo 65536")},
                   nullptr, 0, rvPass, "", {"FIFO sizes"},
                   {{"Test 2", svPass},
                    {"FIFO sizes", svFail, 0, 0, false, 65536, 131072}},
                   {{"FIFO sizes", "fifoSize 64 kB, expected 128 kB"}},
                   0x800Fu},
        TBenchCase{"StreamStuckHigh",
                   {TestsTwoZero, QStringLiteral("--fault=1 stream-stuck-high 0x1")},
                   nullptr, 1, rvFail,
                   "Test 2 failed: Mismatch @ 2: 0023 <> 0022", {"Test 2", "Fast DIO"},
                   {{"Test 0", svPass}, {"Fast DIO", svFail}},
                   // Every word has bit 0 set; words 0 and 1 of the pattern have it anyway.
                   {{"Test 2", "mismatchedWords 511 words > 0; stuckHighMask 0x0001 > 0x0000; "
                               "first mismatch @ 2: expected 0x0022, received 0x0023"},
                    {"Fast DIO", "a fast test failed"}}},
        TBenchCase{"ReferenceCorruptedWord",
                   {QStringLiteral("--tests=0"), QStringLiteral("--fault=0 stream-xor 5 0x0200")},
                   nullptr, 1, rvFail,
                   "Test 0 failed: Mismatch @ 5: 0705 <> 0505", {"Test 0", "Fast DIO"},
                   {{"Test 0", svFail, 1, 0x0200}},
                   // The board under test sends: its pattern starts 0x0010, 0x0101.
                   {{"Test 0", "mismatchedWords 1 words > 0; stuckHighMask 0x0200 > 0x0000; "
                               "first mismatch @ 5: expected 0x0505, received 0x0705"},
                    {"Fast DIO", "a fast test failed"}}},
        TBenchCase{"ShortTransfer",
                   {QStringLiteral("--tests=0"), QStringLiteral("--fault=1 short-transfer 512")},
                   nullptr, 1, rvFail,
                   "Test 0 failed: Error 121 reading frame from REFERENCE board.",
                   {"Test 0", "Fast DIO"},
                   {},
                   // Each transfer moves 512 of the frame's 2048 bytes.
                   {{"Test 0", "bytesShort 1536 bytes > 0"}, {"Fast DIO", "a fast test failed"}}},
        TBenchCase{"SlowStuckHigh",
                   {QStringLiteral("--tests=0"), QStringLiteral("--slow-dio"),
                    QStringLiteral("--fault=1 stuck-high 0x1")},
                   nullptr, 1, rvFail,
                   "Write ABC, Read D failed: Mismatch: 00000000 XOR 00000001 = 00000001",
                   {"Write ABC, Read D", "Write D, Read ABC"},
                   {},
                   {{"Write ABC, Read D",
                     "mismatchedSteps 160 steps > 0; stuckLowMask 0x00000001 > 0x00000000; "
                     "first mismatch @ 0: expected 0x00000001, received 0x00000000"},
                    {"Write D, Read ABC",
                     "mismatchedSteps 160 steps > 0; stuckHighMask 0x00000001 > 0x00000000; "
                     "first mismatch @ 0: expected 0x00000000, received 0x00000001"}}},
        TBenchCase{"SlowWriteFails",
                   {QStringLiteral("--tests=0"), QStringLiteral("--slow-dio"),
                    QStringLiteral("--fault=1 status DIO_WriteAll 5")},
                   nullptr, 1, rvFail,
                   "Write ABC, Read D failed: Error 5 writing board under test DIO.",
                   {"Write ABC, Read D", "Write D, Read ABC"},
                   {},
                   // Nothing was read wrong: the failed calls fail the directions.
                   {{"Write ABC, Read D", NoFigureFailed},
                    {"Write D, Read ABC", NoFigureFailed}}},
        TBenchCase{"StreamFrameFails",
                   {QStringLiteral("--tests=2"), QStringLiteral("--fault=1 status DIO_StreamFrame 5")},
                   nullptr, 1, rvFail,
                   "Test 2 failed: Error 5 reading frame from board under test.",
                   {"Test 2", "Fast DIO"},
                   {},
                   {{"Test 2", NoFigureFailed}, {"Fast DIO", "a fast test failed"}}},
        // As LockUp below, with the board under test's transfers hanging. A script, so that
        // the lines the given-up workers add after the verdict are not compared.
        TBenchCase{"UnderTestHangs",
                   {},
                   "plug 0 0x800F reference\nplug 1 0x800C\ncable 0 1\nfault 1 hang\ntick\n"
                   "speed 100\nselect TestsList \"Test 0\"\nclick AddButton\nclick TestNewButton\n"
                   "unplug 1\nwait 100\n",
                   0, rvFail, "Lock-up in test 0.", {"Test 0", "Fast DIO"},
                   {{"Test 0", svFail, 0, 0, true}},
                   {{"Test 0", "lockUp true"}, {"Fast DIO", "a fast test failed"}}},
        // The reference board's transfers never return: test 0 locks up and test 2 never
        // starts. The counter runs 100 times as fast, so the 32 s come after 0.32 s.
        TBenchCase{"LockUp",
                   {},
                   "plug 0 0x800F reference\nplug 1 0x800C\ncable 0 1\nfault 0 hang\ntick\n"
                   "speed 100\nselect TestsList \"Test 0\"\nclick AddButton\n"
                   "select TestsList \"Test 2\"\nclick AddButton\nclick TestNewButton\n"
                   "unplug 0\nwait 100\n",
                   0, rvFail, "Lock-up in test 0.", {"Test 0", "Fast DIO"},
                   {{"Test 0", svFail, 0, 0, true}},
                   {{"Test 0", "lockUp true"}, {"Fast DIO", "a fast test failed"}}}),
    [](const ::testing::TestParamInfo<TBenchCase>& Info) { return std::string(Info.param.Name); });

// Headless runs as a fixture calls them: the exit status and what is printed.
TEST(RunOnce, ExitStatusAndOutputTellPassFailNoBoardsAndUsage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sim = QStringLiteral(SIM_PROGRAM);

    const TProgramResult pass =
        RunProgram(sim, {QStringLiteral("--run-once"), QStringLiteral("--single=1")}, dir.path());
    EXPECT_EQ(pass.Status, 0) << pass.Err;
    EXPECT_EQ(pass.Out.rfind("Overall: PASS\n", 0), 0u) << pass.Out;
    EXPECT_NE(pass.Out.find("\nFast DIO: PASS\n"), std::string::npos) << pass.Out;
    EXPECT_EQ(pass.Err, "");

    const TProgramResult fail =
        RunProgram(sim, {QStringLiteral("--run-once"), QStringLiteral("--single=2"),
                         QStringLiteral("--fault"), QStringLiteral("1 stream-stuck-low 0x0001")},
                   dir.path());
    EXPECT_EQ(fail.Status, 1) << fail.Err;
    EXPECT_EQ(fail.Out.rfind("Overall: FAIL\n", 0), 0u) << fail.Out;
    EXPECT_NE(fail.Out.find("Bits that may be stuck low: 0001"), std::string::npos) << fail.Out;

    // The board under test does not answer the product query: detection finds none.
    const TProgramResult none =
        RunProgram(sim, {QStringLiteral("--run-once"), QStringLiteral("--tests=0"),
                         QStringLiteral("--fault=1 status QueryDeviceInfo 5")},
                   dir.path());
    EXPECT_EQ(none.Status, 3) << none.Err;
    EXPECT_EQ(none.Out, "No board under test found.\n");

    for (const QStringList& args :
         {QStringList{QStringLiteral("--run-once"), QStringLiteral("--tests=0"),
                      QStringLiteral("--clock=41")},
          QStringList{QStringLiteral("--run-once"), QStringLiteral("--tests=0,4")},
          // A sign is not part of a number here: -0 and +1 are not tests 0 and 1.
          QStringList{QStringLiteral("--run-once"), QStringLiteral("--tests=+1")},
          QStringList{QStringLiteral("--run-once"), QStringLiteral("--single=-0")},
          QStringList{QStringLiteral("--records=x.sqlite"), QStringLiteral("--history"),
                      QStringLiteral("--limit=+3")},
          // Serials the serial prompt would refuse.
          QStringList{QStringLiteral("--run-once"), QStringLiteral("--tests=0"),
                      QStringLiteral("--serial=") + QString(65, QLatin1Char('7'))},
          QStringList{QStringLiteral("--run-once"), QStringLiteral("--tests=0"),
                      QStringLiteral("--serial=SN\r42")},
          QStringList{QStringLiteral("--run-once")},
          QStringList{QStringLiteral("--tests=0")},
          QStringList{QStringLiteral("--run-once"), QStringLiteral("--single=0"),
                      QStringLiteral("--fault=1 no-such-fault")},
          QStringList{QStringLiteral("--history")},
          QStringList{QStringLiteral("--records=x.sqlite"), QStringLiteral("--history"),
                      QStringLiteral("--since=yesterday")},
          QStringList{QStringLiteral("--records=x.sqlite"), QStringLiteral("--export=xml"),
                      QStringLiteral("out.xml")},
          QStringList{QStringLiteral("--records=x.sqlite"), QStringLiteral("--history"),
                      QStringLiteral("--operator=A")},
          QStringList{QStringLiteral("--records=x.sqlite"), QStringLiteral("--report")}}) {
        const TProgramResult usage = RunProgram(sim, args, dir.path());
        EXPECT_EQ(usage.Status, 2) << args.join(' ').toStdString();
        EXPECT_EQ(usage.Out, "") << args.join(' ').toStdString();
        EXPECT_EQ(std::count(usage.Err.begin(), usage.Err.end(), '\n'), 1)
            << args.join(' ').toStdString() << ": " << usage.Err;
    }

    // A file that is not there is named, and reading leaves none behind; a file with no runs
    // yet is an empty history.
    const TProgramResult missing = RunProgram(
        sim, {QStringLiteral("--records=missing.sqlite"), QStringLiteral("--history")}, dir.path());
    EXPECT_EQ(missing.Status, 2);
    EXPECT_EQ(missing.Out, "");
    EXPECT_EQ(missing.Err, "brenlo-fast-test-sim: no run records at missing.sqlite\n");
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing.sqlite"))));
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(dir.filePath(QStringLiteral("empty.sqlite"))).Ok);
    }
    const TProgramResult empty = RunProgram(
        sim, {QStringLiteral("--records=empty.sqlite"), QStringLiteral("--history")}, dir.path());
    EXPECT_EQ(empty.Status, 0) << empty.Err;
    EXPECT_EQ(empty.Out, "No runs recorded.\n");
}

// The done-when round: two runs into one file, then the history and a JSON export of both.
TEST(RunOnce, HistoryAndExportShowBothRuns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sim = QStringLiteral(SIM_PROGRAM);
    const QStringList base{QStringLiteral("--run-once"), QStringLiteral("--tests"),
                           QStringLiteral("2,0"), QStringLiteral("--clock"), QStringLiteral("40"),
                           QStringLiteral("--records"), QStringLiteral("runs.sqlite")};
    EXPECT_EQ(RunProgram(sim, base, dir.path()).Status, 0);
    EXPECT_EQ(RunProgram(sim, base + QStringList{QStringLiteral("--fault"),
                                                 QStringLiteral("1 stream-xor 5 0x0200")},
                         dir.path())
                  .Status,
              1);

    const TProgramResult history = RunProgram(
        sim, {QStringLiteral("--records"), QStringLiteral("runs.sqlite"), QStringLiteral("--history")},
        dir.path());
    ASSERT_EQ(history.Status, 0) << history.Err;
    EXPECT_NE(history.Out.find("FAIL"), std::string::npos) << history.Out;
    EXPECT_NE(history.Out.find("Test 2; Fast DIO"), std::string::npos) << history.Out;
    EXPECT_NE(history.Out.find("PASS"), std::string::npos) << history.Out;

    const TProgramResult exported =
        RunProgram(sim, {QStringLiteral("--records=runs.sqlite"), QStringLiteral("--export"),
                         QStringLiteral("json"), QStringLiteral("both.json")},
                   dir.path());
    ASSERT_EQ(exported.Status, 0) << exported.Err;
    EXPECT_EQ(exported.Out, "2 runs written to both.json\n");
    QFile file(dir.filePath(QStringLiteral("both.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray runs = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(runs.size(), 2);
    QStringList verdicts;
    for (const QJsonValue& run : runs)
        verdicts << run.toObject().value(QStringLiteral("verdict")).toString();
    verdicts.sort();
    EXPECT_EQ(verdicts, (QStringList{QStringLiteral("FAIL"), QStringLiteral("PASS")}));
}

// A day at a station: passes, a failure of each kind, and a failed board retested until it
// passes. The history, every export format and the HTML report in a real browser must show it.
TEST(RunOnce, ADayOfMixedRunsGivesHistoryExportsAndAReportABrowserShows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sim = QStringLiteral(SIM_PROGRAM);
    const struct {
        const char* Serial;
        QStringList Args;
        int Status;
    } runs[] = {
        {"SN-1", {TestsTwoZero}, 0},
        {"SN-2", {TestsTwoZero, QStringLiteral("--slow-dio")}, 0},
        {"SN-3", {TestsTwoZero, QStringLiteral("--fault=1 stream-xor 5 0x0200")}, 1},
        {"SN-4", {QStringLiteral("--tests=0"), QStringLiteral("--fault=1 short-transfer 512")}, 1},
        {"SN-5", {QStringLiteral("--tests=0"), QStringLiteral("--slow-dio"),
                  QStringLiteral("--fault=1 stuck-high 0x1")}, 1},
        {"SN-3", {TestsTwoZero}, 0},
    };
    for (const auto& run : runs) {
        const TProgramResult result = RunProgram(
            sim,
            QStringList{QStringLiteral("--run-once"), QStringLiteral("--records=runs.sqlite"),
                        QStringLiteral("--clock=40"), QStringLiteral("--operator=Op 1"),
                        QStringLiteral("--serial"), QString::fromLatin1(run.Serial)} +
                run.Args,
            dir.path());
        ASSERT_EQ(result.Status, run.Status) << run.Serial << result.Out << result.Err;
    }
    const QStringList records{QStringLiteral("--records=runs.sqlite")};

    // Five boards: SN-1 and SN-2 pass first time, SN-3 on its retest.
    const TProgramResult history =
        RunProgram(sim, records + QStringList{QStringLiteral("--history")}, dir.path());
    ASSERT_EQ(history.Status, 0) << history.Err;
    const QRegularExpression dayRow(QStringLiteral(
        "\\n\\d{4}-\\d\\d-\\d\\d +6 +3 +3 +0 +5 +40\\.0% +60\\.0%\\n"));
    EXPECT_TRUE(QString::fromStdString(history.Out).contains(dayRow)) << history.Out;
    EXPECT_NE(history.Out.find("Test 2  "), std::string::npos) << history.Out;

    const TProgramResult board = RunProgram(
        sim, records + QStringList{QStringLiteral("--history"), QStringLiteral("--serial=SN-3")},
        dir.path());
    ASSERT_EQ(board.Status, 0) << board.Err;
    EXPECT_NE(board.Out.find("first mismatch @ 5: expected 0x0055, received 0x0255"),
              std::string::npos)
        << board.Out;
    const TProgramResult unknown = RunProgram(
        sim, records + QStringList{QStringLiteral("--history"), QStringLiteral("--serial=NOPE")},
        dir.path());
    EXPECT_EQ(unknown.Status, 0);
    EXPECT_EQ(unknown.Out, "No runs for serial NOPE.\n");

    // JSON to standard output; the count goes to standard error.
    const TProgramResult json = RunProgram(
        sim, records + QStringList{QStringLiteral("--export"), QStringLiteral("json"),
                                   QStringLiteral("-")},
        dir.path());
    ASSERT_EQ(json.Status, 0) << json.Err;
    EXPECT_EQ(json.Err, "6 runs written to -\n");
    QJsonParseError parseError{};
    const QJsonArray exported =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.Out), &parseError).array();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError);
    ASSERT_EQ(exported.size(), 6);
    const QJsonObject failedRun = exported[1].toObject();  // most recent first: SN-5, SN-4...
    EXPECT_EQ(failedRun["serial"].toString(), QStringLiteral("SN-5"));
    EXPECT_EQ(failedRun["operator"].toString(), QStringLiteral("Op 1"));
    EXPECT_EQ(failedRun["underTest"].toObject()["productId"].toString(), QStringLiteral("0x800C"));
    const QJsonObject slow = failedRun["sections"].toArray()[0].toObject();
    EXPECT_EQ(slow["name"].toString(), QStringLiteral("Write ABC, Read D"));
    EXPECT_EQ(slow["firstMismatch"].toObject()["received"].toString().size(), 10);  // 0x + 8

    // The other formats, each through its own parser.
    for (const char* format : {"csv", "csv-sections", "junit"}) {
        const TProgramResult out = RunProgram(
            sim, records + QStringList{QStringLiteral("--export"), QLatin1String(format),
                                       QLatin1String(format) + QStringLiteral(".out")},
            dir.path());
        ASSERT_EQ(out.Status, 0) << format << out.Err;
        QFile file(dir.filePath(QLatin1String(format) + QStringLiteral(".out")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (QLatin1String(format) == QLatin1String("junit")) {
            QXmlStreamReader xml(bytes);
            int suites = 0;
            QStringList failures;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == QLatin1String("testsuite"))
                    ++suites;
                if (xml.isStartElement() && xml.name() == QLatin1String("failure"))
                    failures << xml.attributes().value(QStringLiteral("message")).toString();
            }
            EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
            EXPECT_EQ(suites, 6);
            // A failure's message is its first measurement beyond the limits.
            EXPECT_TRUE(failures.contains(QStringLiteral("mismatchedWords 1 words, at most 0 words")))
                << failures.join('\n').toStdString();
            EXPECT_TRUE(failures.contains(QStringLiteral("bytesShort 1536 bytes, at most 0 bytes")))
                << failures.join('\n').toStdString();
            continue;
        }
        const auto rows = records_test::ReadCsv(QString::fromUtf8(bytes));
        ASSERT_TRUE(rows.has_value()) << format;
        const QStringList& header = rows->front();
        for (const auto& row : *rows)
            EXPECT_EQ(row.size(), header.size()) << format;
        if (QLatin1String(format) == QLatin1String("csv")) {
            EXPECT_EQ(rows->size(), 7u);
            EXPECT_EQ((*rows)[1][header.indexOf(QStringLiteral("uut_pid"))],
                      QStringLiteral("0x800C"));
        } else {
            bool found = false;
            for (const auto& row : *rows)
                if (row[header.indexOf(QStringLiteral("section"))] == QLatin1String("Test 0") &&
                    row[header.indexOf(QStringLiteral("serial"))] == QLatin1String("SN-4")) {
                    found = true;
                    EXPECT_EQ(row[header.indexOf(QStringLiteral("bytes_short"))],
                              QStringLiteral("1536"));
                    EXPECT_EQ(row[header.indexOf(QStringLiteral("verdict"))],
                              QStringLiteral("FAIL"));
                }
            EXPECT_TRUE(found);
        }
    }

    // The report, opened in a real browser with no network at hand.
    const TProgramResult report = RunProgram(
        sim, records + QStringList{QStringLiteral("--report"), QStringLiteral("day.html")},
        dir.path());
    ASSERT_EQ(report.Status, 0) << report.Err;
    EXPECT_EQ(report.Out, "Report of 6 runs written to day.html\n");
    const TBrowserView view = OpenInBrowser(dir.filePath(QStringLiteral("day.html")), dir.path());
    ASSERT_TRUE(view.Ok) << view.Error;
    EXPECT_TRUE(view.Dom.contains(QStringLiteral("<svg id=\"yield-chart\"")));
    EXPECT_TRUE(view.Dom.contains(QStringLiteral("<svg id=\"pareto-chart\"")));
    EXPECT_TRUE(view.Dom.contains(QStringLiteral("First-pass yield")));
    // The failed boards' table lists SN-3, SN-4 and SN-5, SN-3 with its first mismatch and
    // link to its sections; SN-1 passed and is not there.
    const qsizetype table = view.Dom.indexOf(QStringLiteral("<table id=\"failed-boards\">"));
    ASSERT_GE(table, 0);
    const QString failedBoards = view.Dom.mid(table, view.Dom.indexOf("</table>", table) - table);
    for (const char* serial : {"SN-3", "SN-4", "SN-5"})
        EXPECT_TRUE(failedBoards.contains(QLatin1String(serial))) << serial;
    EXPECT_FALSE(failedBoards.contains(QStringLiteral("SN-1")));
    EXPECT_TRUE(failedBoards.contains(QStringLiteral("@ 5: expected 0x0055, received 0x0255")));
    EXPECT_TRUE(failedBoards.contains(QStringLiteral("passed on retest")));
    const QRegularExpression link(QStringLiteral("href=\"#(run-\\d+-s\\d+)\""));
    const auto match = link.match(failedBoards);
    ASSERT_TRUE(match.hasMatch());
    EXPECT_TRUE(view.Dom.contains(QStringLiteral("id=\"%1\"").arg(match.captured(1))));
    EXPECT_EQ(view.PageRequests, QStringList{}) << "the report loads from outside";
    EXPECT_GT(view.ScreenshotBytes, 10000);  // a page with two charts, not a blank one

    // --serial chooses the report's runs too, as --help says: SN-3's failed run and retest.
    const TProgramResult oneBoard = RunProgram(
        sim, records + QStringList{QStringLiteral("--report"), QStringLiteral("sn-3.html"),
                                   QStringLiteral("--serial=SN-3")},
        dir.path());
    ASSERT_EQ(oneBoard.Status, 0) << oneBoard.Err;
    EXPECT_EQ(oneBoard.Out, "Report of 2 runs written to sn-3.html\n");
}

// The browser check itself can fail: a page that loads an image from a server is caught.
TEST(Browser, APageThatLoadsFromOutsideIsCaught)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile page(dir.filePath(QStringLiteral("outside.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><html><body><img src=\"http://192.0.2.1/logo.png\"></body></html>");
    page.close();
    const TBrowserView view = OpenInBrowser(page.fileName(), dir.path(), false);
    ASSERT_TRUE(view.Ok) << view.Error;
    EXPECT_EQ(view.PageRequests, QStringList{QStringLiteral("http://192.0.2.1/logo.png")});
}

}  // namespace

namespace {
// A bench script run with --config shows the station's plan as the window starts with it,
// and the settings' warnings in Memo1; without --config the script's window is as at start.
TEST(StationSettings, AScriptRunWithConfigShowsThePresetPlan)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile ini(dir.filePath(QStringLiteral("station.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The serial prompt is left off in a script: its click would wait for ever.
    ini.write("[Station]\nSerialPromt=true\nSerialPrompt=true\n[Plan]\nRunOrder=2,0\n"
              "CheckSlowDio=true\nClock=40\nLocked=true\n");
    ini.close();
    const QByteArray script = "print control RunList\nprint control CheckSlowDio\n"
                              "print control Label4\nprint detail\n";
    const QString sim = QStringLiteral(SIM_PROGRAM);
    const TProgramResult preset =
        RunProgram(sim, {QStringLiteral("--config"), QStringLiteral("station.ini"),
                         QStringLiteral("--script"), QStringLiteral("-")},
                   dir.path(),
                   script + "plug 0 0x800F reference\nplug 1 0x800C\ncable 0 1\ntick\n"
                            "click TestNewButton\nprint status\n");
    ASSERT_EQ(preset.Status, 0) << preset.Err;
    EXPECT_EQ(preset.Out,
              "control| RunList enabled=no items=\"Test 2\",\"Test 0\" selected=none\n"
              "control| CheckSlowDio text=\"Check Slow DIO\" enabled=no checked=yes\n"
              "control| Label4 text=\"40 MHz\" enabled=yes\n"
              "detail| Memo1\n"
              "detail| station.ini:2: unknown key SerialPromt in [Station]\n"
              "status| pass\n");

    const TProgramResult plain =
        RunProgram(sim, {QStringLiteral("--script"), QStringLiteral("-")}, dir.path(), script);
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    EXPECT_EQ(plain.Out, "control| RunList enabled=yes items= selected=none\n"
                         "control| CheckSlowDio text=\"Check Slow DIO\" enabled=yes checked=no\n"
                         "control| Label4 text=\"1 MHz\" enabled=yes\n"
                         "detail| Memo1\n");
}
}  // namespace

// A record that neither the database nor any fallback file could keep: the verdict still
// prints, the loss follows it on standard error, and the status says that no record exists,
// whatever the verdict (a harness reading 0 or 1 would take the run for a recorded one).
TEST(RunOnce, ARecordKeptNowhereEndsWithItsOwnStatus)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file where the records folder and the data folder should be: nothing can be created.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString blocked = blocker.fileName();
    for (const auto& [fault, verdict] :
         std::vector<std::pair<QString, std::string>>{{QString(), "PASS"},
                                                      {QStringLiteral("1 stream-xor 5 0x0200"),
                                                       "FAIL"}}) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), blocked + QStringLiteral("/data"));
        environment.insert(QStringLiteral("HOME"), blocked);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        QStringList args{QStringLiteral("--run-once"), QStringLiteral("--tests=2"),
                         QStringLiteral("--records"), blocked + QStringLiteral("/runs.sqlite")};
        if (!fault.isEmpty())
            args << QStringLiteral("--fault") << fault;
        process.start(QStringLiteral(SIM_PROGRAM), args);
        ASSERT_TRUE(process.waitForFinished(60000));
        const std::string out = process.readAllStandardOutput().toStdString();
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitCode(), 8) << verdict << ": " << err;
        EXPECT_EQ(out.rfind("Overall: " + verdict + "\n", 0), 0u) << out;
        EXPECT_NE(err.find("Run record LOST: "), std::string::npos) << err;
        EXPECT_NE(err.find("Not a directory"), std::string::npos) << err;
    }
}

namespace {
QString WriteIni(const QTemporaryDir& Dir, const QByteArray& Text)
{
    QFile ini(Dir.filePath(QStringLiteral("station.ini")));
    EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(Text);
    return ini.fileName();
}
}  // namespace

// A station whose plan is set in its settings runs it headless as the window would; locked,
// nothing on the command line changes it.
TEST(RunOnce, TheStationsPlanRunsAndALockedOneCannotBeChanged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sim = QStringLiteral(SIM_PROGRAM);
    const QString open = WriteIni(dir, "[Plan]\nRunOrder=2,0\nClock=40\n");
    const TProgramResult planned =
        RunProgram(sim, {QStringLiteral("--config"), open, QStringLiteral("--run-once")}, dir.path());
    EXPECT_EQ(planned.Status, 0) << planned.Err;
    const size_t test2 =
        planned.Out.find("Test 2 => Reference board writing to test board (40MHz clock source).");
    EXPECT_NE(test2, std::string::npos) << planned.Out;
    EXPECT_LT(test2, planned.Out.find("Test 0 => ")) << planned.Out;

    // Not locked: the command line changes what it names.
    const TProgramResult changed =
        RunProgram(sim, {QStringLiteral("--config"), open, QStringLiteral("--run-once"),
                         QStringLiteral("--tests=1"), QStringLiteral("--clock=2")},
                   dir.path());
    EXPECT_EQ(changed.Status, 0) << changed.Err;
    EXPECT_NE(changed.Out.find("Test 1 => Test board (2MHz clock source) writing to reference "
                               "board."),
              std::string::npos)
        << changed.Out;
    EXPECT_EQ(changed.Out.find("Test 2 => "), std::string::npos) << changed.Out;

    const QString locked = WriteIni(dir, "[Plan]\nRunOrder=2,0\nClock=40\nLocked=true\n");
    for (const QStringList& extra :
         {QStringList{QStringLiteral("--tests=0")}, QStringList{QStringLiteral("--single=0")},
          QStringList{QStringLiteral("--clock=5")}, QStringList{QStringLiteral("--slow-dio")},
          QStringList{QStringLiteral("--dio-config")}, QStringList{QStringLiteral("--fifo-size")}}) {
        const TProgramResult refused = RunProgram(
            sim, QStringList{QStringLiteral("--config"), locked, QStringLiteral("--run-once")} + extra,
            dir.path());
        EXPECT_EQ(refused.Status, 2) << extra.join(' ').toStdString();
        EXPECT_EQ(refused.Out, "");
        EXPECT_EQ(refused.Err, "brenlo-fast-test-sim: " +
                                   extra.constFirst().section(QLatin1Char('='), 0, 0).toStdString() +
                                   ": the station's plan is locked ([Plan] Locked=true in the "
                                   "station settings); --run-once runs it as set (see "
                                   "brenlo-fast-test-sim --help)\n");
    }
    const TProgramResult asSet =
        RunProgram(sim, {QStringLiteral("--config"), locked, QStringLiteral("--run-once")}, dir.path());
    EXPECT_EQ(asSet.Status, 0) << asSet.Err;
    EXPECT_NE(asSet.Out.find("(40MHz clock source)"), std::string::npos) << asSet.Out;
}

// With records kept, a run that would test nothing is refused before any board is touched:
// one line, the verdict shown stays, nothing recorded. Without records the window runs it as
// it always did.
TEST(RunOnce, APlanThatTestsNothingIsRefusedWhenRecordsAreKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sim = QStringLiteral(SIM_PROGRAM);
    const std::string refusal =
        "Nothing to test: list at least one test in \"execute order\" or tick a check.";

    // The command line cannot give an empty list; a station's plan can.
    const QString empty = WriteIni(dir, "[Plan]\nRunOrder=\n");
    const TProgramResult headless =
        RunProgram(sim, {QStringLiteral("--config"), empty, QStringLiteral("--run-once"),
                         QStringLiteral("--records=runs.sqlite")},
                   dir.path());
    EXPECT_EQ(headless.Status, 2) << headless.Err;
    EXPECT_EQ(headless.Out, refusal + "\n");

    const QByteArray bench = "plug 0 0x800F reference\nplug 1 0x800C\ncable 0 1\ntick\n"
                             "select TestsList \"Test 0\"\nclick AddButton\nclick TestNewButton\n"
                             "select RunList \"Test 0\"\nclick SubButton\ncalls clear\n"
                             "click TestNewButton\nprint result\nprint status\nprint calls\n";
    const TProgramResult window =
        RunProgram(sim, {QStringLiteral("--script"), QStringLiteral("-")}, dir.path(),
                   "records runs.sqlite\n" + bench);
    EXPECT_EQ(window.Status, 0) << window.Err;
    EXPECT_EQ(window.Out, "result| " + refusal + "\nstatus| pass\n");
    EXPECT_EQ(StoredRuns(dir.filePath(QStringLiteral("runs.sqlite"))).size(), 1u);

    const TProgramResult unrecorded =
        RunProgram(sim, {QStringLiteral("--script"), QStringLiteral("-")}, dir.path(), bench);
    EXPECT_EQ(unrecorded.Status, 0) << unrecorded.Err;
    EXPECT_NE(unrecorded.Out.find("result| Overall: PASS\n"), std::string::npos) << unrecorded.Out;

    // A board that cannot send skips Tests 0 and 1: listing only those tests nothing either,
    // as a run of all listed steps or as the single test.
    const TProgramResult skipped = RunProgram(
        sim, {QStringLiteral("--script"), QStringLiteral("-")}, dir.path(),
        "records runs.sqlite\nplug 0 0x800F reference\nplug 1 0x800D\ncable 0 1\ntick\n"
        "select TestsList \"Test 1\"\nclick AddButton\nclick TestNewButton\nprint result\n"
        "print status\ntestnumber 0\nclick RunSingleTest\nprint result\nprint status\n");
    EXPECT_EQ(skipped.Status, 0) << skipped.Err;
    EXPECT_EQ(skipped.Out, "result| " + refusal + "\nstatus| idle\nresult| " + refusal +
                               "\nstatus| idle\n");
    EXPECT_EQ(StoredRuns(dir.filePath(QStringLiteral("runs.sqlite"))).size(), 1u);
}

// Each record names the plan and the fixture that tested the board: the station plan's name
// and digest, whether it was locked, the reference board of the settings and its count of
// runs here; past ReferenceBoardRuns the station warns once.
TEST(RunOnce, TheRecordNamesThePlanAndTheFixture)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sim = QStringLiteral(SIM_PROGRAM);
    const QString ini = WriteIni(dir, "[Station]\nName=Line 1\nReferenceBoard=REF-0042\n"
                                      "ReferenceBoardRuns=1\n[Plan]\nName=Production v3\n"
                                      "RunOrder=2,0\nCheckSlowDio=true\nLocked=true\n");
    const QStringList args{QStringLiteral("--config"), ini, QStringLiteral("--run-once"),
                           QStringLiteral("--records=runs.sqlite")};
    const TProgramResult first = RunProgram(sim, args, dir.path());
    EXPECT_EQ(first.Status, 0) << first.Err;
    EXPECT_EQ(first.Err, "");
    const TProgramResult second = RunProgram(
        sim, args + QStringList{QStringLiteral("--fault=1 stuck-high 0x1")}, dir.path());
    EXPECT_EQ(second.Status, 1) << second.Err;
    EXPECT_EQ(second.Err, "Reference board REF-0042 has made 2 runs on this station, more than "
                          "the 1 of ReferenceBoardRuns: check its connector and the cable, or "
                          "replace it.\n");

    TStationSettings settings;
    QString error;
    ASSERT_TRUE(LoadStationSettings(ini, &settings, &error)) << error.toStdString();
    const std::vector<TRunRecord> runs = StoredRuns(dir.filePath(QStringLiteral("runs.sqlite")));
    ASSERT_EQ(runs.size(), 2u);
    for (const TRunRecord& r : runs) {
        EXPECT_TRUE(r.PlanLocked);
        EXPECT_EQ(r.PlanName, std::optional<std::string>("Production v3"));
        EXPECT_EQ(r.PlanDigest, std::optional<std::string>(StationPlanDigest(*settings.Plan)));
        EXPECT_EQ(r.ReferenceBoard, std::optional<std::string>("REF-0042"));
        // The slow DIO test failed the second run: its plan is still the planned order.
        EXPECT_EQ(r.RunOrder, (std::vector<int32_t>{2, 0}));
    }
    EXPECT_EQ(runs[0].ReferenceBoardRuns, std::optional<int64_t>(2));  // the most recent first
    EXPECT_EQ(runs[1].ReferenceBoardRuns, std::optional<int64_t>(1));
    EXPECT_EQ(runs[0].Verdict, rvFail);

    // The history and the report show the fixture's yield and the failed run's plan.
    const QString plan = QStringLiteral("Production v3 (%1), locked")
                             .arg(QString::fromStdString(StationPlanDigest(*settings.Plan)));
    const TProgramResult history = RunProgram(
        sim, {QStringLiteral("--records=runs.sqlite"), QStringLiteral("--history")}, dir.path());
    EXPECT_NE(history.Out.find("Yield per reference board\n"
                               "Station / reference board  Runs  Pass  Fail  Aborted  Boards  "
                               "First-pass yield  Final yield\n"
                               "Line 1 / REF-0042             2     1     1        0       2"),
              std::string::npos)
        << history.Out;
    const TProgramResult report =
        RunProgram(sim, {QStringLiteral("--records=runs.sqlite"), QStringLiteral("--report"),
                         QStringLiteral("r.html")},
                   dir.path());
    ASSERT_EQ(report.Status, 0) << report.Err;
    QFile html(dir.filePath(QStringLiteral("r.html")));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(html.readAll());
    const qsizetype fixtures = page.indexOf(QStringLiteral("<table id=\"reference-boards\">"));
    ASSERT_GE(fixtures, 0);
    EXPECT_TRUE(page.mid(fixtures, page.indexOf(QStringLiteral("</table>"), fixtures) - fixtures)
                    .contains(QStringLiteral("<td>Line 1 / REF-0042</td><td>2</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>%1</td><td>REF-0042 (run 2)</td>").arg(plan)))
        << page.toStdString();

    // Not locked, and changed on the command line: the record says so, with the digest of
    // what ran.
    const QString open = WriteIni(dir, "[Plan]\nName=Production v3\nRunOrder=2,0\n");
    const QStringList openArgs{QStringLiteral("--config"), open, QStringLiteral("--run-once"),
                               QStringLiteral("--records=open.sqlite")};
    ASSERT_EQ(RunProgram(sim, openArgs, dir.path()).Status, 0);
    ASSERT_EQ(RunProgram(sim, openArgs + QStringList{QStringLiteral("--tests=1")}, dir.path()).Status,
              0);
    const std::vector<TRunRecord> changed = StoredRuns(dir.filePath(QStringLiteral("open.sqlite")));
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[1].PlanName, std::optional<std::string>("Production v3"));
    EXPECT_EQ(changed[0].PlanName, std::optional<std::string>("Production v3 (changed)"));
    EXPECT_EQ(changed[1].PlanDigest,
              std::optional<std::string>(StationPlanDigest({{2, 0}, false, false, false, 1, false, {}})));
    EXPECT_EQ(changed[0].PlanDigest,
              std::optional<std::string>(StationPlanDigest({{1}, false, false, false, 1, false, {}})));
}
