/*
 * Checks the slow DIO test at three levels: the pattern for each step number, the bookkeeping that
 * turns wrong reads into log lines, and the device calls of a whole run. The first two call the
 * engine functions directly. The run tests prepare the bench, tick the station, clear the recorded
 * calls, run, and then read back what the bench recorded, so clearing has to come after
 * preparation and before the run.
 */
#include "engine/RunDriver.h"
#include "engine/SlowDio.h"
#include "tests/BenchFixture.h"


namespace {
using Lines = std::vector<std::string>;

TEST(SlowPattern, GivesTheThreeRunsOfPatterns)
{
    // The rows sit on the edges of the runs. Steps 0 to 255 repeat the step's byte four times, so
    // 1 gives 01010101. From 256 ones fill in from bit 0, so 258 gives 00000003. From 288 zeros
    // fill in from bit 0, so 289 gives FFFFFFFE, up to 319.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0x00000000}, {1, 0x01010101}, {255, 0xFFFFFFFF}, {256, 0x00000000},
        {257, 0x00000001}, {258, 0x00000003}, {287, 0x7FFFFFFF}, {288, 0xFFFFFFFF},
        {289, 0xFFFFFFFE}, {319, 0x80000000}};
    for (const auto& [step, pattern] : cases)
        EXPECT_EQ(SlowPattern(step), pattern) << "step " << step;
}

using SlowDioTest = TBenchFixture;

