/*
 * Checks the board operations against the simulated bench: what they return, what they log and
 * which disconnection flag they set. The first test is a table: for each row the bench is set up
 * anew, the named library operation is made to fail with a given status, and one call is made. The
 * other two cover what ReadDio leaves in its output after a failure, and how the FIFO size is
 * derived from the product ID. A return value of true means the operation failed.
 */
#include "tests/BenchFixture.h"

#include <functional>

namespace {
using BoardOpsTest = TBenchFixture;
using Lines = std::vector<std::string>;

// One row of the table, filled by position. Status is both the fault to plant and the source of
// the expected result, since the call must return true exactly when it is not 0.
struct TOpCase {
    const char* Name;
    const char* Op;       // the library operation that fails
    uint32_t Status;      // 0: no fault
    uint32_t Board;
    std::function<bool(TBoardState&, uint32_t)> Call;
    const char* Line;     // nullptr: nothing logged
    // The flags expected afterwards. Only status 1617 sets one: RefFlag for board 0, UutFlag for
    // another index.
    bool RefFlag, UutFlag;
};

TEST_F(BoardOpsTest, EachCheckedOperationLogsOneLineAndNotesDisconnections)
{
    const auto configure = [](uint8_t out, uint8_t tristate) {
        // The inner lambda copies out and tristate, because it is called long after configure has
        // returned.
        return [=](TBoardState& boards, uint32_t board) {
            return ConfigureDio(boards, board, out, 0xFFFFFFFF, tristate);
        };
    };
    const auto write = [](TBoardState& boards, uint32_t board) {
        return WriteDio(boards, board, 0x12345678);
    };
    const auto read = [](TBoardState& boards, uint32_t board) {
        uint32_t data = 0xDEADBEEF;
        return ReadDio(boards, board, data);
    };
    const auto openRead = [](TBoardState& boards, uint32_t board) {
        return OpenStream(boards, board, true);
    };
    const auto openWrite = [](TBoardState& boards, uint32_t board) {
        return OpenStream(boards, board, false);
    };
    // Shows how the line is chosen for DIO_ConfigureEx: a tristate mask other than 0 gives the
    // tristating text, while 0 names the output mask in unpadded hexadecimal, so 7 gives (7) and
    // 0xFF gives (FF).
    const std::vector<TOpCase> cases = {
        {"write 1617 on the board under test", "DIO_WriteAll", 1617, 1, write,
         "Error 1617 writing board under test DIO.", false, true},
        {"read failure on the reference", "DIO_ReadAll", 31, 0, read,
         "Error 31 reading REFERENCE board DIO.", false, false},
        {"tristate mask 1 gives the tristating tail", "DIO_ConfigureEx", 5, 0, configure(4, 1),
         "Error 5 tristating REFERENCE board.", false, false},
        {"tristate mask 255", "DIO_ConfigureEx", 5, 1, configure(8, 0xFF),
         "Error 5 tristating board under test.", false, false},
        {"tristate mask 0 names the output mask", "DIO_ConfigureEx", 5, 1, configure(7, 0),
         "Error 5 configuring board under test(7).", false, false},
        {"mask 255 in hexadecimal", "DIO_ConfigureEx", 1617, 0, configure(0xFF, 0),
         "Error 1617 configuring REFERENCE board(FF).", true, false},
        {"open for reading", "DIO_StreamOpen", 87, 1, openRead,
         "Error 87 opening stream on board under test.", false, false},
        {"open for writing, 1617 on the reference", "DIO_StreamOpen", 1617, 0, openWrite,
         "Error 1617 opening stream on REFERENCE board.", true, false},
        {"an index that is neither board is the board under test", "DIO_WriteAll", 1617, 9,
         write, "Error 1617 writing board under test DIO.", false, true},
        {"success logs nothing", "DIO_WriteAll", 0, 1, write, nullptr, false, false},
        {"a large status in unsigned decimal", "DIO_ReadAll", 4294967295u, 1, read,
         "Error 4294967295 reading board under test DIO.", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The fixture is torn down and set up by hand for each row, as faults, flags and boards
        // would otherwise carry over into the next one.
        TearDown();
        SetUp();
        StandardBench();
        // Gives the row that uses index 9 a board which is neither of the two standard ones.
        Plug(9, 0x1234);
        Tick();
        // Drops what the set-up and the tick logged, so Result() holds only the lines of the call
        // under test.
        ClearResultLog();
        if (c.Status != 0)
            Fault(c.Board, {"status", c.Op, std::to_string(c.Status)});
        EXPECT_EQ(c.Call(Boards(), c.Board), c.Status != 0);
        EXPECT_EQ(Result(), c.Line ? Lines{c.Line} : Lines{});
        EXPECT_EQ(Boards().RefDisconnected, c.RefFlag);
        EXPECT_EQ(Boards().UutDisconnected, c.UutFlag);
    }
}

TEST_F(BoardOpsTest, ReadDioLeavesZeroWhenTheLibraryWroteNothing)
{
    StandardBench();
    Tick();
    // Starts from a value that is neither 0 nor likely data, so the 0 at the end can only have
    // been written by ReadDio.
    uint32_t data = 0xDEADBEEF;
    Fault(1, {"status", "DIO_ReadAll", "31"});
    EXPECT_TRUE(ReadDio(Boards(), 1, data));
    EXPECT_EQ(data, 0u);
}

TEST_F(BoardOpsTest, FifoSizeFollowsTheProductIdAndIsZeroWhenItCannotBeRead)
{
    // Only 0x800C has the large FIFO; an ID outside the family, such as 0x1234, gets 8192 like the
    // rest.
    const std::pair<uint32_t, int32_t> cases[] = {
        {0x800C, 131072}, {0x800D, 8192}, {0x800E, 8192}, {0x800F, 8192}, {0x1234, 8192}};
    for (const auto& [pid, bytes] : cases) {
        Plug(3, pid);
        EXPECT_EQ(FifoSizeFromPid(3), bytes) << std::hex << pid;
    }
    // The board is still plugged here but its information cannot be read, which gives the same 0
    // as an index without a board.
    Fault(3, {"status", "QueryDeviceInfo", "31"});
    EXPECT_EQ(FifoSizeFromPid(3), 0);
    EXPECT_EQ(FifoSizeFromPid(20), 0);  // nothing attached there
    EXPECT_EQ(Result(), Lines{});       // it never logs
}
}  // namespace
