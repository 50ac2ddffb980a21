// The fast test's writer and reader workers on the bench: the board under test (1) sends the
// buffer to the reference board (0), and the lines the workers queue are read back from the
// logs as the operator would see them.
#include "engine/FastTest.h"
#include "engine/IOThreads.h"

#include "EngineFixture.h"

#include <QAbstractEventDispatcher>

#include <algorithm>
#include <functional>
#include <memory>

namespace {
const std::string WriterLine = "    Successfully wrote 2048 to board under test.";
const std::string AllRead = "    All expected data read, breaking out of repeat.";

std::string Header(int Frame)
{
    return "  for iReadFrame := 0 to 3 do begin: loop= " + std::to_string(Frame);
}
std::string ReadLine(int Bytes)
{
    return "    StreamFrame read " + std::to_string(Bytes) + " from REFERENCE board";
}
std::vector<std::string> CheckLines()
{
    return {"    Logging received packet data while",
            "    Beginning check for mismatch/stuck bits"};
}
void Append(std::vector<std::string>& Lines, const std::vector<std::string>& More)
{
    Lines.insert(Lines.end(), More.begin(), More.end());
}
bool StartsWith(const std::string& Text, const std::string& Prefix)
{
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

// A compared frame in Memo1: its header, one line per compared word, and the empty line that
// ends the item.
std::vector<std::string> MatchingFrameDetail(const std::string& Header_, int Words = 256)
{
    std::vector<std::string> lines{Header_};
    lines.resize(static_cast<size_t>(Words) + 2);
    return lines;
}
}  // namespace

class TStreamWorkersTest : public TEngineTest {
protected:
    struct TOutcome {
        bool WriterFailed;
        bool ReaderFailed;
    };

    // Streams and clocks as the fast test sets them, with the board under test sending at
    // 40 "MHz"; then the reader is started 1 ms before the writer and both are waited for.
    TOutcome RunPair(uint8_t Lag = 0)
    {
        EXPECT_EQ(DIO_StreamOpen(1, 0), 0u);
        EXPECT_EQ(DIO_StreamOpen(0, 0xFFFFFFFFu), 0u);
        double readHz = 0.0, writeHz = 40.0 * 1048576.0;
        EXPECT_EQ(DIO_StreamSetClocks(1, &readHz, &writeHz), 0u);
        readHz = writeHz = 0.0;
        EXPECT_EQ(DIO_StreamSetClocks(0, &readHz, &writeHz), 0u);
        Bench->ClearCalls();

        TWriteThread writer(1, State().Boards, Write, Read);
        TReadThread reader(0, State().Boards, Write, Read);
        reader.Lag = Lag;
        reader.start();
        QThread::msleep(1);
        writer.start();
        EXPECT_TRUE(writer.wait(10000));
        EXPECT_TRUE(reader.wait(10000));
        EXPECT_TRUE(ThreadDone(writer));
        EXPECT_TRUE(ThreadDone(reader));
        return {writer.HasFailed(), reader.HasFailed()};
    }

    // The reader's lines: every new result line but the writer's one, which must be there.
    std::vector<std::string> ReaderLines()
    {
        auto lines = NewResultLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), WriterLine), 1);
        std::erase(lines, WriterLine);
        return lines;
    }

    // The word counts that the reader asked the reference board for, in order.
    std::vector<int> ReaderRequests()
    {
        std::vector<int> words;
        const std::string prefix = "call| DIO_StreamFrame 0 words=";
        for (const auto& call : Bench->Calls())
            if (StartsWith(call, prefix))
                words.push_back(std::stoi(call.substr(prefix.size())));
        return words;
    }

    TWordBufferPtr Write = std::make_shared<TWordBuffer>();
    TWordBufferPtr Read = std::make_shared<TWordBuffer>();
};

// ---- How each frame is received: the lines per transfer and which frames are compared.

