// A fast test whose preparation fails at one step, run with "RunSingleTest": the step's own
// line, then both workers doing their part, and still the test, "Fast DIO: " and the run marked
// FAIL. Workers that succeed do not undo an earlier failure of the test.
#include "EngineFixture.h"

#include "plan/TestStatus.h"


#include <algorithm>

namespace {
// The reader's lines in tests 0 and 1, where the reference board (0) receives.
std::vector<std::string> ReaderReceivesAll()
{
    std::vector<std::string> lines;
    for (int f = 0; f < 4; ++f)
        lines.insert(lines.end(),
                     {"  for iReadFrame := 0 to 3 do begin: loop= " + std::to_string(f),
                      "    StreamFrame read 512 from REFERENCE board",
                      "    All expected data read, breaking out of repeat.",
                      "    Logging received packet data while",
                      "    Beginning check for mismatch/stuck bits"});
    return lines;
}
std::vector<std::string> ReaderWithoutStream()
{
    std::vector<std::string> lines;
    for (int f = 0; f < 4; ++f)
        lines.insert(lines.end(),
                     {"  for iReadFrame := 0 to 3 do begin: loop= " + std::to_string(f),
                      "  Error 6 reading frame from REFERENCE board."});
    return lines;
}

const std::string TestZero = "Test 0 => Test board writing to reference board (1MHz clock source).";
const std::string TestOne = "Test 1 => Test board (1MHz clock source) writing to reference board.";

struct TSetupCase {
    const char* Name;
    int Test;  // the board under test (1) sends in tests 0 and 1
    uint32_t FaultBoard;
    std::vector<std::string> Fault;
    std::string FailedCall;  // the traced call of the fast test that failed
    std::string Description;
    std::string StepLine;  // what the failed step adds to the result log
    std::vector<std::string> ReaderLines;
};

std::vector<TSetupCase> SetupCases()
{
    return {
        // The run's stream check opens the reference board first; the test's open is the next.
        // Without its stream the reader's transfers fail, the writer's succeeds.
        {"ReaderStreamDoesNotOpen", 0, 0,
         {"status", "DIO_StreamOpen", "87", "times", "1", "after", "1"},
         "call| DIO_StreamOpen 0 read -> 87", TestZero,
         "Error 87 opening stream on REFERENCE board.", ReaderWithoutStream()},
        // The failing board is not the clock source, so the stream still runs.
        {"WriterClocksFail", 0, 1, {"status", "DIO_StreamSetClocks", "31", "times", "1"},
         "call| DIO_StreamSetClocks 1 read=0 write=0 -> 31", TestZero,
         "Error 31 setting clocks on board under test.", ReaderReceivesAll()},
        {"ReaderClocksFail", 1, 0, {"status", "DIO_StreamSetClocks", "31", "times", "1"},
         "call| DIO_StreamSetClocks 0 read=0 write=0 -> 31", TestOne,
         "Error 31 setting clocks on REFERENCE board.", ReaderReceivesAll()},
        {"PortsFailBeforeStreaming", 0, 0, {"status", "DIO_ConfigureEx", "31", "times", "1"},
         "call| DIO_ConfigureEx 0 out=4 data=FFFFFFFF tristate=1 -> 31", TestZero,
         "Error 31 tristating REFERENCE board.", ReaderReceivesAll()},
        {"PortsFailAtTheClosingTristate", 0, 1,
         {"status", "DIO_ConfigureEx", "31", "times", "1", "after", "1"},
         "call| DIO_ConfigureEx 1 out=8 data=FFFFFFFF tristate=FF -> 31", TestZero,
         "Error 31 tristating board under test.", ReaderReceivesAll()},
    };
}
}  // namespace

class TSetupFailureTest : public TEngineTest, public ::testing::WithParamInterface<TSetupCase> {};

TEST_P(TSetupFailureTest, FailsTheTestAlthoughTheWorkersSucceed)
{
    const auto& c = GetParam();
    Fault(c.FaultBoard, c.Fault);
    Station.TestNumber = c.Test;
    Bench->ClearCalls();

    Run(true);

    EXPECT_EQ(Station.Status(), tsFail);
    const auto calls = Bench->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), c.FailedCall), 1);
    // The workers' lines, which start with a blank, show up among the window thread's as the
    // workers' transfers return; each side is compared on its own.
    const auto lines = Result();
    std::vector<std::string> own, reader;
    const std::string writerLine = "    Successfully wrote 2048 to board under test.";
    int writerLines = 0;
    for (const auto& line : lines) {
        if (line == writerLine)
            ++writerLines;
        else if (line.starts_with(" "))
            reader.push_back(line);
        else
            own.push_back(line);
    }
    EXPECT_EQ(own, (std::vector<std::string>{"Overall: FAIL", "", "", "", "Fast DIO: FAIL",
                                             "FAIL", c.Description, c.StepLine, "", ""}));
    EXPECT_EQ(reader, c.ReaderLines);
    EXPECT_EQ(writerLines, 1);
}

INSTANTIATE_TEST_SUITE_P(FastTest, TSetupFailureTest, ::testing::ValuesIn(SetupCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });
