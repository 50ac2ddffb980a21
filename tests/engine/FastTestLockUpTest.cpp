// A fast test whose worker hangs in the library: the lock-up lines, the closing of every
// index, and the given-up worker that keeps its share of the buffers until the operator
// unplugs the board, is then released, and whose late lines still reach the log.
#include "engine/FastTest.h"
#include "engine/RunDriver.h"

#include "EngineFixture.h"

#include "board/PerfCounter.h"
#include "plan/TestPlan.h"


namespace {
struct TLockUpCase {
    const char* Name;
    std::vector<uint32_t> HungBoards;
    std::string LockUpLine;
    // Boards unplugged one after the other, each with the lines its worker then queues.
    std::vector<std::pair<uint32_t, std::vector<std::string>>> Unplugs;
};

// Test 0: the board under test (1) sends to the reference board (0).
std::vector<TLockUpCase> LockUpCases()
{
    return {
        // The reader got a stop request: it ends silently once its transfer returns.
        {"HungReader", {0}, "DIO read thread locked up on REFERENCE board.", {{0, {}}}},
        // The writer ignores stop requests and reports how its transfer ended.
        {"HungWriter", {1}, "DIO write thread locked up on board under test.",
         {{1, {"  Error 1617 writing frame to board under test."}}}},
        // Both get a stop request: the writer reports its transfer, and the reader ends
        // silently instead of going on with frames on a stream its run has given up.
        {"BothHung", {0, 1}, "Both DIO threads locked up.",
         {{1, {"  Error 1617 writing frame to board under test."}}, {0, {}}}},
    };
}
}  // namespace

class TLockUpTest : public TEngineTest, public ::testing::WithParamInterface<TLockUpCase> {
protected:
    void SetUp() override
    {
        TEngineTest::SetUp();
        SetCounterSpeed(20);  // 32 counter seconds in 1.6 s: time for the other worker to end
        std::string error;
        ASSERT_TRUE(Bench->SetTimeout(0.005, error)) << error;  // a reader without data gives up
    }
    void TearDown() override
    {
        SetCounterSpeed(1);
        TEngineTest::TearDown();
    }
};

TEST_P(TLockUpTest, GivesUpTheWorkerAndReleasesItAfterTheUnplug)
{
    const auto& c = GetParam();
    for (const uint32_t board : c.HungBoards)
        Fault(board, {"hang"});
    AssignTestBoards(State());
    Station.Rate = 1;
    State().Run.WriteBuffer = std::make_shared<TWordBuffer>();
    State().Run.ReadBuffer = std::make_shared<TWordBuffer>();
    const std::weak_ptr<TWordBuffer> writeStorage = State().Run.WriteBuffer;
    const std::weak_ptr<TWordBuffer> readStorage = State().Run.ReadBuffer;
    ResultStart = ResultLog().LineCount();

    TRunContext context(State(), Station);
    context.SectionLine = AddResultLine("Fast DIO: ");
    Bench->ClearCalls();
    RunFastTest(context, 0);
    State().Run.WriteBuffer.reset();  // the run lets go of the buffers
    State().Run.ReadBuffer.reset();

    EXPECT_EQ(context.RunResult, tsFail);
    EXPECT_EQ(context.DoneMask, c.HungBoards.size() == 2 ? 0 : c.HungBoards[0] == 0 ? 1 : 2);
    const auto lines = NewResultLines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Fast DIO: FAIL");
    EXPECT_EQ(lines[1], "FAIL");
    EXPECT_EQ(lines[2], "Test 0 => Test board writing to reference board (1MHz clock source).");
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        c.LockUpLine, "", "PLEASE UNPLUG. The test can't continue.", "",
                        "If this happens too many times, you'll also need to close and rerun "
                        "this test, or it'll crash/lock up/etc."}));
    std::vector<std::string> closes;
    for (const auto& call : Bench->Calls())
        if (call.starts_with("call| VORNEX_CloseDevice "))
            closes.push_back(call.substr(0, call.find(" ->")));
    ASSERT_EQ(closes.size(), 32u);
    for (int index = 0; index < 32; ++index)
        EXPECT_EQ(closes[static_cast<size_t>(index)],
                  "call| VORNEX_CloseDevice " + std::to_string(index));

    EXPECT_EQ(GivenUpWorkerCount(), static_cast<int>(c.HungBoards.size()));
    EXPECT_FALSE(writeStorage.expired()) << "a given-up worker keeps its share of the buffers";
    EXPECT_FALSE(readStorage.expired());

    int stillRunning = GivenUpWorkerCount();
    for (const auto& [board, lateLines] : c.Unplugs) {
        ResultStart = ResultLog().LineCount();
        Unplug(board);
        --stillRunning;
        ASSERT_TRUE(WaitUntil([&] { return GivenUpWorkerCount() == stillRunning; }, 5000));
        EXPECT_EQ(NewResultLines(), lateLines);
    }
    EXPECT_TRUE(writeStorage.expired());
    EXPECT_TRUE(readStorage.expired());
}

INSTANTIATE_TEST_SUITE_P(FastTest, TLockUpTest, ::testing::ValuesIn(LockUpCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A reader whose transfers succeed but never move a whole word makes no progress: the test
// still ends as a lock-up, and the reader's lines stay few however long it keeps retrying.
class TIdleReaderTest : public TEngineTest {
protected:
    void SetUp() override
    {
        TEngineTest::SetUp();
        SetCounterSpeed(20);  // 32 counter seconds in 1.6 s: time for the other worker to end
    }
    void TearDown() override
    {
        SetCounterSpeed(1);
        TEngineTest::TearDown();
    }
};

TEST_F(TIdleReaderTest, NoProgressKeepsTheLinesFewAndEndsAsALockUp)
{
    Fault(0, {"short-transfer", "0"});
    AssignTestBoards(State());
    Station.Rate = 1;
    State().Run.WriteBuffer = std::make_shared<TWordBuffer>();
    State().Run.ReadBuffer = std::make_shared<TWordBuffer>();
    ResultStart = ResultLog().LineCount();

    TRunContext context(State(), Station);
    context.SectionLine = AddResultLine("Fast DIO: ");
    RunFastTest(context, 0);
    State().Run.WriteBuffer.reset();
    State().Run.ReadBuffer.reset();

    EXPECT_EQ(context.RunResult, tsFail);
    EXPECT_EQ(context.DoneMask, 1) << "only the reader is still running";
    auto lines = NewResultLines();
    // The writer's line and the 4 s notice come whenever their threads get there.
    std::erase(lines, "    Successfully wrote 2048 to board under test.");
    std::erase(lines, "\tIf this doesn't lock up, the test may need to be re-run...");
    // The first 64 transfers are logged as any other, then one line stands for the rest.
    std::vector<std::string> expected = {
        "Fast DIO: FAIL", "FAIL",
        "Test 0 => Test board writing to reference board (1MHz clock source).",
        "  for iReadFrame := 0 to 3 do begin: loop= 0"};
    for (int transfer = 0; transfer < 64; ++transfer) {
        expected.push_back("    StreamFrame read 0 from REFERENCE board");
        expected.push_back("    Bytes Remaining to transfer: 512");
    }
    expected.insert(
        expected.end(),
        {"    StreamFrame moves no data from REFERENCE board; retrying without logging each "
         "transfer.",
         "DIO read thread locked up on REFERENCE board.", "",
         "PLEASE UNPLUG. The test can't continue.", "",
         "If this happens too many times, you'll also need to close and rerun this test, or "
         "it'll crash/lock up/etc."});
    EXPECT_EQ(lines, expected);
}
