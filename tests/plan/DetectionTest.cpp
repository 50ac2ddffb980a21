#include "tests/WindowBenchFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
using DetectionTest = TWindowBenchFixture;

struct TBoard {
    uint32_t Index;
    uint32_t Pid;
    bool Reference;
};

struct TDetectCase {
    const char* Name;
    std::vector<TBoard> Boards;
    std::vector<uint32_t> FailingQuery;  // indices whose product query fails
    const char* RefLabel;
    const char* TestLabel;
    uint32_t Ref, Uut;
    bool CanRead, CanWrite;  // checked only when Uut or the candidates say so
    bool CheckFlags;
    bool ButtonEnabled;
    uint8_t State;
};

TEST_F(DetectionTest, ATickFindsTheBoardsOnTheBench)
{
    const std::vector<TDetectCase> cases = {
        {"no board", {}, {}, "(not found)", "(none found)", NoDevice, NoDevice, false, false,
         false, false, 0},
        {"foreign product ID only", {{3, 0x1234, false}}, {}, "(not found)", "(none found)",
         NoDevice, NoDevice, false, false, false, false, 0},
        {"reference only", {{0, 0x800F, true}}, {}, "FOUND @ 0", "(none found)", 0, NoDevice,
         false, false, false, false, 1},
        {"0x800C", {{0, 0x800F, true}, {1, 0x800C, false}}, {}, "FOUND @ 0", "FOUND @ 1", 0, 1,
         true, true, true, true, 3},
        {"0x800D", {{0, 0x800F, true}, {1, 0x800D, false}}, {}, "FOUND @ 0", "FOUND @ 1", 0, 1,
         true, false, true, true, 3},
        {"0x800E", {{0, 0x800F, true}, {1, 0x800E, false}}, {}, "FOUND @ 0", "FOUND @ 1", 0, 1,
         false, true, true, true, 3},
        {"0x800F", {{4, 0x800F, true}, {31, 0x800F, false}}, {}, "FOUND @ 4", "FOUND @ 31", 4,
         31, true, true, true, true, 3},
        {"board under test only", {{6, 0x800C, false}}, {}, "(not found)", "FOUND @ 6",
         NoDevice, 6, true, true, true, false, 2},
        {"two candidates at 2 and 5", {{0, 0x800F, true}, {2, 0x800D, false}, {5, 0x800C, false}},
         {}, "FOUND @ 0", "(too many found)", 0, NoDevice, true, false, true, false, 1},
        {"a second tagged board is a candidate", {{0, 0x800F, true}, {7, 0x800E, true}}, {},
         "FOUND @ 0", "FOUND @ 7", 0, 7, false, true, true, true, 3},
        {"a failing product query excludes the board",
         {{0, 0x800F, true}, {1, 0x800C, false}}, {1}, "FOUND @ 0", "(none found)", 0, NoDevice,
         false, false, false, false, 1},
        {"a tagged board outside the family is the reference board",
         {{2, 0x1234, true}, {3, 0x800C, false}}, {}, "FOUND @ 2", "FOUND @ 3", 2, 3, true, true,
         true, true, 3},
        {"the reference board's product ID is not asked for",
         {{0, 0x800F, true}, {1, 0x800C, false}}, {0}, "FOUND @ 0", "FOUND @ 1", 0, 1, true,
         true, true, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        for (const auto& b : c.Boards)
            Plug(b.Index, b.Pid, b.Reference);
        for (uint32_t index : c.FailingQuery)
            Fault(index, {"status", "QueryDeviceInfo", "31"});
        Tick();
        TMainForm& f = *Form;
        const TFormControls w = Window();
        EXPECT_EQ(w.DetRefLabel->text().toStdString(), c.RefLabel);
        EXPECT_EQ(w.DetTestLabel->text().toStdString(), c.TestLabel);
        EXPECT_EQ(State().RefIndex(), c.Ref);
        EXPECT_EQ(State().UutIndex, c.Uut);
        if (c.CheckFlags) {
            EXPECT_EQ(State().UutCanRead, c.CanRead);
            EXPECT_EQ(State().UutCanWrite, c.CanWrite);
        }
        EXPECT_EQ(w.TestNewButton->isEnabled(), c.ButtonEnabled);
        EXPECT_EQ(State().LastDetectState, c.State);
        EXPECT_EQ(f.Status(), tsIdle);
    }
}

// The tag search's answer chooses the reference board, so it is taken only for an index the
// library reported present; anything else shows and acts as a missing reference board, and a
// run is refused without touching a board.
TEST_F(DetectionTest, ATagSearchAnswerOfNoReportedBoardIsNotFound)
{
    struct TCase {
        const char* Name;
        std::vector<std::string> Fault;  // on the tagged board at 0
        const char* TestLabel;  // the tagged board at 0 is a candidate wherever the mask has it
        uint8_t State;
    };
    const std::vector<TCase> cases = {
        {"the search answers 77, no board there", {"status", "GetDeviceByEEPROMData", "77"},
         "(too many found)", 0},
        {"the search answers 5, not among the boards reported",
         {"status", "GetDeviceByEEPROMData", "5"}, "(too many found)", 0},
        {"the mask leaves out the tagged board the search answers", {"status", "GetDevices", "2"},
         "FOUND @ 1", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        Plug(0, 0x800F, true);
        Plug(1, 0x800C);
        Cable(0, 1);
        Fault(0, c.Fault);
        Tick();
        TMainForm& f = *Form;
        const TFormControls w = Window();
        EXPECT_EQ(w.DetRefLabel->text().toStdString(), "(not found)");
        EXPECT_EQ(w.DetTestLabel->text().toStdString(), c.TestLabel);
        EXPECT_EQ(State().RefIndex(), NoDevice);
        EXPECT_FALSE(w.TestNewButton->isEnabled());
        EXPECT_EQ(State().LastDetectState, c.State);

        Bench->ClearCalls();
        w.RunSingleTest->click();
        EXPECT_EQ(Result(), std::vector<std::string>{"No reference board found."});
        EXPECT_TRUE(Bench->Calls().empty());
        EXPECT_EQ(f.Status(), tsIdle);
    }
}

TEST_F(DetectionTest, AChangeOfBoardsClearsTheVerdictOnceAndSteadyTicksLeaveIt)
{
    Plug(0, 0x800F, true);
    Tick();
    Form->SetStatus(tsPass);
    Tick();  // same boards: the verdict stays
    EXPECT_EQ(Form->Status(), tsPass);
    Plug(1, 0x800C);
    Tick();  // state 1 -> 3
    EXPECT_EQ(Form->Status(), tsIdle);
    Form->SetStatus(tsFail);
    Tick();
    EXPECT_EQ(Form->Status(), tsFail);
    std::string error;
    ASSERT_TRUE(Bench->Unplug(1, error));
    Tick();
    EXPECT_EQ(Form->Status(), tsIdle);
    EXPECT_EQ(Window().DetTestLabel->text(), "(none found)");
    EXPECT_FALSE(Window().TestNewButton->isEnabled());
}

TEST_F(DetectionTest, ATickWhileTheTimerIsStoppedTouchesNoDeviceAndNoControl)
{
    StandardBench();
    Window().CheckTime->stop();
    Bench->ClearCalls();
    Tick();
    EXPECT_TRUE(Bench->Calls().empty());
    EXPECT_EQ(Window().DetRefLabel->text(), "DetRefLabel");
    EXPECT_EQ(Window().DetTestLabel->text(), "DetTestLabel");
    EXPECT_EQ(Result(), std::vector<std::string>{});
}

TEST_F(DetectionTest, ATickClosesEveryIndexThenEnumeratesAndSearches)
{
    StandardBench();
    Tick();  // the first tick also logs the plan; the second shows a steady tick
    Bench->ClearCalls();
    Tick();
    std::vector<std::string> expected;
    for (int i = 0; i < 32; ++i)
        expected.push_back("call| VORNEX_CloseDevice " + std::to_string(i) + " -> " +
                           (i < 2 ? "0" : "1617"));
    expected.push_back("call| GetDevices -> 3");
    expected.push_back("call| GetDeviceByEEPROMData 0 4 01D00161 -> 0");
    // Only the other boards' product IDs: the reference board is known by its tag alone.
    expected.push_back("call| QueryDeviceInfo 1 -> 0 pid=800C");
    EXPECT_EQ(Bench->Calls(), expected);
}
}  // namespace

namespace {
// Each station keeps its own findings: a second station on the same bench knows nothing of
// what the window's station found until its own poll has run, and its poll changes nothing of
// the window's.
TEST_F(DetectionTest, EachStationKeepsItsOwnFindings)
{
    StandardBench();
    Tick();
    ASSERT_TRUE(State().BoardsFound());

    TStation other;
    TStationControls otherControls;
    EXPECT_FALSE(other.BoardsFound());
    RunTestButton(other, otherControls, false);
    EXPECT_EQ(Result(), std::vector<std::string>{"No reference board found."});
    EXPECT_EQ(otherControls.Status(), tsIdle);

    std::string error;
    ASSERT_TRUE(Bench->Unplug(1, error));
    RunDetectionPoll(other, otherControls);
    EXPECT_EQ(other.RefIndex(), 0u);
    EXPECT_EQ(other.UutIndex, NoDevice);
    EXPECT_EQ(otherControls.UutDetection, "(none found)");
    // The window's station still holds what its last poll found.
    EXPECT_EQ(State().RefIndex(), 0u);
    EXPECT_EQ(State().UutIndex, 1u);
    EXPECT_EQ(Window().DetTestLabel->text(), "FOUND @ 1");
}
}  // namespace
