#pragma once
// The four fast streaming tests, their clock sources and rate, and the plan lines.
#include <array>
#include <cstdint>
#include <string>

class QListWidget;

struct TTestSetup {
    uint32_t ReaderDevice;
    uint32_t ReaderMHz;  // units of 1,048,576 Hz; 0: this board does not supply the clock
    uint32_t WriterDevice;
    uint32_t WriterMHz;
};

constexpr uint32_t StreamWords = 1024;  // the frame length of every fast test, in 16-bit words

// Written by TrackBar1Change, AssignTestBoards and the fast test; window thread only.
extern std::array<TTestSetup, 4> TestTable;
// True once the plan lines for the current clock setting are in ResultMemo. Window thread.
extern bool TestPlanLogged;

std::string ClockSourceText(uint32_t Mhz);
void AssignTestBoards();
void LogTestPlan();
// Puts Position into every non-zero rate field of TestTable.
void ApplyRate(uint32_t Position);

// The list buttons: move the selected test between the available tests and the run order.
void MoveSelectedTest(QListWidget& From, QListWidget& To);
