// The station's headless runs and their records, as a user starts them: the simulator program
// with --run-once (or a bench script with `records PATH`), a real SQLite file in a temporary
// folder, and the records read back through the record store.
#include "records/RecordStore.h"

#include "tests/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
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
                         QStringLiteral("--serial"), QStringLiteral("SN-42")};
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
    EXPECT_FALSE(r.ResultLog.empty());
    EXPECT_EQ(r.ResultLog[0].rfind("Overall: ", 0), 0u);
    if (!c.Script) {
        EXPECT_EQ(r.Serial, std::optional<std::string>("SN-42"));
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
                   nullptr, 1, rvFail, "", {"Test 2", "Fast DIO"},
                   {{"Test 2", svFail, 1, 0x0200}, {"Test 0", svPass}, {"Fast DIO", svFail}}},
        // The board under test goes away in the first slow direction: the run is aborted, and
        // the step it went away in (its reads give 0) is the direction's one mismatch.
        TBenchCase{"Disconnection",
                   {TestsTwoZero, QStringLiteral("--slow-dio"),
                    QStringLiteral("--fault=1 unplug-after DIO_WriteAll 5")},
                   nullptr, 1, rvAborted, "Board under test disconnected.", {"Write ABC, Read D"},
                   {{"Write ABC, Read D", svFail, 1, 0x00FFFFFF}}},
        // A board under test with 64 kB where its product ID says 128 kB: the FIFO section
        // fails with both sizes while the run's verdict stays PASS.
        TBenchCase{"FifoMismatch",
                   {QStringLiteral("--tests=2"), QStringLiteral("--fifo-size"),
                    QStringLiteral("--speed=1000"), QStringLiteral("--fault=1 fifo 65536")},
                   nullptr, 0, rvPass, "", {"FIFO sizes"},
                   {{"Test 2", svPass},
                    {"FIFO sizes", svFail, 0, 0, false, 65536, 131072}}},
        // The reference board's transfers never return: test 0 locks up and test 2 never
        // starts. The counter runs 100 times as fast, so the 32 s come after 0.32 s.
        TBenchCase{"LockUp",
                   {},
                   "plug 0 0x800F reference\nplug 1 0x800C\ncable 0 1\nfault 0 hang\ntick\n"
                   "speed 100\nselect TestsList \"Test 0\"\nclick AddButton\n"
                   "select TestsList \"Test 2\"\nclick AddButton\nclick TestNewButton\n"
                   "unplug 0\nwait 100\n",
                   0, rvFail, "Lock-up in test 0.", {"Test 0", "Fast DIO"},
                   {{"Test 0", svFail, 0, 0, true}}}),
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
          QStringList{QStringLiteral("--run-once")},
          QStringList{QStringLiteral("--tests=0")},
          QStringList{QStringLiteral("--run-once"), QStringLiteral("--single=0"),
                      QStringLiteral("--fault=1 no-such-fault")},
          QStringList{QStringLiteral("--history")},
          QStringList{QStringLiteral("--records=x.sqlite"), QStringLiteral("--history"),
                      QStringLiteral("--since=yesterday")},
          QStringList{QStringLiteral("--records=x.sqlite"), QStringLiteral("--export=xml"),
                      QStringLiteral("out.xml")},
          QStringList{QStringLiteral("--records=missing.sqlite"), QStringLiteral("--history")}}) {
        const TProgramResult usage = RunProgram(sim, args, dir.path());
        EXPECT_EQ(usage.Status, 2) << args.join(' ').toStdString();
        EXPECT_EQ(usage.Out, "") << args.join(' ').toStdString();
        EXPECT_EQ(std::count(usage.Err.begin(), usage.Err.end(), '\n'), 1)
            << args.join(' ').toStdString() << ": " << usage.Err;
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing.sqlite"))));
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
    EXPECT_NE(history.Out.find("Test 2, Fast DIO"), std::string::npos) << history.Out;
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

}  // namespace