struct TTransferCase {
    const char* Name;
    std::vector<std::vector<std::string>> ReaderFaults;  // on the reference board
    std::optional<uint16_t> ConstantPattern;             // else the pattern of tests 0/1
    std::vector<std::string> Lines;                      // the reader's result lines
    std::vector<std::string> Detail;                     // Memo1
    std::vector<int> Requests;                           // word counts the reader asked for
    bool ReaderFailed;
};

std::vector<TTransferCase> TransferCases()
{
    std::vector<TTransferCase> cases;
    {
        TTransferCase c{"EveryWordMatches", {}, std::nullopt, {}, {}, {}, false};
        for (int f = 0; f < 4; ++f) {
            Append(c.Lines, {Header(f), ReadLine(512), AllRead});
            Append(c.Lines, CheckLines());
            Append(c.Detail, MatchingFrameDetail(ReadLine(512)));
            c.Requests.push_back(256);
        }
        cases.push_back(c);
    }
    {
        // 256 bytes of a 256-word request: the second request is for the missing 128 words,
        // written straight after the first 128, so the frame still matches.
        TTransferCase c{"ShortTransferAsksForTheRest",
                        {{"short-transfer", "256"}}, std::nullopt, {}, {}, {}, false};
        for (int f = 0; f < 4; ++f) {
            Append(c.Lines, {Header(f), ReadLine(256), "    Bytes Remaining to transfer: 256",
                             ReadLine(256), AllRead});
            Append(c.Lines, CheckLines());
            Append(c.Detail, MatchingFrameDetail(ReadLine(256)));
            c.Requests.insert(c.Requests.end(), {256, 128});
        }
        cases.push_back(c);
    }
    {
        // Frame 1's transfer fails: no detail for it, and frame 2 is still read (a constant
        // pattern, so the words that frame 1 left in the path still match).
        TTransferCase c{"TransferErrorOnFrameOne",
                        {{"status", "DIO_StreamFrame", "5", "times", "1", "after", "1"}},
                        uint16_t{0x5A5A}, {}, {}, {256, 256, 256, 256}, true};
        for (int f = 0; f < 4; ++f) {
            if (f == 1) {
                Append(c.Lines, {Header(f), "  Error 5 reading frame from REFERENCE board."});
                continue;
            }
            Append(c.Lines, {Header(f), ReadLine(512), AllRead});
            Append(c.Lines, CheckLines());
            Append(c.Detail, MatchingFrameDetail(ReadLine(512)));
        }
        cases.push_back(c);
    }
    {
        // Transfers that move nothing are each logged as any other, up to 64 in a row; a longer
        // run gets one line in place of the rest, and once a transfer moves data, the next run
        // is logged again.
        const auto idleRun = [](std::vector<std::string>& Lines, int Transfers, int Remaining) {
            for (int t = 0; t < std::min(Transfers, 64); ++t)
                Append(Lines, {ReadLine(0),
                               "    Bytes Remaining to transfer: " + std::to_string(Remaining)});
            if (Transfers > 64)
                Lines.push_back("    StreamFrame moves no data from REFERENCE board; retrying "
                                "without logging each transfer.");
        };
        for (const int idle : {3, 100}) {
            // Frame 0 begins with the zero-byte transfers; then every frame comes whole.
            TTransferCase c{idle == 3 ? "ThreeZeroByteTransfersAreEachLogged"
                                      : "AHundredZeroByteTransfersLogSixtyFourThenOneLine",
                            {{"status", "DIO_StreamFrame", "0", "times", std::to_string(idle)}},
                            std::nullopt, {}, {}, {}, false};
            for (int f = 0; f < 4; ++f) {
                c.Lines.push_back(Header(f));
                if (f == 0)
                    idleRun(c.Lines, idle, 512);
                Append(c.Lines, {ReadLine(512), AllRead});
                Append(c.Lines, CheckLines());
                Append(c.Detail, MatchingFrameDetail(ReadLine(512)));
                c.Requests.insert(c.Requests.end(), f == 0 ? idle + 1 : 1, 256);
            }
            cases.push_back(c);
        }
        // Every transfer moves at most half a frame; in frame 0 a hundred zero-byte transfers
        // come before each half.
        TTransferCase c{"ALaterLongRunGivesTheLineAgain",
                        {{"short-transfer", "256"},
                         {"status", "DIO_StreamFrame", "0", "times", "100"},
                         {"status", "DIO_StreamFrame", "0", "times", "100", "after", "101"}},
                        std::nullopt, {}, {}, {}, false};
        for (int f = 0; f < 4; ++f) {
            c.Lines.push_back(Header(f));
            if (f == 0)
                idleRun(c.Lines, 100, 512);
            Append(c.Lines, {ReadLine(256), "    Bytes Remaining to transfer: 256"});
            if (f == 0)
                idleRun(c.Lines, 100, 256);
            Append(c.Lines, {ReadLine(256), AllRead});
            Append(c.Lines, CheckLines());
            Append(c.Detail, MatchingFrameDetail(ReadLine(256)));
            c.Requests.insert(c.Requests.end(), f == 0 ? 101 : 1, 256);
            c.Requests.insert(c.Requests.end(), f == 0 ? 101 : 1, 128);
        }
        cases.push_back(c);
    }
    {
        // A library claiming more bytes than were asked for: the frame counts as failed and
        // nothing is asked for outside it.
        TTransferCase c{"OverReportedByteCount",
                        {{"over-report", "88"}}, std::nullopt, {}, {}, {256, 256, 256, 256},
                        true};
        for (int f = 0; f < 4; ++f)
            Append(c.Lines, {Header(f), "  Error: StreamFrame read 600 bytes from REFERENCE "
                                        "board, more than the 512 asked for."});
        cases.push_back(c);
    }
    return cases;
}

