/*
 * Clicks the window's FIFO buttons and checks both the note each leaves in the detail log and the
 * library call it makes. A tick comes first, because the buttons use the board indices found by
 * the last detection poll. The bench's calls are then cleared, so that only those caused by the
 * clicks are compared.
 */
#include "tests/WindowBenchFixture.h"

#include <QPushButton>

namespace {
using FifoClearTest = TWindowBenchFixture;
using Lines = std::vector<std::string>;

TEST_F(FifoClearTest, EachButtonNotesThenClearsItsBoardInItsMode)
{
    Plug(0, 0x800F, true);
    Plug(3, 0x800C);
    Tick();
    Bench->ClearCalls();
    const TFormControls c = Window();
    c.ClearRefFIFO->click();
    c.ClrUUTHard->click();
    c.ClearUutFIFO->click();
    c.ClrRefHard->click();
    c.ClrRefHard->click();
    EXPECT_EQ(Detail(), (Lines{"Memo1", "Clearing Reference Board (0) FIFO",
                               "Clearing Board Under Test (3) FIFO HARD",
                               "Clearing Board Under Test (3) FIFO",
                               "Clearing Reference Board (0) FIFO HARD",
                               "Clearing Reference Board (0) FIFO HARD"}));
    // The first number is the board index and the second the mode: 1 for a plain clear, 0 for
    // HARD. The repeated click gives a second call.
    EXPECT_EQ(Bench->Calls(),
              (Lines{"call| VORNEX_ClearFIFO 0 1 -> 0", "call| VORNEX_ClearFIFO 3 0 -> 0",
                     "call| VORNEX_ClearFIFO 3 1 -> 0", "call| VORNEX_ClearFIFO 0 0 -> 0",
                     "call| VORNEX_ClearFIFO 0 0 -> 0"}));
}

TEST_F(FifoClearTest, WithoutItsBoardAButtonDoesNothingAtAll)
{
    Plug(31, 0x800C);
    Tick();
    Bench->ClearCalls();
    Window().ClearRefFIFO->click();
    Window().ClrRefHard->click();
    Window().ClearUutFIFO->click();  // index 31 is still a board
    EXPECT_EQ(Detail(), (Lines{"Memo1", "Clearing Board Under Test (31) FIFO"}));
    EXPECT_EQ(Bench->Calls(), Lines{"call| VORNEX_ClearFIFO 31 1 -> 0"});
}

TEST_F(FifoClearTest, AnIndexOf32OrMoreNeverReachesTheLibrary)
{
    Plug(0, 0x800F, true);
    Tick();
    // Set after the tick, since another poll would store the index anew.
    Boards().RefIndex = 32;  // an EEPROM search may return any value
    Bench->ClearCalls();
    Window().ClearRefFIFO->click();
    EXPECT_EQ(Detail(), Lines{"Memo1"});
    EXPECT_TRUE(Bench->Calls().empty());
}
}  // namespace
