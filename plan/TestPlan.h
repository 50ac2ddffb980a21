#pragma once
// The four fast streaming tests, their clock sources and rate, and the plan lines.
// The station's test table and whether its plan lines are logged live in TPlanState.
#include "plan/PlanState.h"

#include <cstdint>
#include <string>

std::string ClockSourceText(uint32_t Mhz);
// Tests 2 and 3 have the reference board sending, tests 0 and 1 the board under test.
bool ReferenceSends(uint32_t N);
// "Test N => ..." with each board's clock text, sender first, ending in "."; the plan lines
// and each fast test's description line.
std::string TestDescription(const TPlanState& Station, uint32_t N);
void AssignTestBoards(TPlanState& Station);
void LogTestPlan(TPlanState& Station);
// The rate rule: Position replaces each non-zero rate field of Test, so the clock source stays.
void ApplyRate(TTestSetup& Test, uint32_t Position);
// TrackBar1Change's work: the new rate in all four tests, ResultMemo emptied and the plan due
// again at the next detection tick.
void ChangeClockRate(TPlanState& Station, uint32_t Position);
// Label4's text for a track bar position: "40 MHz".
std::string RateLabelText(uint32_t Position);
