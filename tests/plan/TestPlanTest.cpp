/*
 * Checks the plan of four tests: its rate text, the lines a tick logs, the table of devices and
 * clock rates, and the buttons that move tests between the two lists. A tick logs the plan once
 * per clock setting. Moving the track bar empties the result log and clears TestPlanLogged, so the
 * next tick logs the plan again with the new rate, while the table takes that rate at once.
 */
#include "tests/WindowBenchFixture.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>

namespace {
using Lines = std::vector<std::string>;
using TestPlanTest = TWindowBenchFixture;

std::vector<std::string> Items(const QListWidget& List)
{
    std::vector<std::string> items;
    for (int i = 0; i < List.count(); ++i)
        items.push_back(List.item(i)->text().toStdString());
    return items;
}

// An empty selection reads as "none", so a step can state it like an item's text.
std::string Selected(const QListWidget& List)
{
    const auto selected = List.selectedItems();
    return selected.isEmpty() ? "none" : selected.first()->text().toStdString();
}

TEST(ClockSourceText, NamesTheRateOrNothing)
{
    // Zero marks the side that does not supply the clock. The leading space belongs to the text,
    // so a sentence without a rate keeps no stray gap.
    EXPECT_EQ(ClockSourceText(0), "");
    EXPECT_EQ(ClockSourceText(1), " (1MHz clock source)");
    EXPECT_EQ(ClockSourceText(40), " (40MHz clock source)");
}

TEST_F(TestPlanTest, FirstTickLogsThePlanEvenWithoutBoards)
{
    Tick();
    EXPECT_EQ(Result(), (Lines{
                            "Test 0 => Test board writing to reference board (1MHz clock source).",
                            "Test 1 => Test board (1MHz clock source) writing to reference board.",
                            "Test 2 => Reference board writing to test board (1MHz clock source).",
                            "Test 3 => Reference board (1MHz clock source) writing to test board.",
                            "Streaming Size: 1024 words",
                        }));
    // The plan is logged without boards, but no device may be assigned to it yet.
    for (const auto& test : State().TestTable) {
        EXPECT_EQ(test.ReaderDevice, NoDevice);
        EXPECT_EQ(test.WriterDevice, NoDevice);
    }
    Tick();  // logged once per clock setting
    EXPECT_EQ(Result().size(), 5u);
}

TEST_F(TestPlanTest, TrackBarAt40EmptiesTheResultLogAndTheNextTickLogsTheNewRate)
{
    StandardBench();
    Tick();
    // The label, log and table are checked before the next tick, so all three must change within
    // this call.
    Window().TrackBar1->setValue(40);
    EXPECT_EQ(Window().Label4->text(), "40 MHz");
    EXPECT_EQ(Result(), Lines{});
    EXPECT_FALSE(State().TestPlanLogged);
    // Each pair is the reader's rate, then the writer's. One side alone supplies the clock: the
    // reader in tests 0 and 2, the writer in 1 and 3.
    const uint32_t expectedRates[4][2] = {{40, 0}, {0, 40}, {40, 0}, {0, 40}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(State().TestTable[i].ReaderMHz, expectedRates[i][0]);
        EXPECT_EQ(State().TestTable[i].WriterMHz, expectedRates[i][1]);
    }
    Tick();
    const Lines lines = Result();
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        const std::string& line = lines[i];
        const auto first = line.find("(40MHz clock source)");
        EXPECT_NE(first, std::string::npos) << line;
        // The search resumes one past the first hit, so a line naming the rate for both boards
        // fails.
        EXPECT_EQ(line.find("(40MHz clock source)", first + 1), std::string::npos) << line;
    }
    EXPECT_EQ(lines[4], "Streaming Size: 1024 words");
    // The boards found are assigned: tests 0 and 1 send from the board under test.
    EXPECT_EQ(State().TestTable[0].WriterDevice, 1u);
    EXPECT_EQ(State().TestTable[0].ReaderDevice, 0u);
    EXPECT_EQ(State().TestTable[3].WriterDevice, 0u);
    EXPECT_EQ(State().TestTable[3].ReaderDevice, 1u);
}

TEST_F(TestPlanTest, ListButtonsMoveTheSelectedTestAndSelectTheFirstItem)
{
    const TFormControls c = Window();
    struct TStep {
        const char* Action;  // "add", "sub", "select-tests X", "select-run X"
        Lines Tests, Run;
        std::string TestsSelected, RunSelected;
    };
    // The steps build on one another. A move selects the first item left in the source list, and
    // an add or sub with nothing selected changes nothing. The run list keeps the order of adding,
    // while a returned test goes back to its place by number: in the last step Test 2 lands
    // between Test 1 and Test 3.
    const TStep steps[] = {
        {"add", {"Test 0", "Test 1", "Test 2", "Test 3"}, {}, "none", "none"},
        {"select-tests Test 2", {"Test 0", "Test 1", "Test 2", "Test 3"}, {}, "Test 2", "none"},
        {"add", {"Test 0", "Test 1", "Test 3"}, {"Test 2"}, "Test 0", "none"},
        {"add", {"Test 1", "Test 3"}, {"Test 2", "Test 0"}, "Test 1", "none"},
        {"add", {"Test 3"}, {"Test 2", "Test 0", "Test 1"}, "Test 3", "none"},
        {"add", {}, {"Test 2", "Test 0", "Test 1", "Test 3"}, "none", "none"},
        {"add", {}, {"Test 2", "Test 0", "Test 1", "Test 3"}, "none", "none"},
        {"sub", {}, {"Test 2", "Test 0", "Test 1", "Test 3"}, "none", "none"},
        {"select-run Test 1", {}, {"Test 2", "Test 0", "Test 1", "Test 3"}, "none", "Test 1"},
        {"sub", {"Test 1"}, {"Test 2", "Test 0", "Test 3"}, "none", "Test 2"},
        {"select-run Test 3", {"Test 1"}, {"Test 2", "Test 0", "Test 3"}, "none", "Test 3"},
        {"sub", {"Test 1", "Test 3"}, {"Test 2", "Test 0"}, "none", "Test 2"},
        {"sub", {"Test 1", "Test 2", "Test 3"}, {"Test 0"}, "none", "Test 0"},
    };
    for (const auto& step : steps) {
        const std::string action = step.Action;
        SCOPED_TRACE(action);
        if (action == "add")
            c.AddButton->click();
        else if (action == "sub")
            c.SubButton->click();
        else {
            QListWidget* list = action.starts_with("select-tests") ? c.TestsList : c.RunList;
            // The name is all that follows the first space: "select-run Test 1" gives "Test 1".
            const auto found = list->findItems(QString::fromStdString(action.substr(action.find(' ') + 1)),
                                               Qt::MatchExactly);
            // Stops here if the test is not in that list, as first() needs an item.
            ASSERT_EQ(found.size(), 1);
            list->setCurrentItem(found.first());
        }
        EXPECT_EQ(Items(*c.TestsList), step.Tests);
        EXPECT_EQ(Items(*c.RunList), step.Run);
        EXPECT_EQ(Selected(*c.TestsList), step.TestsSelected);
        EXPECT_EQ(Selected(*c.RunList), step.RunSelected);
    }
}
}  // namespace