TEST_F(SlowDioTest, MismatchLinesAndStuckBitReports)
{
    struct TStep {
        uint32_t Received, Driven;
    };
    struct TCase {
        const char* Name;
        std::vector<TStep> Steps;
        Lines Expected;
    };
    // A bit read 1 but driven 0 counts as high, the reverse as low, and a bit in both masks is
    // reported only as complex. In the last case high is 80000011 and low is 80000022; the shared
    // 80000000 is complex, which leaves 00000011 and 00000022.
    const std::vector<TCase> cases = {
        {"matching steps log nothing", {{5, 5}, {0, 0}}, {}},
        {"one mismatch: one line, no 'more' line",
         {{0x00000001, 0x00000000}},
         {"Mismatch: 00000001 XOR 00000000 = 00000001", "Bits that may be stuck high: 00000001"}},
        {"three mismatches: the first and one 'more' line",
         {{0x00000001, 0x00000000}, {0, 0}, {0x00000003, 0x00000002}, {0x00FF0000, 0x00000000}},
         {"Mismatch: 00000001 XOR 00000000 = 00000001", "More mismatches...",
          "Bits that may be stuck high: 00FF0001"}},
        {"low bits", {{0x00000000, 0x10000000}},
         {"Mismatch: 00000000 XOR 10000000 = 10000000", "Bits that may be stuck low: 10000000"}},
        {"a bit wrong both ways is only complex",
         {{0x80000000, 0x00000000}, {0x00000001, 0x80000001}},
         {"Mismatch: 80000000 XOR 00000000 = 80000000", "More mismatches...",
          "Bits with more complex errors: 80000000"}},
        {"all three reports in order",
         {{0x80000011, 0x00000000}, {0x00000000, 0x80000022}},
         {"Mismatch: 80000011 XOR 00000000 = 80000011", "More mismatches...",
          "Bits that may be stuck high: 00000011", "Bits that may be stuck low: 00000022",
          "Bits with more complex errors: 80000000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearResultLog();
        // Each case gets its own context, so a failure flagged by one case cannot carry over to
        // the next.
        TRunContext context(State(), Station);
        context.MismatchCount = 0;
        context.HighBits = context.LowBits = 0;
        for (const auto& step : c.Steps)
            RecordMismatch(context, step.Received, step.Driven);
        ReportStuckBits(context);
        EXPECT_EQ(Result(), c.Expected);
        EXPECT_EQ(context.SectionFailed, !c.Expected.empty());
        // Reporting also empties both masks, so bits from one section do not show up in the next
        // report.
        EXPECT_EQ(context.HighBits, 0u);
        EXPECT_EQ(context.LowBits, 0u);
    }
}

// The configuration calls of a run with both check boxes ticked, in order.
TEST_F(SlowDioTest, ConfiguresTheBoardUnderTestFirstAndClosesWithMasks4And8)
{
    StandardBench();
    Tick();
    Station.DioConfig = true;
    Station.SlowDio = true;
    Bench->ClearCalls();
    Run(false);
    Lines configure;
    size_t writes = 0, reads = 0;
    for (const auto& call : Bench->Calls()) {
        if (call.starts_with("call| DIO_ConfigureEx"))
            configure.push_back(call);
        // The comparison yields a bool, which adds 1 for a matching call and 0 otherwise.
        writes += call.starts_with("call| DIO_WriteAll");
        reads += call.starts_with("call| DIO_ReadAll");
    }
    const char* const expected[] = {
        // basic configuration check
        "call| DIO_ConfigureEx 0 out=8 data=FFFFFFFF tristate=FF -> 0",
        "call| DIO_ConfigureEx 1 out=4 data=FFFFFFFF tristate=FF -> 0",
        // "Write ABC, Read D: " the board under test drives A-C
        "call| DIO_ConfigureEx 1 out=7 data=FFFFFFFF tristate=0 -> 0",
        "call| DIO_ConfigureEx 0 out=8 data=FFFFFFFF tristate=0 -> 0",
        "call| DIO_ConfigureEx 0 out=4 data=FFFFFFFF tristate=FF -> 0",
        "call| DIO_ConfigureEx 1 out=8 data=FFFFFFFF tristate=FF -> 0",
        // "Write D, Read ABC: " the board under test drives D, and is still configured first
        "call| DIO_ConfigureEx 1 out=8 data=FFFFFFFF tristate=0 -> 0",
        "call| DIO_ConfigureEx 0 out=7 data=FFFFFFFF tristate=0 -> 0",
        "call| DIO_ConfigureEx 0 out=4 data=FFFFFFFF tristate=FF -> 0",
        "call| DIO_ConfigureEx 1 out=8 data=FFFFFFFF tristate=FF -> 0",
        // closing tristate of the run
        "call| DIO_ConfigureEx 0 out=8 data=FFFFFFFF tristate=FF -> 0",
        "call| DIO_ConfigureEx 1 out=4 data=FFFFFFFF tristate=FF -> 0",
    };
    EXPECT_EQ(configure, Lines(std::begin(expected), std::end(expected)));
    // Two directions, two boards and 320 steps make 1280 writes, and as many reads.
    EXPECT_EQ(writes, 2u * 2 * 320);
    EXPECT_EQ(reads, 2u * 2 * 320);
    EXPECT_EQ(Station.Status(), tsPass);
}

TEST_F(SlowDioTest, TheFirstStepOfADirectionWritesAToCDriverThenDDriverThenReadsBoth)
{
    StandardBench();
    Tick();
    Station.SlowDio = true;
    Bench->ClearCalls();
    Run(false);
    const Lines calls = Bench->Calls();
    auto first = std::find_if(calls.begin(), calls.end(),
                              [](const std::string& c) { return c.starts_with("call| DIO_WriteAll"); });
    ASSERT_NE(first, calls.end());
    // Step 0 drives pattern 0 everywhere, so the board numbers alone show the order: board 1
    // drives A to C and writes first, then board 0 writes D.
    EXPECT_EQ(Lines(first, first + 4),
              (Lines{"call| DIO_WriteAll 1 data=00000000 -> 0",
                     "call| DIO_WriteAll 0 data=00000000 -> 0",
                     "call| DIO_ReadAll 1 -> 0 data=00000000",
                     "call| DIO_ReadAll 0 -> 0 data=00000000"}));
}
}  // namespace
