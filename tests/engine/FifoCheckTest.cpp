// The FIFO size check on the bench: its number format, its lines under a comma locale, its
// bounded waits when a board's transfers never return, and the order of its device calls, also
// when one side fails.
#include "engine/FifoCheck.h"

#include "EngineFixture.h"

#include "board/PerfCounter.h"

#include <QLocale>

#include <algorithm>
#include <iterator>

TEST(FifoNumberFormat, GeneralFormatOfTheLocale)
{
    struct TRow {
        double Value;
        QLocale Locale;
        std::string Text;
    };
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const std::vector<TRow> rows = {
        {3.5, english, "3.5"},
        {7.5, english, "7.5"},
        {8.0, english, "8"},
        {128.0, english, "128"},
        {-11.5, english, "-11.5"},
        {0.0, english, "0"},
        {3.5, german, "3,5"},
        {-11.5, german, "-11,5"},
        {128.0, german, "128"},
        {1234567.25, english, "1234567.25"},  // no group separators
        {1234567.25, german, "1234567,25"},
        {1.0 / 3.0, english, "0.333333333333333"},  // 15 significant digits
        {-1.0 / 1024.0, english, "-0.0009765625"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FormatGeneral(row.Value, row.Locale), row.Text)
            << row.Value << " in " << row.Locale.name().toStdString();
}

// Lines are compared under a known locale, whatever the machine's is. The bench's counter
// runs fast, so that the path is full before the check's first look: a busy machine that
// keeps the writer from running for a millisecond while the path fills would otherwise end
// the stall wait early.
class TFifoCheckTest : public TEngineTest {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SetCounterSpeed(1000);
        TEngineTest::SetUp();
    }
    void TearDown() override
    {
        SetCounterSpeed(1);
        QLocale::setDefault(QLocale::system());
        TEngineTest::TearDown();
    }
};

// A board under test whose real FIFO is 7680 bytes, checked under a locale that writes a
// decimal comma.
TEST_F(TFifoCheckTest, MismatchLinesUnderACommaLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::string error;
    ASSERT_TRUE(Bench->SetFifoBytes(1, 7680, error)) << error;

    CheckFifoSizes(State(), 0, 1);

    EXPECT_EQ(NewResultLines(),
              (std::vector<std::string>{
                  "Checking FIFO sizes...", "Warning:", "FIFO size mismatch detected!",
                  "Reference board FIFO: 8kB", "Bytes assumed held in other EP buffers: 3,5kB",
                  "Board under test FIFO: 7,5kB measured, expected 8kB from PID.",
                  "Board under test may need to be re-Tolvarined!"}));
    EXPECT_EQ(GivenUpWorkerCount(), 0);
}

// A transfer that never returns: the window thread waits 5 s for it, says so in one line,
// leaves it running and still reports the sizes; the operator's unplug releases it.
struct TFifoHangCase {
    const char* Name;
    uint32_t HungBoard;
    double TransferTimeout;  // real seconds; 0: a stalled transfer waits until it is closed
    std::vector<std::string> Lines;
    std::vector<std::string> LinesAfterUnplug;
};

class TFifoHangTest : public TFifoCheckTest, public ::testing::WithParamInterface<TFifoHangCase> {};

TEST_P(TFifoHangTest, BoundedWaitThenRelease)
{
    const auto& c = GetParam();
    std::string error;
    ASSERT_TRUE(Bench->SetTimeout(c.TransferTimeout, error)) << error;
    Fault(c.HungBoard, {"hang"});

    QElapsedTimer timer;
    timer.start();
    CheckFifoSizes(State(), 0, 1);
    const auto elapsed = timer.elapsed();

    EXPECT_GE(elapsed, 5000) << "the window thread waits out its whole bound";
    EXPECT_EQ(NewResultLines(), c.Lines);
    EXPECT_EQ(GivenUpWorkerCount(), 1);

    ResultStart = ResultLog().LineCount();
    Unplug(c.HungBoard);
    ASSERT_TRUE(WaitUntil([] { return GivenUpWorkerCount() == 0; }, 5000));
    EXPECT_EQ(NewResultLines(), c.LinesAfterUnplug);
}

