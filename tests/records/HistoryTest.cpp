#include "records/History.h"
#include "records/HistoryFilter.h"

#include "RecordFixture.h"

#include <gtest/gtest.h>

namespace records_test {
namespace {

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
    EXPECT_EQ(FormatHistory(records).toStdString(),
              "Time (UTC)           Serial   PID   Verdict                                   Failed sections\n"
              "2024-05-02 08:01:05  SN-0001  800C  PASS\n"
              "2024-05-01 17:30:00  SN-0002  800C  FAIL                                      Fast DIO, Test 2\n"
              "2024-05-01 23:59:59  -        800C  ABORTED (lock-up in Test 0)               Fast DIO, Test 0\n"
              "2024-05-01 09:00:00  SN-0003  800C  ABORTED (Board under test disconnected.)  Write ABC, Read D\n"
              "2024-05-01 08:00:00  SN-0004  800D  PASS                                      FIFO sizes\n"
              "\n"
              "Yield per day (UTC)\n"
              "Day         Runs  Pass  Fail  Aborted   Yield\n"
              "2024-05-01     4     1     1        2   25.0%\n"
              "2024-05-02     1     1     0        0  100.0%\n");
}

TEST(HistoryTest, NoRunsSaysSo)
{
    EXPECT_EQ(FormatHistory({}), QStringLiteral("No runs recorded.\n"));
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
        const bool ok = ParseHistorySince(QString::fromLatin1(c.Text), &since, &error);
        EXPECT_EQ(ok, c.Expected.isValid());
        if (ok)
            EXPECT_EQ(since, c.Expected);
        else
            EXPECT_TRUE(error.contains(QLatin1String("ISO 8601")));
    }
}

}  // namespace
}  // namespace records_test
