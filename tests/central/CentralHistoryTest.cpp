// The central database's history as the terminal shows it.
#include "central/CentralHistory.h"

#include "tests/records/RecordFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using records_test::PassingRun;

// The central history's rows hold every station's stored text: escaped as in the station's own.
TEST(CentralHistoryTest, ShowsStoredTextEscapedInOneRowPerRun)
{
    TRunRecord r = PassingRun();
    r.Station = "Line\x1B[2J 1";
    r.Serial = "SN-1\r\n2024-05-01 09:00:00  Line 2";
    const std::string text = FormatCentralHistory({r}).toStdString();
    EXPECT_EQ(text.substr(0, text.find("\n\n") + 1),
              "Time (UTC)           Station        Serial                               PID     "
              "Verdict  Failed sections\n"
              "2024-05-01 09:15:02  Line\\x1B[2J 1  SN-1\\r\\n2024-05-01 09:00:00  Line 2  0x800C"
              "  PASS\n");
    EXPECT_NE(text.find("\nLine\\x1B[2J 1  2024-05-01"), std::string::npos) << text;
}

// Section names have commas of their own: the failed ones are told apart by "; ", as in the
// station's own history.
TEST(CentralHistoryTest, FailedSectionsStandApart)
{
    TRunRecord r = PassingRun();
    r.Verdict = rvFail;
    for (auto& section : r.Sections)
        if (section.Name == SectionWriteAbcReadD || section.Name == SectionWriteDReadAbc)
            section.Verdict = svFail;
    const std::string text = FormatCentralHistory({r}).toStdString();
    EXPECT_NE(text.find("  FAIL     Write ABC, Read D; Write D, Read ABC\n"), std::string::npos)
        << text;
}
}  // namespace
