/*
 * Decides which board sends in each fast test and at what clock rate, and writes the result to
 * ResultMemo as plan lines. LogTestPlan assigns the boards in TestTable before logging;
 * ChangeClockRate alters the rates there and clears TestPlanLogged, which has the detection poll
 * call LogTestPlan again.
 */
#include "plan/TestPlan.h"

#include "logcore/Logs.h"

bool ReferenceSends(uint32_t N) { return (N & 2) != 0; }

std::string ClockSourceText(uint32_t Mhz)
{
    if (Mhz == 0)
        return {};
    return " (" + std::to_string(Mhz) + "MHz clock source)";
}

void AssignTestBoards(TPlanState& Station)
{
    // Either index may be NoDevice, as the poll logs the plan even with no board found.
    const uint32_t ref = Station.RefIndex();
    for (uint32_t i = 0; i < Station.TestTable.size(); ++i) {
        auto& test = Station.TestTable[i];
        test.ReaderDevice = ReferenceSends(i) ? Station.UutIndex : ref;
        test.WriterDevice = ReferenceSends(i) ? ref : Station.UutIndex;
    }
}

std::string TestDescription(const TPlanState& Station, uint32_t N)
{
    const TTestSetup& test = Station.TestTable[N];
    const bool referenceSends = ReferenceSends(N);
    // Test 0 at first: "Test 0 => Test board writing to reference board (1MHz clock source)."
    return "Test " + std::to_string(N) +
           (referenceSends ? " => Reference board" : " => Test board") +
           ClockSourceText(test.WriterMHz) +
           (referenceSends ? " writing to test board" : " writing to reference board") +
           ClockSourceText(test.ReaderMHz) + ".";
}

void LogTestPlan(TPlanState& Station)
{
    Station.TestPlanLogged = true;
    AssignTestBoards(Station);
    for (uint32_t i = 0; i < Station.TestTable.size(); ++i)
        AddResultLine(TestDescription(Station, i));
    AddResultLine("Streaming Size: " + std::to_string(StreamWords) + " words");
}

void ApplyRate(TTestSetup& Test, uint32_t Position)
{
    // Position 0 would erase the clock source for good, since later changes skip zero fields.
    if (Test.ReaderMHz != 0)
        Test.ReaderMHz = Position;
    if (Test.WriterMHz != 0)
        Test.WriterMHz = Position;
}

void ChangeClockRate(TPlanState& Station, uint32_t Position)
{
    for (auto& test : Station.TestTable)
        ApplyRate(test, Position);
    ClearResultLog();
    Station.TestPlanLogged = false;
}

std::string RateLabelText(uint32_t Position) { return std::to_string(Position) + " MHz"; }