class TTransferTest : public TStreamWorkersTest,
                      public ::testing::WithParamInterface<TTransferCase> {};

TEST_P(TTransferTest, LinesDetailAndRequests)
{
    const auto& c = GetParam();
    for (const auto& fault : c.ReaderFaults)
        Fault(0, fault);
    if (c.ConstantPattern)
        Write->fill(*c.ConstantPattern);
    else
        FillStreamPattern(*Write, 1, 0);

    const TOutcome outcome = RunPair();

    EXPECT_FALSE(outcome.WriterFailed);
    EXPECT_EQ(outcome.ReaderFailed, c.ReaderFailed);
    EXPECT_EQ(ReaderLines(), c.Lines);
    EXPECT_EQ(NewDetailLines(), c.Detail);
    EXPECT_EQ(ReaderRequests(), c.Requests);
}

INSTANTIATE_TEST_SUITE_P(Reader, TTransferTest, ::testing::ValuesIn(TransferCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Words that differ: the detail lines, the capped mismatch lines and the stuck bits.

struct TMismatchCase {
    const char* Name;
    std::function<void(TWordBuffer&)> Fill;
    std::vector<std::vector<std::string>> ReaderFaults;
    std::vector<std::string> MismatchLines;  // "\tMismatch @ ..." and "\tMore mismatches..."
    std::vector<std::string> StuckLines;     // the last lines of the reader
    std::vector<std::pair<int, std::string>> DetailLines;  // Memo1 line (from the test's start)
    int FailLines;                                         // "--- fail" lines in Memo1
};

std::vector<TMismatchCase> MismatchCases()
{
    std::vector<TMismatchCase> cases;
    cases.push_back({"CorruptedWord",
                     [](TWordBuffer& b) { b.fill(0x0F0F); },
                     {{"stream-xor", "5", "0x0FF0"}},
                     {"\tMismatch @ 5: 00FF <> 0F0F"},
                     {"\tBits that may be stuck high: 00F0", "\tBits that may be stuck low: 0F00"},
                     {{0, ReadLine(512)}, {6, "got 00FF expected 0F0F, --- fail"}, {7, ""}},
                     1});
    // Bit 0 read 0 where 1 was expected in word 7 and 1 where 0 was expected in word 9: only
    // the complex mask shows it.
    cases.push_back({"SameBitBothWays",
                     [](TWordBuffer& b) {
                         b.fill(0x0001);
                         b[9] = 0x0000;
                     },
                     {{"stream-xor", "7", "1"}, {"stream-xor", "9", "1"}},
                     {"\tMismatch @ 7: 0000 <> 0001", "\tMismatch @ 9: 0001 <> 0000"},
                     {"\tBits with more complex errors: 0001"},
                     {{8, "got 0000 expected 0001, --- fail"},
                      {10, "got 0001 expected 0000, --- fail"}},
                     2});
    // 25 words, 12 in frame 0 and 13 in frame 1, lack the bit that the reader sees stuck high:
    // 20 mismatch lines, then one "More mismatches...", while Memo1 records all 25.
    {
        TMismatchCase c{"TwentyFiveMismatches",
                        [](TWordBuffer& b) {
                            b.fill(0x8000);
                            std::fill(b.begin() + 244, b.begin() + 269, 0x0000);
                        },
                        {{"stream-stuck-high", "0x8000"}},
                        {},
                        {"\tBits that may be stuck high: 8000"},
                        {{245, "got 8000 expected 0000, --- fail"},
                         {258 + 1 + 12, "got 8000 expected 0000, --- fail"},
                         {258 + 1 + 13, ""}},
                        25};
        char line[64];
        for (int position = 244; position < 264; ++position) {
            std::snprintf(line, sizeof line, "\tMismatch @ %X: 8000 <> 0000", position);
            c.MismatchLines.push_back(line);
        }
        c.MismatchLines.push_back("\tMore mismatches...");
        cases.push_back(c);
    }
    return cases;
}

class TMismatchTest : public TStreamWorkersTest,
                      public ::testing::WithParamInterface<TMismatchCase> {};

TEST_P(TMismatchTest, ReportsEveryMismatchInDetailAndCapsTheLines)
{
    const auto& c = GetParam();
    c.Fill(*Write);
    for (const auto& fault : c.ReaderFaults)
        Fault(0, fault);

    const TOutcome outcome = RunPair();

    EXPECT_FALSE(outcome.WriterFailed);
    EXPECT_TRUE(outcome.ReaderFailed);
    const auto lines = ReaderLines();
    std::vector<std::string> mismatchLines;
    for (const auto& line : lines)
        if (StartsWith(line, "\tMismatch @ ") || line == "\tMore mismatches...")
            mismatchLines.push_back(line);
    EXPECT_EQ(mismatchLines, c.MismatchLines);
    ASSERT_GE(lines.size(), c.StuckLines.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.StuckLines.size()),
                                       lines.end()),
              c.StuckLines);
    EXPECT_EQ(lines[lines.size() - c.StuckLines.size() - 1], CheckLines().back())
        << "the stuck-bit lines come after the last frame";

    const auto detail = NewDetailLines();
    ASSERT_EQ(detail.size(), 4u * 258u);  // every frame compared: header, 256 words, empty
    for (const auto& [index, text] : c.DetailLines)
        EXPECT_EQ(detail[static_cast<size_t>(index)], text) << "Memo1 line " << index;
    EXPECT_EQ(std::count_if(detail.begin(), detail.end(),
                            [](const std::string& l) { return l.ends_with(", --- fail"); }),
              c.FailLines);
}

