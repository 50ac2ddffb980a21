#pragma once
// What the station knows of its boards and its plan between runs: the detection poll's findings
// and the four fast tests' setup. Window thread only, except the board-level part, which the
// run's workers share.
#include "board/BoardOps.h"

#include <array>
#include <cstdint>
#include <memory>

struct TTestSetup {
    uint32_t ReaderDevice;
    uint32_t ReaderMHz;  // units of 1,048,576 Hz; 0: this board does not supply the clock
    uint32_t WriterDevice;
    uint32_t WriterMHz;
};

constexpr uint32_t StreamWords = 1024;  // the frame length of every fast test, in 16-bit words

// The four tests' clock sources at 1 "MHz".
constexpr std::array<TTestSetup, 4> InitialTestTable = {{
    {0, 1, 0, 0},
    {0, 0, 0, 1},
    {0, 1, 0, 0},
    {0, 0, 0, 1},
}};

// A poll's state before its first tick: no tick produces it, so the first tick records a state.
constexpr uint8_t NoDetectState = 4;

struct TPlanState {
    TPlanState() = default;
    // One station, one state: a copy would share the board-level part with it.
    TPlanState(const TPlanState&) = delete;
    TPlanState& operator=(const TPlanState&) = delete;

    // The reference index and the disconnection flags; never null.
    const TBoardStatePtr Boards = std::make_shared<TBoardState>();

    // Written only by the detection poll.
    uint32_t UutIndex = NoDevice;
    bool UutCanRead = false;
    bool UutCanWrite = false;
    uint32_t UutProductId = 0;  // the board under test's product ID, for the run's records
    uint8_t LastDetectState = NoDetectState;

    // Written by ChangeClockRate, AssignTestBoards and the fast test.
    std::array<TTestSetup, 4> TestTable = InitialTestTable;
    // True once the plan lines for the current clock setting are in ResultMemo.
    bool TestPlanLogged = false;

    uint32_t RefIndex() const { return Boards->RefIndex.load(); }
    // Both boards were found by the last poll.
    bool BoardsFound() const { return RefIndex() != NoDevice && UutIndex != NoDevice; }
};
