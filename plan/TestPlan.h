#pragma once
// The four fast streaming tests, their clock sources and rate, and the plan lines.
#include <array>
#include <cstdint>
#include <string>

struct TTestSetup {
    uint32_t ReaderDevice;
    uint32_t ReaderMHz;  // units of 1,048,576 Hz; 0: this board does not supply the clock
    uint32_t WriterDevice;
    uint32_t WriterMHz;
};

constexpr uint32_t StreamWords = 1024;  // the frame length of every fast test, in 16-bit words

// Written by ChangeClockRate, AssignTestBoards and the fast test; window thread only.
extern std::array<TTestSetup, 4> TestTable;
// True once the plan lines for the current clock setting are in ResultMemo. Window thread.
extern bool TestPlanLogged;
// The start values of both: the four tests' clock sources at 1 "MHz", the plan not yet logged.
void ResetTestPlan();

std::string ClockSourceText(uint32_t Mhz);
// "Test N => ..." with each board's clock text, sender first, ending in "."; the plan lines
// and each fast test's description line.
std::string TestDescription(uint32_t N);
void AssignTestBoards();
void LogTestPlan();
// The rate rule: Position replaces each non-zero rate field of Test, so the clock source stays.
void ApplyRate(TTestSetup& Test, uint32_t Position);
// TrackBar1Change's work: the new rate in all four tests, ResultMemo emptied and the plan due
// again at the next detection tick.
void ChangeClockRate(uint32_t Position);
// Label4's text for a track bar position: "40 MHz".
std::string RateLabelText(uint32_t Position);