INSTANTIATE_TEST_SUITE_P(Reader, TMismatchTest, ::testing::ValuesIn(MismatchCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// With a lag of 3 the first three words of frame 0 are not compared, and received word 3 is
// compared with pattern word 0. The data is not delayed here, so every compared word differs.
TEST_F(TStreamWorkersTest, LagSkipsTheFirstWordsAndShiftsTheComparison)
{
    for (uint16_t i = 0; i < Write->size(); ++i)
        (*Write)[i] = i;

    RunPair(3);

    const auto detail = NewDetailLines();
    ASSERT_EQ(detail.size(), (1 + 253 + 1) + 3u * 258u);
    EXPECT_EQ(detail[0], ReadLine(512));
    EXPECT_EQ(detail[1], "got 0003 expected 0000, --- fail");
    EXPECT_EQ(detail[253], "got 00FF expected 00FC, --- fail");
    EXPECT_EQ(detail[254], "");
    EXPECT_EQ(detail[255], ReadLine(512));
    EXPECT_EQ(detail[256], "got 0100 expected 00FD, --- fail");
    const auto lines = ReaderLines();
    const auto first = std::find_if(lines.begin(), lines.end(),
                                    [](const auto& l) { return StartsWith(l, "\tMismatch @ "); });
    ASSERT_NE(first, lines.end());
    EXPECT_EQ(*first, "\tMismatch @ 0: 0003 <> 0000");
}

// A stop request raised while the reader waits in a transfer takes effect when the call
// returns: nothing is said about that transfer, the stream is closed, no stuck bits.
TEST_F(TStreamWorkersTest, StopRequestWhileWaitingEndsTheReaderQuietly)
{
    std::string error;
    ASSERT_TRUE(Bench->SetTimeout(0, error)) << error;  // the read waits for data for good
    FillStreamPattern(*Write, 1, 0);
    ASSERT_EQ(DIO_StreamOpen(0, 0xFFFFFFFFu), 0u);

    TReadThread reader(0, State().Boards, Write, Read);
    reader.start();
    ASSERT_TRUE(WaitUntil([&] { return Bench->Board(0).WaitingTransfers > 0; }, 10000))
        << "the reader's transfer should be waiting inside the bench";
    EXPECT_EQ(NewResultLines(), std::vector{Header(0)});
    EXPECT_FALSE(ThreadDone(reader));

    reader.requestInterruption();
    QThread::msleep(20);
    EXPECT_FALSE(ThreadDone(reader)) << "the request never interrupts a library call";
    Bench->ClearCalls();
    VORNEX_CloseDevice(0);  // ends the pending transfer
    ASSERT_TRUE(WaitUntil([&] { return ThreadDone(reader); }, 2000));

    EXPECT_EQ(NewResultLines(), std::vector{Header(0)});
    EXPECT_FALSE(reader.HasFailed());
    const auto calls = Bench->Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& c) { return StartsWith(c, "call| DIO_StreamClose 0 "); }),
              1);
}