INSTANTIATE_TEST_SUITE_P(
    FifoCheck, TFifoHangTest,
    ::testing::Values(
        // The drain hangs; closing the writer's stream ends the stalled write, which is the
        // check's own doing and no error. The bytes written were counted before, so the sizes
        // still match.
        TFifoHangCase{"HungReader",
                      0,
                      0,
                      {"Checking FIFO sizes...",
                       "FIFO check: gave up waiting for the read from REFERENCE board after 5 "
                       "seconds.",
                       "FIFO sizes match."},
                      {}},
        // The first write hangs, so nothing was written, and no size is claimed.
        TFifoHangCase{"HungWriter",
                      1,
                      0.02,  // the drain's empty reads give up quickly
                      {"Checking FIFO sizes...",
                       "FIFO check: gave up waiting for the write thread on board under test "
                       "after 5 seconds.",
                       "FIFO check: writing frames to board under test stopped after 0 bytes, "
                       "no more than the reference board's FIFO and the endpoint buffers hold; "
                       "no size measured."},
                      {"Error 1617 writing frame to board under test."}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- The device calls of the check, in the order they returned, the reference board (0)
// reading and the board under test (1) writing.
namespace {
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> Parts)
{
    std::vector<std::string> all;
    for (const auto& part : Parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
std::vector<std::string> Times(int N, const std::string& Call)
{
    return std::vector<std::string>(static_cast<size_t>(N), Call);
}

// Clocks, both boards tristated, the reader's stream opened and closed at once, the writer's
// opened, and the ports configured without tristating.
const std::vector<std::string> PreparationCalls = {
    "call| DIO_StreamSetClocks 1 read=2000000 write=2000000 -> 0",
    "call| DIO_StreamSetClocks 0 read=0 write=0 -> 0",
    "call| DIO_ConfigureEx 0 out=8 data=FFFFFFFF tristate=FF -> 0",
    "call| DIO_ConfigureEx 1 out=4 data=FFFFFFFF tristate=FF -> 0",
    "call| DIO_StreamOpen 0 read -> 0",
    "call| DIO_StreamClose 0 -> 0",
    "call| DIO_StreamOpen 1 write -> 0",
    "call| DIO_ConfigureEx 0 out=8 data=FFFFFFFF tristate=0 -> 0",
    "call| DIO_ConfigureEx 1 out=4 data=FFFFFFFF tristate=0 -> 0",
};
// The streams closed, the reader's first; then the reference board's product queried first.
const std::vector<std::string> ClosingCalls = {"call| DIO_StreamClose 0 -> 0",
                                               "call| DIO_StreamClose 1 -> 0"};
const std::vector<std::string> ProductQueries = {"call| QueryDeviceInfo 0 -> 0 pid=800F",
                                                 "call| QueryDeviceInfo 1 -> 0 pid=800F"};
const std::string WrittenFrame = "call| DIO_StreamFrame 1 words=256 -> 0 bytes=512";
const std::string DrainedFrame = "call| DIO_StreamFrame 0 words=256 -> 0 bytes=512";
}  // namespace

// Both boards hold 8192 bytes: the writer stalls after 39 frames, and its 40th completes once
// the drain's first read has made room. The check reports a match and nothing else.
TEST_F(TFifoCheckTest, CallsFollowTheSteps)
{
    Bench->ClearCalls();

    CheckFifoSizes(State(), 0, 1);

    EXPECT_EQ(NewResultLines(),
              (std::vector<std::string>{"Checking FIFO sizes...", "FIFO sizes match."}));
    auto calls = Bench->Calls();
    // When the writer's thread returns from its 40th frame is up to the scheduler: its line
    // comes somewhere after the drain's first read, and the drain, which looks at the count
    // after every read, reads that frame too unless it has finished its 39 reads first.
    const auto firstRead = std::find(calls.begin(), calls.end(), DrainedFrame);
    ASSERT_NE(firstRead, calls.end());
    const auto lastWriteFromEnd = std::find(calls.rbegin(), calls.rend(), WrittenFrame);
    ASSERT_NE(lastWriteFromEnd, calls.rend());
    const auto lastWrite = std::prev(lastWriteFromEnd.base());
    EXPECT_GT(lastWrite, firstRead) << "the 40th frame was not written";
    calls.erase(lastWrite);
    const auto drained = static_cast<int>(std::count(calls.begin(), calls.end(), DrainedFrame));
    EXPECT_TRUE(drained == 39 || drained == 40) << drained << " frames drained";
    EXPECT_EQ(calls, Join({PreparationCalls, Times(39, WrittenFrame),
                           {"call| DIO_StreamOpen 0 read -> 0"}, Times(drained, DrainedFrame),
                           ClosingCalls, ProductQueries}));
}

// One side fails without a hang. Every status is ignored: the drain counts failed reads, and
// the writer's line, queued by its thread, shows after the check's own lines.
struct TSideFailureCase {
    const char* Name;
    uint32_t Board;
    std::vector<std::string> Fault;
    double TransferTimeout;  // real seconds
    std::vector<std::string> Lines;
    std::vector<std::string> Calls;
};

std::vector<TSideFailureCase> SideFailureCases()
{
    return {
        // Nothing is written, and nothing arrives for the drain's two reads.
        {"WriterFailsAtOnce",
         1,
         {"status", "DIO_StreamFrame", "31"},
         0.01,  // the reads of an empty path give up soon
         // The writer's line names the board and the status; no size follows.
         {"Checking FIFO sizes...", "Error 31 writing frame to board under test."},
         Join({PreparationCalls,
               {"call| DIO_StreamFrame 1 words=256 -> 31 bytes=0",
                "call| DIO_StreamOpen 0 read -> 0"},
               Times(2, "call| DIO_StreamFrame 0 words=256 -> 121 bytes=0"), ClosingCalls})},
        // The reader's stream does not open for the drain, so nothing is drained and nothing
        // compared: one line names the call, the board and the status. Closing the writer's
        // stream ends its stalled 40th frame, the check's own doing.
        {"ReaderStreamDoesNotOpen",
         0,
         {"status", "DIO_StreamOpen", "5", "after", "1"},
         1,  // the stalled write outlasts the stall wait
         {"Checking FIFO sizes...",
          "FIFO check: DIO_StreamOpen on REFERENCE board returned 5; no size measured."},
         Join({PreparationCalls, Times(39, WrittenFrame), {"call| DIO_StreamOpen 0 read -> 5"},
               ClosingCalls, {"call| DIO_StreamFrame 1 words=256 -> 995 bytes=0"}})},
    };
}

class TFifoSideFailureTest : public TFifoCheckTest,
                             public ::testing::WithParamInterface<TSideFailureCase> {};

TEST_P(TFifoSideFailureTest, LinesAndCalls)
{
    const auto& c = GetParam();
    std::string error;
    ASSERT_TRUE(Bench->SetTimeout(c.TransferTimeout, error)) << error;
    Fault(c.Board, c.Fault);
    Bench->ClearCalls();

    CheckFifoSizes(State(), 0, 1);

    EXPECT_EQ(NewResultLines(), c.Lines);
    EXPECT_EQ(Bench->Calls(), c.Calls);
    EXPECT_EQ(GivenUpWorkerCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(FifoCheck, TFifoSideFailureTest, ::testing::ValuesIn(SideFailureCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Transfers that report success without moving anything: the writer's count never stops, and
// the check still ends, claims no match, and leaves no worker behind once the bench's transfer
// time-out has released a read. It gives up at its bound with one line; but a writer that a
// busy machine keeps off the processor for the stall wait's quiet time is taken for a stall,
// and then the drain of a path that holds nothing is given up instead. Either way the check
// ends with one of these two lines after its first.
TEST_F(TFifoCheckTest, WriterThatNeverStallsEndsTheCheck)
{
    const std::vector<std::vector<std::string>> faults = {
        {"short-transfer", "1"}, {"status", "DIO_StreamFrame", "0"}};
    const std::string boundLine =
        "FIFO check: the write thread on board under test never stalled; gave up after 131072 "
        "frames.";
    const std::string drainLine =
        "FIFO check: gave up waiting for the read from REFERENCE board after 5 seconds.";
    std::string error;
    ASSERT_TRUE(Bench->SetTimeout(0.01, error)) << error;
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault[0]);
        Bench->ClearFaults();
        Fault(1, fault);
        ResultStart = ResultLog().LineCount();

        CheckFifoSizes(State(), 0, 1);

        const auto lines = NewResultLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Checking FIFO sizes...");
        EXPECT_TRUE(lines[1] == boundLine || lines[1] == drainLine) << lines[1];
        if (lines[1] == boundLine) {
            EXPECT_EQ(lines.size(), 2u) << "nothing was measured, so nothing is compared";
        }
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "FIFO sizes match."), 0);
        EXPECT_TRUE(WaitUntil([] { return GivenUpWorkerCount() == 0; }, 5000));
    }
}

// A product query that fails in the check: the sizes are not compared, and the line names the
// board whose product ID could not be read.
TEST_F(TFifoCheckTest, UnreadProductIdIsReportedNotCompared)
{
    struct TRow {
        std::vector<uint32_t> FailingBoards;
        std::vector<std::string> Lines;
    };
    const std::vector<TRow> rows = {
        {{0}, {"FIFO check: could not read the product ID of REFERENCE board."}},
        {{1}, {"FIFO check: could not read the product ID of board under test."}},
        {{0, 1},
         {"FIFO check: could not read the product ID of REFERENCE board.",
          "FIFO check: could not read the product ID of board under test."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Lines.back());
        Bench->ClearFaults();
        for (const uint32_t board : row.FailingBoards)
            Fault(board, {"status", "QueryDeviceInfo", "31", "times", "1"});
        ResultStart = ResultLog().LineCount();
        Bench->ClearCalls();

        CheckFifoSizes(State(), 0, 1);

        auto expected = row.Lines;
        expected.insert(expected.begin(), "Checking FIFO sizes...");
        EXPECT_EQ(NewResultLines(), expected);
        const auto calls = Bench->Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_TRUE(calls[calls.size() - 2].starts_with("call| QueryDeviceInfo 0 "));
        EXPECT_TRUE(calls.back().starts_with("call| QueryDeviceInfo 1 "));
    }
}
