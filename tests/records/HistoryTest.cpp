#include "records/History.h"
#include "records/HistoryFilter.h"
#include "records/TerminalText.h"

#include "RecordFixture.h"

#include <gtest/gtest.h>

namespace records_test {
namespace {

// One board's runs with their details: each run's plan and reference board below them.
TEST(HistoryTest, DetailsNameEachRunsPlanAndReferenceBoard)
{
    TRunRecord named = PassingRun();
    TRunRecord older = PassingRun();
    older.PlanName.reset();
    older.PlanDigest.reset();
    older.PlanLocked = false;
    older.ReferenceBoard.reset();
    older.ReferenceBoardRuns.reset();
    older.StartUtc = Utc(1, 8, 0);
    const std::string text = FormatHistory({named, older}, {}, true).toStdString();
    EXPECT_NE(text.find("Plans and reference boards\n"
                        "Time (UTC)           Plan                                             "
                        "Reference board  Its run\n"
                        "2024-05-01 09:15:02  Production v3 (sha256:0123456789abcdef), locked  "
                        "REF-0042              17\n"
                        "2024-05-01 08:00:00  -                                                -  "
                        "                    -\n"),
              std::string::npos)
        << text;
}

TEST(HistoryTest, TableListsEachRunAndTheYieldOfEachDay)
{
    auto setups = Setups();
    std::vector<TRunRecord> records;
    const QDateTime starts[] = {Utc(2, 8, 1, 5), Utc(1, 17, 30), Utc(1, 23, 59, 59),
                                Utc(1, 9, 0), Utc(1, 8, 0)};
    for (size_t i = 0; i < setups.size(); ++i) {
        records.push_back(setups[i].Record);
        records.back().StartUtc = starts[i];
    }
    // The failing run was made on another reference board of the station.
    records[1].ReferenceBoard = "REF-0099";
    EXPECT_EQ(FormatHistory(records).toStdString(),
              "Time (UTC)           Serial   Operator     PID     Verdict                                   Failed sections\n"
              "2024-05-02 08:01:05  SN-0001  A. Operator  0x800C  PASS\n"
              "2024-05-01 17:30:00  SN-0002  A. Operator  0x800C  FAIL                                      Fast DIO; Test 2\n"
              "2024-05-01 23:59:59  -        -            0x800C  ABORTED (lock-up in Test 0)               Fast DIO; Test 0\n"
              "2024-05-01 09:00:00  SN-0003  A. Operator  0x800C  ABORTED (Board under test disconnected.)  Write ABC, Read D\n"
              "2024-05-01 08:00:00  SN-0004  A. Operator  0x800D  PASS                                      FIFO sizes\n"
              "\n"
              // Aborted runs judge no board: the first day has SN-0002 and SN-0004.
              "Yield per day (UTC)\n"
              "Day         Runs  Pass  Fail  Aborted  Boards  First-pass yield  Final yield\n"
              "2024-05-01     4     1     1        2       2             50.0%        50.0%\n"
              "2024-05-02     1     1     0        0       1            100.0%       100.0%\n"
              "\n"
              "Yield per station\n"
              "Station            Runs  Pass  Fail  Aborted  Boards  First-pass yield  Final yield\n"
              "Line 2, station A     5     2     1        2       3             66.7%        66.7%\n"
              "\n"
              // One fixture's yield beside the other's.
              "Yield per reference board\n"
              "Station / reference board     Runs  Pass  Fail  Aborted  Boards  First-pass yield  Final yield\n"
              "Line 2, station A / REF-0042     4     2     0        2       2            100.0%       100.0%\n"
              "Line 2, station A / REF-0099     1     0     1        0       1              0.0%         0.0%\n"
              "\n"
              // A run that passed with a failed FIFO check counts; "Fast DIO" does not.
              "Failing sections, most frequent first\n"
              "Section     Failures  Share  Cumulative\n"
              "FIFO sizes         1  50.0%       50.0%\n"
              "Test 2             1  50.0%      100.0%\n");
}

// The second argument replaces the default sentence for an empty list, and the line end is added
// to it either way.
TEST(HistoryTest, NoRunsSaysWhatWasAsked)
{
    EXPECT_EQ(FormatHistory({}), QStringLiteral("No runs recorded.\n"));
    EXPECT_EQ(FormatHistory({}, QStringLiteral("No runs for serial X.")),
              QStringLiteral("No runs for serial X.\n"));
}

// Three boards on two stations: A fails, is retested and passes; B passes; C fails twice, with
// an aborted run between. A run without a serial is a board of its own.
TEST(HistoryTest, FirstPassYieldCountsEachBoardsFirstRunAndFinalYieldItsLast)
{
    // The runs are listed oldest first, so a board's first and last entries are its first and last
    // runs.
    const struct {
        const char* Serial;  // null: no serial
        const char* Station;
        TRunVerdict Verdict;
        QDateTime Start;
    } runs[] = {
        {"A", "S1", rvFail, Utc(1, 8, 0)},   {"B", "S1", rvPass, Utc(1, 8, 5)},
        {"C", "S2", rvFail, Utc(1, 8, 10)},  {"A", "S2", rvPass, Utc(1, 9, 0)},
        {"C", "S2", rvAborted, Utc(1, 9, 5)}, {"C", "S1", rvFail, Utc(2, 7, 0)},
        {nullptr, "S1", rvPass, Utc(2, 7, 30)},
    };
    std::vector<TRunRecord> records;
    for (const auto& run : runs) {
        TRunRecord r = PassingRun();
        r.Uid = "u" + std::to_string(records.size());
        r.Serial = run.Serial ? std::optional<std::string>(run.Serial) : std::nullopt;
        r.Station = run.Station;
        r.Verdict = run.Verdict;
        r.StartUtc = run.Start;
        // Index 4 is the Test 2 section of PassingRun. The aborted run gets the failed section
        // too, which the count of failing sections below must leave out.
        if (run.Verdict != rvPass)
            r.Sections[4].Verdict = svFail;
        records.push_back(r);
    }
    const auto days = YieldBy(records, DayKey);
    ASSERT_EQ(days.size(), 2u);
    // Day 1: boards A, B, C first tested; B passed first time; A and B pass at the end.
    EXPECT_EQ(days[0].Key, QStringLiteral("2024-05-01"));
    EXPECT_EQ(days[0].Runs, 5);
    EXPECT_EQ(days[0].Aborted, 1);
    // A and C have two runs each on this day, yet each is one board: 5 runs, 3 boards.
    EXPECT_EQ(days[0].Boards, 3);
    EXPECT_EQ(days[0].FirstPass, 1);
    // C is missing here because its last run, on day 2, failed. 2 of 3 boards gives the 66.7% in
    // the text below.
    EXPECT_EQ(days[0].FinalPass, 2);
    // Day 2: C's retest counts with its first day; the serial-less run is one new board.
    EXPECT_EQ(days[1].Runs, 2);
    EXPECT_EQ(days[1].Boards, 1);
    EXPECT_EQ(days[1].FirstPass, 1);
    const auto stations = YieldBy(records, StationKey);
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[0].Key, QStringLiteral("S1"));
    EXPECT_EQ(stations[0].Boards, 3);  // A, B and the serial-less board were first seen on S1
    EXPECT_EQ(stations[0].FirstPass, 2);
    EXPECT_EQ(stations[1].Boards, 1);  // C
    // A's passing retest ran on S2 but earns S2 nothing, since A was first seen on S1. C's last
    // run failed.
    EXPECT_EQ(stations[1].FinalPass, 0);