// A worker hung inside the library keeps the thread its body runs on; a worker started
// meanwhile runs at once all the same, and the hung one ends when its transfer returns.
TEST_F(TStreamWorkersTest, AWorkerHungInTheLibraryHoldsUpNoLaterWorker)
{
    std::string error;
    ASSERT_TRUE(Bench->SetTimeout(0, error)) << error;  // the read waits for data for good
    FillStreamPattern(*Write, 1, 0);
    ASSERT_EQ(DIO_StreamOpen(0, 0xFFFFFFFFu), 0u);
    TReadThread hung(0, State().Boards, Write, Read);
    hung.start();
    ASSERT_TRUE(WaitUntil([&] { return Bench->Board(0).WaitingTransfers > 0; }, 10000));

    Fault(1, {"status", "DIO_StreamFrame", "31"});
    ASSERT_EQ(DIO_StreamOpen(1, 0), 0u);
    TWriteThread writer(1, State().Boards, Write, Read);
    writer.start();
    ASSERT_TRUE(WaitUntil([&] { return ThreadDone(writer); }, 5000))
        << "the writer never ran while the reader hung";
    EXPECT_TRUE(writer.HasFailed());
    EXPECT_FALSE(ThreadDone(hung));

    hung.requestInterruption();  // quiet once its transfer returns
    VORNEX_CloseDevice(0);       // which this makes it do
    ASSERT_TRUE(WaitUntil([&] { return ThreadDone(hung); }, 5000));
    EXPECT_EQ(NewResultLines(), (std::vector<std::string>{
                                    Header(0), "  Error 31 writing frame to board under test."}));
}

// ---- Where else the reader looks for a stop request: at the start of a frame, after a frame's
// transfers and at a mismatch. The stop is raised from inside the reader, while it queues a
// chosen entry, so it is found at the next check point after that entry and at no other.

