#include "plan/TestPlan.h"

#include "logcore/Logs.h"
#include "plan/Detection.h"


namespace {
constexpr std::array<TTestSetup, 4> InitialTestTable = {{
    {0, 1, 0, 0},
    {0, 0, 0, 1},
    {0, 1, 0, 0},
    {0, 0, 0, 1},
}};

// Tests 2 and 3 have the reference board sending, tests 0 and 1 the board under test.
bool ReferenceSends(uint32_t N) { return (N & 2) != 0; }
}  // namespace

std::array<TTestSetup, 4> TestTable = InitialTestTable;
bool TestPlanLogged = false;

void ResetTestPlan()
{
    TestTable = InitialTestTable;
    TestPlanLogged = false;
}

std::string ClockSourceText(uint32_t Mhz)
{
    if (Mhz == 0)
        return {};
    return " (" + std::to_string(Mhz) + "MHz clock source)";
}

void AssignTestBoards()
{
    for (uint32_t i = 0; i < TestTable.size(); ++i) {
        auto& test = TestTable[i];
        test.ReaderDevice = ReferenceSends(i) ? UutIndex : RefIndex.load();
        test.WriterDevice = ReferenceSends(i) ? RefIndex.load() : UutIndex;
    }
}

std::string TestDescription(uint32_t N)
{
    const TTestSetup& test = TestTable[N];
    const bool referenceSends = ReferenceSends(N);
    return "Test " + std::to_string(N) +
           (referenceSends ? " => Reference board" : " => Test board") +
           ClockSourceText(test.WriterMHz) +
           (referenceSends ? " writing to test board" : " writing to reference board") +
           ClockSourceText(test.ReaderMHz) + ".";
}

void LogTestPlan()
{
    TestPlanLogged = true;
    AssignTestBoards();
    for (uint32_t i = 0; i < TestTable.size(); ++i)
        AddResultLine(TestDescription(i));
    AddResultLine("Streaming Size: " + std::to_string(StreamWords) + " words");
}

void ApplyRate(TTestSetup& Test, uint32_t Position)
{
    if (Test.ReaderMHz != 0)
        Test.ReaderMHz = Position;
    if (Test.WriterMHz != 0)
        Test.WriterMHz = Position;
}

void ChangeClockRate(uint32_t Position)
{
    for (auto& test : TestTable)
        ApplyRate(test, Position);
    ClearResultLog();
    TestPlanLogged = false;
}

std::string RateLabelText(uint32_t Position) { return std::to_string(Position) + " MHz"; }