    const auto pareto = FailurePareto(records);
    ASSERT_EQ(pareto.size(), 1u);
    EXPECT_EQ(pareto[0].Section, QStringLiteral("Test 2"));
    // These are the failed runs of A, C and C again. The aborted run of C would have made it 4.
    EXPECT_EQ(pareto[0].Failures, 3);

    const QString text = FormatHistory(records);
    EXPECT_TRUE(text.contains(QStringLiteral(
        "Day         Runs  Pass  Fail  Aborted  Boards  First-pass yield  Final yield\n"
        "2024-05-01     5     2     2        1       3             33.3%        66.7%\n"
        "2024-05-02     2     1     1        0       1            100.0%       100.0%\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Test 2          3  100.0%      100.0%")))
        << text.toStdString();
}

TEST(HistoryTest, SinceTakesIso8601DatesAndTimes)
{
    const struct {
        const char* Text;
        QDateTime Expected;  // invalid: refused
    } cases[] = {
        {"2024-05-01", Utc(1, 0, 0)},
        {"2024-05-01T14:30", Utc(1, 14, 30)},
        {"2024-05-01T14:30:15Z", Utc(1, 14, 30, 15)},
        {"2024-05-01T14:30:00+02:00", Utc(1, 12, 30)},
        {"2024-05-01T14:30:00.250Z", Utc(1, 14, 30, 0, 250)},
        {"2024-5-1", {}},
        {"01/05/2024", {}},
        {"yesterday", {}},
        {"2024-02-30", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        QDateTime since;
        QString error;
        // A text without an offset is taken as UTC. With one it is converted: 14:30 at +02:00
        // becomes 12:30 UTC. 2024-02-30 has the right form but is no calendar day, so it is
        // refused.
        const bool ok = ParseHistorySince(QString::fromLatin1(c.Text), &since, &error);
        EXPECT_EQ(ok, c.Expected.isValid());
        // QDateTime compares the instant, so it does not matter in which offset the result is
        // held.
        if (ok)
            EXPECT_EQ(since, c.Expected);
        else
            EXPECT_TRUE(error.contains(QLatin1String("ISO 8601")));
    }
}

// Every escaped form reads back one way: a backslash is doubled exactly where it would start an
// escape, and text with nothing to escape (beyond ASCII included) is left as it is.
TEST(TerminalTextTest, EachFormReadsBackOneWay)
{
    const struct {
        const char* Name;
        QString Text;
        QString Shown;
    } cases[] = {
        {"plain", QStringLiteral("SN-1 \u00B5s \u00A0\u00FF"),
         QStringLiteral("SN-1 \u00B5s \u00A0\u00FF")},
        {"NUL and NEL", QString(QChar(0)) + QStringLiteral("\u0085"), QStringLiteral("\\x00\\x85")},
        {"vertical tab and form feed", QStringLiteral("a\vb\fc"), QStringLiteral("a\\x0Bb\\x0Cc")},
        {"backslash before ESC", QStringLiteral("a\\\x1B"), QStringLiteral("a\\\\\\x1B")},
        {"backslash before n", QStringLiteral("a\\n"), QStringLiteral("a\\\\n")},
        {"two backslashes", QStringLiteral("a\\\\b"), QStringLiteral("a\\\\\\b")},
        {"a pattern", QStringLiteral("SN-\\d{4}\\"), QStringLiteral("SN-\\d{4}\\")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TerminalText(c.Text).toStdString(), c.Shown.toStdString());
    }
}

}  // namespace
}  // namespace records_test