// Calls OnPost on the queueing thread each time a worker queues an entry, before QueueLogLine
// or QueueDetailLine returns. The queue's notice goes to a receiver that lives on a thread that
// is never started, and Qt hands every post at once to that thread's event dispatcher: this one.
// Meanwhile the window is not told about the entries; the test's own flush shows them.
class TQueueHook {
public:
    // Restore is the receiver to give the queue back to.
    TQueueHook(std::function<void()> OnPost, QObject& Restore_)
        : Dispatcher(std::make_unique<TDispatcher>(std::move(OnPost))), Restore(&Restore_)
    {
        Idle.setEventDispatcher(Dispatcher.get());
        Receiver.moveToThread(&Idle);
        SetLogReceiver(&Receiver);
    }
    ~TQueueHook() { SetLogReceiver(Restore); }
    TQueueHook(const TQueueHook&) = delete;
    TQueueHook& operator=(const TQueueHook&) = delete;

private:
    class TDispatcher final : public QAbstractEventDispatcher {
    public:
        explicit TDispatcher(std::function<void()> OnPost_) : OnPost(std::move(OnPost_)) {}
        void wakeUp() override { OnPost(); }
        bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
        void registerSocketNotifier(QSocketNotifier*) override {}
        void unregisterSocketNotifier(QSocketNotifier*) override {}
        void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
        bool unregisterTimer(int) override { return false; }
        bool unregisterTimers(QObject*) override { return false; }
        QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
        int remainingTime(int) override { return -1; }
        void interrupt() override {}

    private:
        std::function<void()> OnPost;
    };

    // In this order, so that each goes before what it needs: a thread that never ran leaves
    // its dispatcher to its owner.
    std::unique_ptr<TDispatcher> Dispatcher;
    QObject* const Restore;
    QThread Idle;
    QObject Receiver;
};

// What the reader queues, in order. A result line and a detail item count as one entry each.
struct TQueued {
    std::vector<std::string> Lines;   // ResultMemo
    std::vector<std::string> Detail;  // Memo1, as shown
    int Entries = 0;

    void Line(const std::string& Text)
    {
        Lines.push_back(Text);
        ++Entries;
    }
    void DetailItem(const std::vector<std::string>& Shown)
    {
        Append(Detail, Shown);
        ++Entries;
    }
    // Frame F read whole and compared, every word matching.
    void MatchingFrame(int F)
    {
        Line(Header(F));
        Line(ReadLine(512));
        Line(AllRead);
        for (const auto& line : CheckLines())
            Line(line);
        DetailItem(MatchingFrameDetail(ReadLine(512)));
    }
};

struct TStopCase {
    const char* Name;
    std::vector<std::vector<std::string>> ReaderFaults;  // on the reference board
    int StopAtEntry;  // the stop is raised while the reader queues this entry (1: the first)
    TQueued Queued;   // everything the reader queues
    std::vector<int> Requests;
    bool ReaderFailed;
};

void PrintTo(const TStopCase& Case, std::ostream* Out) { *Out << Case.Name; }

// The pattern of tests 0/1 (writer 1, reader 0): word i is 0x0101 times i for i >= 1.
std::vector<TStopCase> StopCases()
{
    std::vector<TStopCase> cases;
    {
        // Frame 0 has a mismatch, so both masks are set; the stop found at the start of frame
        // 1 asks for nothing more, and the stopped reader reports no stuck bits.
        TStopCase c{"AtTheStartOfAFrame", {{"stream-xor", "5", "0x0FF0"}}, 0, {}, {256}, true};
        auto frame0 = MatchingFrameDetail(ReadLine(512));
        frame0[6] = "got 0AF5 expected 0505, --- fail";
        for (const auto& line : std::vector<std::string>{Header(0), ReadLine(512), AllRead})
            c.Queued.Line(line);
        for (const auto& line : CheckLines())
            c.Queued.Line(line);
        c.Queued.Line("\tMismatch @ 5: 0AF5 <> 0505");
        c.Queued.DetailItem(frame0);
        c.Queued.Line(Header(1));
        c.StopAtEntry = c.Queued.Entries;
        cases.push_back(c);
    }
    {
        // Frame 1 was received whole, but is neither compared nor shown.
        TStopCase c{"AfterAFramesTransfers", {}, 0, {}, {256, 256}, false};
        c.Queued.MatchingFrame(0);
        c.Queued.Line(Header(1));
        c.Queued.Line(ReadLine(512));
        c.StopAtEntry = c.Queued.Entries;
        c.Queued.Line(AllRead);
        cases.push_back(c);
    }
    {
        // A failed frame would otherwise go on with the next frame's header.
        TStopCase c{"AfterAFailedTransfer",
                    {{"status", "DIO_StreamFrame", "5", "times", "1", "after", "1"}},
                    0, {}, {256, 256}, true};
        c.Queued.MatchingFrame(0);
        c.Queued.Line(Header(1));
        c.Queued.Line("  Error 5 reading frame from REFERENCE board.");
        c.StopAtEntry = c.Queued.Entries;
        cases.push_back(c);
    }
    {
        // Received word 261 (frame 1, word 5) differs: the comparison ends there, without that
        // word's line break or mismatch line; the frame's text up to it is still shown, and
        // frame 2's header is queued before the stop ends the body.
        TStopCase c{"AtAMismatch", {{"stream-xor", "261", "0x0FF0"}}, 0, {}, {256, 256}, true};
        c.Queued.MatchingFrame(0);
        c.Queued.Line(Header(1));
        c.Queued.Line(ReadLine(512));
        c.Queued.Line(AllRead);
        c.Queued.Line(CheckLines()[0]);
        c.Queued.Line(CheckLines()[1]);
        c.StopAtEntry = c.Queued.Entries;
        c.Queued.DetailItem(
            {ReadLine(512), "", "", "", "", "", "got 09F5 expected 0605, --- fail"});
        c.Queued.Line(Header(2));
        cases.push_back(c);
    }
    {
        // The same in the last frame (received word 773): no header follows.
        TStopCase c{"AtAMismatchInTheLastFrame", {{"stream-xor", "773", "0x0FF0"}}, 0, {},
                    {256, 256, 256, 256}, true};
        for (int f = 0; f < 3; ++f)
            c.Queued.MatchingFrame(f);
        c.Queued.Line(Header(3));
        c.Queued.Line(ReadLine(512));
        c.Queued.Line(AllRead);
        c.Queued.Line(CheckLines()[0]);
        c.Queued.Line(CheckLines()[1]);
        c.StopAtEntry = c.Queued.Entries;
        c.Queued.DetailItem(
            {ReadLine(512), "", "", "", "", "", "got 07F5 expected 0805, --- fail"});
        cases.push_back(c);
    }
    return cases;
}

class TStopTest : public TStreamWorkersTest, public ::testing::WithParamInterface<TStopCase> {};

TEST_P(TStopTest, EndsAtTheNextCheckPoint)
{
    const auto& c = GetParam();
    for (const auto& fault : c.ReaderFaults)
        Fault(0, fault);
    FillStreamPattern(*Write, 1, 0);
    ASSERT_EQ(DIO_StreamOpen(1, 0), 0u);
    ASSERT_EQ(DIO_StreamOpen(0, 0xFFFFFFFFu), 0u);
    double readHz = 0.0, writeHz = 40.0 * 1048576.0;
    ASSERT_EQ(DIO_StreamSetClocks(1, &readHz, &writeHz), 0u);
    // The whole pattern goes out before the reader starts, so that the reader is the only
    // thread that queues entries.
    uint32_t bytes = 0;
    ASSERT_EQ(DIO_StreamFrame(1, 1024, Write->data(), &bytes), 0u);
    Bench->ClearCalls();

    TReadThread reader(0, State().Boards, Write, Read);
    int entries = 0;  // the reader's thread alone counts, until it has ended
    {
        const TQueueHook hook([&] {
            if (++entries == c.StopAtEntry)
                reader.requestInterruption();
        }, Receiver);
        reader.start();
        ASSERT_TRUE(reader.wait(10000));
    }

    EXPECT_TRUE(ThreadDone(reader));
    EXPECT_EQ(reader.HasFailed(), c.ReaderFailed);
    EXPECT_EQ(entries, c.Queued.Entries);
    EXPECT_EQ(NewResultLines(), c.Queued.Lines) << "no stuck-bit lines after a stop";
    EXPECT_EQ(NewDetailLines(), c.Queued.Detail);
    EXPECT_EQ(ReaderRequests(), c.Requests);
    const auto calls = Bench->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "call| DIO_StreamClose 0 -> 0");
}

INSTANTIATE_TEST_SUITE_P(Reader, TStopTest, ::testing::ValuesIn(StopCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The writer does not hold its byte count against the 2048 bytes of its frame: a short write
// shows only in its line. The reader misses the last frame.
TEST_F(TStreamWorkersTest, ShortWriteShowsOnlyInTheWritersLine)
{
    Fault(1, {"short-transfer", "1536"});
    std::string error;
    ASSERT_TRUE(Bench->SetTimeout(0.05, error)) << error;  // the last frame never comes
    FillStreamPattern(*Write, 1, 0);

    const TOutcome outcome = RunPair();

    EXPECT_FALSE(outcome.WriterFailed);
    EXPECT_TRUE(outcome.ReaderFailed);
    auto lines = NewResultLines();
    const std::string writerLine = "    Successfully wrote 1536 to board under test.";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), writerLine), 1);
    std::erase(lines, writerLine);
    std::vector<std::string> expected;
    for (int f = 0; f < 3; ++f) {
        Append(expected, {Header(f), ReadLine(512), AllRead});
        Append(expected, CheckLines());
    }
    Append(expected, {Header(3), "  Error 121 reading frame from REFERENCE board."});
    EXPECT_EQ(lines, expected);
}

TEST_F(TStreamWorkersTest, WriterTransferErrorStillClosesTheStream)
{
    Fault(1, {"status", "DIO_StreamFrame", "31"});
    ASSERT_EQ(DIO_StreamOpen(1, 0), 0u);
    Bench->ClearCalls();

    TWriteThread writer(1, State().Boards, Write, Read);
    writer.start();
    ASSERT_TRUE(WaitUntil([&] { return ThreadDone(writer); }, 2000));

    EXPECT_TRUE(writer.HasFailed());
    EXPECT_EQ(NewResultLines(), std::vector<std::string>{"  Error 31 writing frame to board under test."});
    EXPECT_EQ(Bench->Calls(), (std::vector<std::string>{"call| DIO_StreamFrame 1 words=1024 -> 31 bytes=0",
                                                       "call| DIO_StreamClose 1 -> 0"}));
}

// The pattern that the fast tests send, with 16-bit wrap-around; the reader index can overlap
// bit 4 of word 0.
TEST(StreamPattern, Words)
{
    struct TRow {
        uint32_t Writer, Reader;
        std::vector<std::pair<size_t, uint16_t>> Words;
    };
    const std::vector<TRow> rows = {
        {1, 0, {{0, 0x0010}, {1, 0x0101}, {2, 0x0202}, {3, 0x0303}, {255, 0xFFFF}, {256, 0x0100},
                {1023, 0x02FF}}},
        {0, 1, {{0, 0x0001}, {1, 0x0011}, {2, 0x0022}, {1023, 0x43EF}}},
        {0, 17, {{0, 0x0011}, {1, 0x0111}, {2, 0x0222}}},
        {31, 31, {{0, 0x01FF}, {1, 0x1FF1}, {2, 0x3FE2}, {16, 0xFF10}}},
    };
    for (const auto& row : rows) {
        TWordBuffer buffer{};
        FillStreamPattern(buffer, row.Writer, row.Reader);
        for (const auto& [index, word] : row.Words)
            EXPECT_EQ(buffer[index], word)
                << "writer " << row.Writer << ", reader " << row.Reader << ", word " << index;
    }
}
