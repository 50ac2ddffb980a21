// The simulated bench as the program sees it through the device library: line levels across
// the cable, the stream path with its capacity and pacing, transfers that are released or
// time out, the fault catalogue and the call trace.
#include "sim/PacingProbe.h"
#include "sim/SimBench.h"
#include "board/PerfCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr uint32_t Ref = 0;  // reference board, product ID 0x800F, FIFO 8192
constexpr uint32_t Uut = 1;  // board under test, product ID 0x800C, FIFO 131072
constexpr double FortyMHz = 40.0 * 1048576;  // the fastest rate the operator can choose
// The direction is passed as a whole 32-bit word: the call trace test expects all ones to be
// logged as read and 0 as write.
constexpr uint32_t ReadDirection = 0xFFFFFFFF;
constexpr uint32_t WriteDirection = 0;

// Measures real time on the steady clock, which SetCounterSpeed does not touch. Tests compare it
// with the program's counter to tell which of the two a wait follows.
double SecondsSince(TClock::time_point Start)
{
    return std::chrono::duration<double>(TClock::now() - Start).count();
}

// Each word is the one before plus 0x0101, cut to 16 bits: Pattern(3, 7) gives 0x0007, 0x0108,
// 0x0209. The step is odd, so a value comes back only after 65536 words, and a lost, doubled or
// swapped word shows up in a comparison.
std::vector<uint16_t> Pattern(size_t Words, uint16_t Seed)
{
    std::vector<uint16_t> words(Words);
    for (size_t i = 0; i < Words; ++i)
        words[i] = static_cast<uint16_t>(Seed + i * 0x0101);
    return words;
}

// Puts the counter back to real speed however the test ends.
struct TCounterSpeed {
    // The speed is global to the process, so an object of this type belongs in the narrowest scope
    // that needs it. Tests that loop over speeds create it inside the loop, and each pass starts
    // from real speed again.
    explicit TCounterSpeed(double Factor) { SetCounterSpeed(Factor); }
    ~TCounterSpeed() { SetCounterSpeed(1); }
    // A copy would run the destructor a second time and reset the speed while the first object
    // still counts on it.
    TCounterSpeed(const TCounterSpeed&) = delete;
    TCounterSpeed& operator=(const TCounterSpeed&) = delete;
};

// One DIO_StreamFrame on a thread of its own, as the program's stream workers make them.
class TPendingFrame {
public:
    // The thread keeps a reference to Words and to the bench, so both must outlive this object and
    // the vector must not be resized meanwhile. Declare it after them: locals are destroyed in
    // reverse order, and the destructor joins before they go.
    TPendingFrame(TSimBench& OnBench, uint32_t AtIndex, std::vector<uint16_t>& Words)
        : Bench(OnBench), Index(AtIndex)
    {
        Thread = std::thread([this, &Words] {
            Status = Bench.DIO_StreamFrame(Index, static_cast<uint32_t>(Words.size()),
                                           Words.data(), &Bytes);
            // Stored last, after Status and Bytes are written. A thread that has seen Done as true
            // may therefore read both without a lock; before that, reading them is a data race.
            Done.store(true);
        });
    }
    // The join cannot be left out, because destroying a std::thread that is still joinable ends
    // the whole program. The wait of 0 ms is just one look at Done.
    ~TPendingFrame()
    {
        // A transfer still hanging when the test fails: only an unplug ends it for sure.
        if (!WaitFor(0ms)) {
            std::string error;
            Bench.Unplug(Index, error);
        }
        // Whatever the path above, the call has returned or is about to, so this join comes back.
        // It also lets go of the caller's vector.
        Thread.join();
    }
    TPendingFrame(const TPendingFrame&) = delete;
    TPendingFrame& operator=(const TPendingFrame&) = delete;

    // True once the transfer waits inside the bench; a fixed sleep would not know whether the
    // thread had even started on a busy machine.
    bool WaitUntilWaiting() const
    {
        // The limit only keeps a broken run from looping for good. False means that the frame
        // returned without being seen to wait, or that five seconds passed; tests assert on the
        // result before they rely on a blocked transfer.
        const auto end = TClock::now() + 5s;
        // The count belongs to the board and not to this one frame, so the answer is about this
        // transfer only while no other frame waits at the same index.
        while (Bench.Board(Index).WaitingTransfers == 0) {
            if (Done.load() || TClock::now() >= end)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Polls once a millisecond and returns true as soon as the call is back. Tests use it both
    // ways: a true result with a generous limit proves that a transfer ended, a false one with a
    // short limit that it was still blocked for that long.
    bool WaitFor(std::chrono::milliseconds Limit) const
    {
        const auto end = TClock::now() + Limit;
        while (!Done.load()) {
            if (TClock::now() >= end)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    TSimBench& Bench;
    const uint32_t Index;
    // Status and Bytes hold results only after WaitFor has returned true. Until then the thread
    // may be writing them.
    uint32_t Status = 0;
    uint32_t Bytes = 0;

private:
    std::atomic<bool> Done{false};
    std::thread Thread;
};

// Two boards joined by the cable: the reference board at 0 and a board under test at 1.
class TSimBenchTwoBoards : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the bench, its faults and its call trace
    // start afresh. A fatal failure in here keeps the test body from running.
    void SetUp() override
    {
        PlugBoard(Ref, 0x800F, true);
        PlugBoard(Uut, 0x800C, false);
        std::string error;
        ASSERT_TRUE(Bench.SetCable(Ref, Uut, error)) << error;
    }

    // A fatal assertion in a helper like this one leaves the helper alone, not the test that
    // called it. The failure is still recorded, with the bench's reason.
    void PlugBoard(uint32_t Index, uint32_t Pid, bool Reference)
    {
        std::string error;
        ASSERT_TRUE(Bench.Plug(Index, Pid, Reference, std::nullopt, error)) << error;
    }
    void Fault(uint32_t Index, const std::vector<std::string>& Words)
    {
        std::string error;
        ASSERT_TRUE(Bench.SetFault(Index, Words, error)) << error;
    }
    // Seconds of real time; 0 switches the time-out off, so that a transfer waits until something
    // else ends it.
    void Timeout(double Seconds)
    {
        std::string error;
        ASSERT_TRUE(Bench.SetTimeout(Seconds, error)) << error;
    }
    // The library call takes pointers, so the values are passed by copy and their addresses handed
    // on. They are valid for the length of the call.
    uint32_t Configure(uint32_t Index, uint8_t Out, uint32_t Data, uint8_t Tristate)
    {
        return Bench.DIO_ConfigureEx(Index, &Out, &Data, &Tristate);
    }
    uint32_t Clocks(uint32_t Index, double Read, double Write)
    {
        return Bench.DIO_StreamSetClocks(Index, &Read, &Write);
    }
    uint32_t Frame(uint32_t Index, std::vector<uint16_t>& Words, uint32_t& Bytes)
    {
        // A value no test expects as a count. When a test then finds 0 bytes, the call itself must
        // have written that 0.
        Bytes = 0xDEAD;
        return Bench.DIO_StreamFrame(Index, static_cast<uint32_t>(Words.size()), Words.data(),
                                     &Bytes);
    }
    // The writer at 0 sends to the reader at 1 on its own clock.
    void OpenPath(double WriterHz, uint32_t Writer = Ref, uint32_t Reader = Uut)
    {
        // The writer is opened first because opening for writing empties the path. The clock
        // counts words per second: at 4 Hz four words need one second. The reader's clocks are 0,
        // so the pace comes from the writer alone.
        ASSERT_EQ(Bench.DIO_StreamOpen(Writer, WriteDirection), 0u);
        ASSERT_EQ(Bench.DIO_StreamOpen(Reader, ReadDirection), 0u);
        ASSERT_EQ(Clocks(Writer, 0, WriterHz), 0u);
        ASSERT_EQ(Clocks(Reader, 0, 0), 0u);
    }

    TSimBench Bench;
};

// ---------------------------------------------------------------- DIO lines

struct TDrive {
    uint8_t Out = 0;
    uint32_t Data = 0;
    uint8_t Tristate = 0;
    std::optional<uint32_t> WriteAll;  // new data latched after the configuration
};

// Keeps the table rows short: most cases need no later write, so WriteAll stays empty and only the
// configuration is latched.
TDrive Drive(uint8_t Out, uint32_t Data, uint8_t Tristate,
             std::optional<uint32_t> WriteAll = std::nullopt)
{
    return {Out, Data, Tristate, WriteAll};
}

// One row: what both boards drive, which faults they have and the level word each should read. An
// empty fault list means no fault is set, and RefReads is not looked at when UnplugRef is true.
struct TLineCase {
    const char* Name;
    TDrive RefDrive;
    TDrive UutDrive;
    bool Cable = true;
    bool UnplugRef = false;
    std::vector<std::string> RefFault;
    std::vector<std::string> UutFault;
    uint32_t RefReads;
    uint32_t UutReads;
};

// A line nobody drives reads 1, and where two drivers disagree the 0 wins. For 0xF0 against 0x3C,
// bits 7, 6, 3 and 2 differ and read 0, bits 5 and 4 are 1 on both sides, so the port reads 0x30.
// An open line splits the cable: each side then sees its own drive or the pull-up.
TEST(TSimBenchDio, LineLevelsAreWhatTheDrivingBoardsMakeThem)
{
    const TLineCase cases[] = {
        {"nobody drives: pull-ups", {}, {}, true, false, {}, {}, 0xFFFFFFFF, 0xFFFFFFFF},
        {"port A driven by the reference board", Drive(1, 0x12345678, 0), {}, true, false, {}, {},
         0xFFFFFF78, 0xFFFFFF78},
        {"a tristated port drives nothing", Drive(1, 0x12345678, 1), {}, true, false, {}, {},
         0xFFFFFFFF, 0xFFFFFFFF},
        {"each board drives its own port", Drive(1, 0x00000078, 0), Drive(8, 0xAB000000, 0),
         true, false, {}, {}, 0xABFFFF78, 0xABFFFF78},
        {"both drive the same values", Drive(1, 0x5A, 0), Drive(1, 0x5A, 0), true, false, {}, {},
         0xFFFFFF5A, 0xFFFFFF5A},
        {"both drive different values: those lines read 0", Drive(1, 0xF0, 0),
         Drive(1, 0x3C, 0), true, false, {}, {}, 0xFFFFFF30, 0xFFFFFF30},
        {"DIO_WriteAll latches new data", Drive(1, 0x11, 0, 0x22), {}, true, false, {}, {},
         0xFFFFFF22, 0xFFFFFF22},
        {"without a cable a board sees only itself", Drive(1, 0x12, 0), Drive(2, 0x3400, 0),
         false, false, {}, {}, 0xFFFFFF12, 0xFFFF34FF},
        {"an unplugged board drives nothing", Drive(1, 0x00, 0), {}, true, true, {}, {}, 0,
         0xFFFFFFFF},
        {"stuck-high: the faulty board reads 1", Drive(1, 0x00, 0), {}, true, false, {},
         {"stuck-high", "0x81"}, 0xFFFFFF00, 0xFFFFFF81},
        {"stuck-low: the faulty board reads 0", {}, {}, true, false, {"stuck-low", "0x80000000"},
         {}, 0x7FFFFFFF, 0xFFFFFFFF},
        {"open wires at the reference board: its drive stays on its side", Drive(1, 0x00, 0), {},
         true, false, {"open", "0x0F"}, {}, 0xFFFFFF00, 0xFFFFFF0F},
        {"open wires at the board under test: it drives them alone", {}, Drive(1, 0x00, 0), true,
         false, {}, {"open", "0xFF"}, 0xFFFFFFFF, 0xFFFFFF00},
        {"open wires at the board under test: it does not see the other's drive",
         Drive(1, 0x00, 0), {}, true, false, {}, {"open", "0x3C"}, 0xFFFFFF00, 0xFFFFFF3C},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new bench for each row, so no drive, fault or cable is left over from the row before.
        TSimBench bench;
        std::string error;
        ASSERT_TRUE(bench.Plug(Ref, 0x800F, true, std::nullopt, error)) << error;
        ASSERT_TRUE(bench.Plug(Uut, 0x800C, false, std::nullopt, error)) << error;
        // The conditions of the form "not wanted, or the call succeeded" skip the call for rows
        // that do not ask for it and still stop the test when a wanted call fails.
        ASSERT_TRUE(!c.Cable || bench.SetCable(Ref, Uut, error)) << error;
        ASSERT_TRUE(c.RefFault.empty() || bench.SetFault(Ref, c.RefFault, error)) << error;
        ASSERT_TRUE(c.UutFault.empty() || bench.SetFault(Uut, c.UutFault, error)) << error;
        // Both boards are configured after the faults are in place and before the unplugging, so
        // the levels read below are the product of all of them together.
        for (auto [index, drive] : {std::pair{Ref, c.RefDrive}, std::pair{Uut, c.UutDrive}}) {
            ASSERT_EQ(bench.DIO_ConfigureEx(index, &drive.Out, &drive.Data, &drive.Tristate), 0u);
            if (drive.WriteAll) {
                ASSERT_EQ(bench.DIO_WriteAll(index, &*drive.WriteAll), 0u);
            }
        }
        // The board goes only after it has driven port A to 0. The other board reading 0xFFFFFFFF
        // then shows that the drive left with it, not that it was never there.
        ASSERT_TRUE(!c.UnplugRef || bench.Unplug(Ref, error)) << error;
        uint32_t levels = 0;
        if (!c.UnplugRef) {
            ASSERT_EQ(bench.DIO_ReadAll(Ref, &levels), 0u);
            EXPECT_EQ(levels, c.RefReads) << std::hex << levels;
        }
        ASSERT_EQ(bench.DIO_ReadAll(Uut, &levels), 0u);
        EXPECT_EQ(levels, c.UutReads) << std::hex << levels;
    }
}

// ---------------------------------------------------------------- the stream path

struct TStallCase {
    const char* Name;
    uint32_t WriterPid;
    uint32_t ReaderPid;
    std::vector<std::string> ReaderFault;
    bool Clock;
    bool Cable;
    // The count follows from the capacity in bytes divided by 512. With two 8192-byte FIFOs it is
    // 39 frames or 19968 bytes, which leaves 3584 bytes for the endpoint buffers. With a
    // 131072-byte FIFO on either side it is (131072 + 8192 + 3584) / 512 = 279.
    int Frames;  // 512-byte frames written before the writer stalls
};

// With nothing read, the writer stalls once its own side, the reader's FIFO and the endpoint
// buffers are full; the FIFO size check counts on exactly that. The reader, opened late,
// still receives every word in order.
TEST(TSimBenchStream, WriterStallsAfterBothFifosAndTheEndpointBuffers)
{
    // A fifo fault of 4096 bytes takes the place of the reader's 131072: (8192 + 4096 + 3584) /
    // 512 = 31. Without a clock or a cable the reader's FIFO drops out of the sum, and (8192 +
    // 3584) / 512 = 23 frames fit.
    const TStallCase cases[] = {
        {"two 8192-byte FIFOs", 0x800F, 0x800D, {}, true, true, 39},
        {"131072-byte writer, 8192-byte reader", 0x800C, 0x800F, {}, true, true, 279},
        {"8192-byte writer, 131072-byte reader", 0x800F, 0x800C, {}, true, true, 279},
        {"reader with a fifo fault of 4096 bytes", 0x800F, 0x800C, {"fifo", "4096"}, true, true,
         31},
        {"no clock: only the writer's side fills", 0x800F, 0x800F, {}, false, true, 23},
        {"no cable: only the writer's side fills", 0x800F, 0x800F, {}, true, false, 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimBench bench;
        std::string error;
        ASSERT_TRUE(bench.Plug(0, c.WriterPid, false, std::nullopt, error)) << error;
        ASSERT_TRUE(bench.Plug(1, c.ReaderPid, true, std::nullopt, error)) << error;
        ASSERT_TRUE(!c.Cable || bench.SetCable(0, 1, error)) << error;
        ASSERT_TRUE(c.ReaderFault.empty() || bench.SetFault(1, c.ReaderFault, error)) << error;
        // The stall is seen as a time-out, so this is the real time each row spends on its last
        // frame. Short keeps the test quick, yet it is far longer than the words need to cross at
        // this clock.
        ASSERT_TRUE(bench.SetTimeout(0.1, error)) << error;
        double writeClock = c.Clock ? FortyMHz : 0.0;
        double none = 0.0;
        ASSERT_EQ(bench.DIO_StreamSetClocks(0, &none, &writeClock), 0u);
        // Only the writer is opened here. Words still cross into the reader's FIFO while the
        // reader is closed, which is why that FIFO counts towards the capacity.
        ASSERT_EQ(bench.DIO_StreamOpen(0, WriteDirection), 0u);

        // 300 frames are more than the largest expected count of 279, so it is the stall that
        // should end the loop. The upper limit keeps the loop and the slices below inside the
        // pattern.
        const auto sent = Pattern(300 * 256, 0x0100);
        int frames = 0;
        uint32_t status = 0;
        uint32_t bytes = 0;
        while (frames < 300) {
            std::vector<uint16_t> frame(sent.begin() + frames * 256,
                                        sent.begin() + (frames + 1) * 256);
            // The capacities are whole multiples of 512 bytes, so a frame either fits completely
            // or finds no room at all. That is why the failing frame is expected to report 0 bytes
            // and not a part of them.
            status = bench.DIO_StreamFrame(0, 256, frame.data(), &bytes);
            if (status != 0)
                break;
            EXPECT_EQ(bytes, 512u);
            ++frames;
        }
        EXPECT_EQ(frames, c.Frames);
        EXPECT_EQ(status, ERROR_SEM_TIMEOUT);
        EXPECT_EQ(bytes, 0u) << "the stalled frame moved nothing";
        // In these two rows nothing could cross to the reader, so there is nothing to read back.
        if (!c.Clock || !c.Cable)
            continue;

        // Opening for reading must not empty the path, or the words already waiting would be lost.
        // The single read then asks for more than the reader's FIFO holds: in the first row 9984
        // words against 4096, so the rest has to follow as room appears.
        ASSERT_EQ(bench.DIO_StreamOpen(1, ReadDirection), 0u);
        std::vector<uint16_t> received(static_cast<size_t>(frames) * 256);
        ASSERT_EQ(bench.DIO_StreamFrame(1, static_cast<uint32_t>(received.size()),
                                        received.data(), &bytes),
                  0u);
        EXPECT_EQ(bytes, received.size() * 2);
        EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin()));
    }
}

TEST_F(TSimBenchTwoBoards, WordsKeepCrossingAfterTheWriterHasClosed)
{
    OpenPath(1048576);  // 1024 words take about a millisecond
    auto sent = Pattern(1024, 7);
    uint32_t bytes = 0;
    // The write is not paced by the wire: 1024 words fit into the writer's side and the call can
    // return before they have crossed.
    ASSERT_EQ(Frame(Ref, sent, bytes), 0u);
    EXPECT_EQ(bytes, 2048u) << "a write returns once its words are on the writer's side";
    // Both streams are closed while words may still be on their way. The transfer across the cable
    // must not depend on either stream being open.
    ASSERT_EQ(Bench.DIO_StreamClose(Ref), 0u);
    ASSERT_EQ(Bench.DIO_StreamClose(Uut), 0u);
    // Five times what 1024 words need at 1048576 words a second, which is 1024 / 1048576 or about
    // 0.98 ms.
    std::this_thread::sleep_for(5ms);  // meanwhile everything crosses into the reader's FIFO

    // Opening for reading keeps what was sent; a reader takes it in frames of 256 words.
    ASSERT_EQ(Bench.DIO_StreamOpen(Uut, ReadDirection), 0u);
    // Collects the four frames and compares them as one, so a gap or a repeat at a frame boundary
    // is found as well.
    std::vector<uint16_t> received;
    for (int f = 0; f < 4; ++f) {
        std::vector<uint16_t> frame(256);
        ASSERT_EQ(Frame(Uut, frame, bytes), 0u);
        EXPECT_EQ(bytes, 512u);
        received.insert(received.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(received, sent);
}

// Both ways of emptying the path get the same sequence: old words cross, the path is emptied, and
// new words must then be the first and only ones to arrive.
TEST_F(TSimBenchTwoBoards, OpeningForWritingOrClearingEmptiesThePath)
{
    Timeout(0.1);
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "VORNEX_ClearFIFO on the reader" : "writer opened again");
        OpenPath(FortyMHz);
        auto old = Pattern(100, 1);
        uint32_t bytes = 0;
        ASSERT_EQ(Frame(Ref, old, bytes), 0u);
        // 100 words need about 2.4 microseconds at this clock, so after the sleep the old words
        // lie on the reader's side. Emptying only the writer's side would then not be enough.
        std::this_thread::sleep_for(2ms);  // crossed into the reader's FIFO
        if (clear) {
            ASSERT_EQ(Bench.VORNEX_ClearFIFO(Uut, 1), 0u);
        }
        else
            ASSERT_EQ(Bench.DIO_StreamOpen(Ref, WriteDirection), 0u);
        // No value here occurs in the old pattern: the seeds differ by 20479, which is not a
        // multiple of the step 257. A single old word in front would break the comparison.
        auto fresh = Pattern(10, 0x5000);
        ASSERT_EQ(Frame(Ref, fresh, bytes), 0u);
        std::vector<uint16_t> received(10);
        ASSERT_EQ(Frame(Uut, received, bytes), 0u);
        EXPECT_EQ(received, fresh);
        // Asks for one word more than was sent. The time-out shows that no old word was left
        // behind the new ones.
        std::vector<uint16_t> more(1);
        EXPECT_EQ(Frame(Uut, more, bytes), ERROR_SEM_TIMEOUT) << "nothing of the old stream";
    }
}

// The program's fast test: the reader waits for four frames of 256 words while the writer,
// started a millisecond later on another thread, sends the whole pattern at once.
TEST_F(TSimBenchTwoBoards, ReaderAndWriterOnTwoThreadsMoveTheWholePattern)
{
    for (const auto& ends : {std::pair{Uut, Ref}, std::pair{Ref, Uut}}) {
        const uint32_t writer = ends.first;
        const uint32_t reader = ends.second;
        SCOPED_TRACE(writer == Ref ? "reference board sends" : "board under test sends");
        OpenPath(FortyMHz, writer, reader);
        // The seed differs with the direction, 0x0001 when the reference board sends and 0x0010
        // when the other does, so words left from the first pass could not pass for those of the
        // second.
        auto sent = Pattern(1024, static_cast<uint16_t>(writer << 4 | reader));
        std::vector<uint16_t> received(1024, 0);
        std::vector<uint32_t> readBytes;
        // The thread fills received and readBytes by reference, so this test looks at neither
        // before the join.
        std::thread readerThread([&] {
            for (int f = 0; f < 4; ++f) {
                uint32_t bytes = 0;
                EXPECT_EQ(Bench.DIO_StreamFrame(reader, 256, received.data() + f * 256, &bytes),
                          0u);
                readBytes.push_back(bytes);
            }
        });
        std::this_thread::sleep_for(1ms);
        uint32_t bytes = 0;
        // From the start of the thread to its join the checks are EXPECT, not ASSERT: an early
        // return would destroy a joinable thread and end the program.
        EXPECT_EQ(Frame(writer, sent, bytes), 0u);
        EXPECT_EQ(bytes, 2048u);
        readerThread.join();
        // Every one of the four reads must report its full 256 words, 512 bytes, although the
        // writer sent all 1024 words in one call.
        EXPECT_EQ(readBytes, std::vector<uint32_t>(4, 512));
        EXPECT_EQ(received, sent);
    }
}

// Pacing runs on the program's counter, so `speed` makes transfers faster; the time-out
// below does not follow it. Four words at 4 Hz are due after a counter second: at real speed
// no sooner, and 10,000 times as fast long before half a real second.
TEST_F(TSimBenchTwoBoards, PacingFollowsTheCounterSpeed)
{
    OpenPath(4);
    // At 10,000 times the speed the counter second lasts 0.1 ms of real time, so the limit of 0.5
    // s leaves a wide margin for a busy machine.
    for (const double speed : {1.0, 10000.0}) {
        SCOPED_TRACE(speed);
        TCounterSpeed counter(speed);
        auto sent = Pattern(4, 3);
        uint32_t bytes = 0;
        ASSERT_EQ(Frame(Ref, sent, bytes), 0u);
        std::vector<uint16_t> received(4);
        // The clock starts after the write has returned, so a little of the first second may
        // already be gone. The lower limit of 0.99 allows for that.
        const auto start = TClock::now();
        ASSERT_EQ(Frame(Uut, received, bytes), 0u);
        const double seconds = SecondsSince(start);
        EXPECT_EQ(received, sent);
        if (speed == 1.0)
            EXPECT_GE(seconds, 0.99);
        else
            EXPECT_LT(seconds, 0.5);
    }
}

// The fast test's frame at the highest rate: its words never arrive before their time on the
// wire. How much later they arrive is a figure of the benchmark (MeasurePacingOvershoot).
TEST(TSimBenchPacing, A1024WordFrameNeverArrivesBeforeItsTimeOnTheWire)
{
    // 1024 words at 41943040 a second take about 24.4 microseconds on the wire. The check on the
    // count below matters, since the loop would pass without checking anything if the list came
    // back empty.
    const std::vector<double> overshoots = MeasurePacingOvershoot({21, 1024, FortyMHz});
    ASSERT_EQ(overshoots.size(), 21u);
    for (const double overshoot : overshoots)
        EXPECT_GE(overshoot, 0.0);
}

// ---------------------------------------------------------------- ending transfers

enum TEnding { enStreamClose, enCloseDevice, enHardClear, enUnplug };

// Write chooses which end is left waiting: the writer at index 0 or the reader at index 1. Ending
// is then applied to that same board.
struct TReleaseCase {
    const char* Name;
    bool Write;
    TEnding Ending;
    uint32_t Status;
};

// A transfer left waiting must come back when the program closes, clears or loses its board,
// with the bytes it had moved; the program relies on that to end its workers.
TEST(TSimBenchRelease, PendingTransfersEndWithTheBytesMovedSoFar)
{
    // Closing and clearing report an aborted operation and only the loss of the board reports a
    // removed device, for reads and writes alike. A caller can tell the two apart by the status.
    const TReleaseCase cases[] = {
        {"read, stream closed", false, enStreamClose, ERROR_OPERATION_ABORTED},
        {"read, device closed", false, enCloseDevice, ERROR_OPERATION_ABORTED},
        {"read, hard FIFO clear", false, enHardClear, ERROR_OPERATION_ABORTED},
        {"read, board unplugged", false, enUnplug, ERROR_DEVICE_REMOVED},
        {"write, stream closed", true, enStreamClose, ERROR_OPERATION_ABORTED},
        {"write, device closed", true, enCloseDevice, ERROR_OPERATION_ABORTED},
        {"write, hard FIFO clear", true, enHardClear, ERROR_OPERATION_ABORTED},
        {"write, board unplugged", true, enUnplug, ERROR_DEVICE_REMOVED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimBench bench;
        std::string error;
        ASSERT_TRUE(bench.Plug(0, 0x800F, false, std::nullopt, error)) << error;
        ASSERT_TRUE(bench.Plug(1, 0x800F, true, std::nullopt, error)) << error;
        ASSERT_TRUE(bench.SetCable(0, 1, error)) << error;
        ASSERT_TRUE(bench.SetTimeout(0, error)) << error;  // never
        double none = 0.0;
        double clock = FortyMHz;
        ASSERT_EQ(bench.DIO_StreamSetClocks(0, &none, &clock), 0u);
        ASSERT_EQ(bench.DIO_StreamOpen(0, WriteDirection), 0u);
        ASSERT_EQ(bench.DIO_StreamOpen(1, ReadDirection), 0u);

        // The read gets the 100 words that were sent; the write fills the whole path
        // (4096 + 5888 words) and waits with 10000 - 9984 words to go.
        uint32_t bytes = 0;
        // Sent in the read rows only. In the write rows the path must start empty, or the count of
        // 9984 words would not hold.
        auto hundred = Pattern(100, 9);
        if (!c.Write) {
            ASSERT_EQ(bench.DIO_StreamFrame(0, 100, hundred.data(), &bytes), 0u);
        }
        const uint32_t index = c.Write ? 0 : 1;
        std::vector<uint16_t> words(c.Write ? 10000 : 256);
        // Declared after the bench and the words, so it is destroyed first and its thread has
        // ended before either of them goes.
        TPendingFrame pending(bench, index, words);
        ASSERT_TRUE(pending.WaitUntilWaiting()) << "the transfer should be waiting";
        // With the time-out off, nothing but the ending chosen below should be able to finish the
        // transfer; this look makes sure that it did not finish by itself.
        EXPECT_FALSE(pending.WaitFor(30ms)) << "and it stays waiting";
        switch (c.Ending) {
        case enStreamClose:
            EXPECT_EQ(bench.DIO_StreamClose(index), 0u);
            break;
        case enCloseDevice:
            EXPECT_EQ(bench.VORNEX_CloseDevice(index), 0u);
            break;
        case enHardClear:
            // The second argument decides: 0 is the hard clear, which ends a waiting transfer,
            // while 1 is the plain clear, which leaves it waiting.
            EXPECT_EQ(bench.VORNEX_ClearFIFO(index, 0), 0u);
            break;
        case enUnplug:
            EXPECT_TRUE(bench.Unplug(index, error)) << error;
            break;
        }
        // Must hold before Status and Bytes are read, as they are set by the other thread.
        ASSERT_TRUE(pending.WaitFor(1000ms));
        EXPECT_EQ(pending.Status, c.Status);
        // The count must not be lost with the error. The write had placed 4096 words in the
        // reader's FIFO and 5888 on its own side, so 9984 words or 19968 bytes; the read had its
        // 100 words or 200 bytes.
        EXPECT_EQ(pending.Bytes, c.Write ? 9984u * 2 : 200u);
    }
}

// The counterpart to the endings above: the reader gets a plain clear and then loses the board at
// the other end of the cable, and neither may end its read.
TEST_F(TSimBenchTwoBoards, APlainClearOrALostPeerLeavesAReadWaiting)
{
    Timeout(0);
    OpenPath(FortyMHz);
    std::vector<uint16_t> words(256);
    TPendingFrame pending(Bench, Uut, words);
    ASSERT_TRUE(pending.WaitUntilWaiting()) << "the transfer should be waiting";
    EXPECT_EQ(Bench.VORNEX_ClearFIFO(Uut, 1), 0u);
    std::string error;
    ASSERT_TRUE(Bench.Unplug(Ref, error)) << error;
    EXPECT_FALSE(pending.WaitFor(50ms));
    // Closing its own stream does end it, which shows that the transfer was still alive and able
    // to be released.
    EXPECT_EQ(Bench.DIO_StreamClose(Uut), 0u);
    ASSERT_TRUE(pending.WaitFor(1000ms));
    EXPECT_EQ(pending.Status, ERROR_OPERATION_ABORTED);
}

// The time-out stands for the USB library's own, which knows nothing of the program's counter.
TEST_F(TSimBenchTwoBoards, TimeOutIsInRealTimeWhateverTheCounterSpeed)
{
    Timeout(0.2);
    OpenPath(FortyMHz);
    // If the time-out followed the counter, 0.2 s would shrink to 0.2 ms at 1000 times the speed
    // and the lower limit below would catch it.
    for (const double speed : {1.0, 1000.0}) {
        SCOPED_TRACE(speed);
        TCounterSpeed counter(speed);
        auto sent = Pattern(100, 1);
        uint32_t bytes = 0;
        // 100 words for a read of 256, so the read takes them and then stalls for lack of the
        // other 156. It uses up all that was sent, so the second pass starts from an empty path
        // without opening it again.
        ASSERT_EQ(Frame(Ref, sent, bytes), 0u);
        std::vector<uint16_t> received(256);
        const auto start = TClock::now();
        EXPECT_EQ(Frame(Uut, received, bytes), ERROR_SEM_TIMEOUT);
        const double seconds = SecondsSince(start);
        EXPECT_EQ(bytes, 200u) << "the bytes moved before the stall";
        EXPECT_GE(seconds, 0.19);
        EXPECT_LT(seconds, 5.0) << "it does end";
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), received.begin()));
    }
}

// Unlike a transfer that merely waits for words, a hung one may react to nothing but the loss of
// its own board.
TEST_F(TSimBenchTwoBoards, AHungTransferIgnoresCloseAndTimeOutUntilItsBoardIsUnplugged)
{
    Timeout(0.05);
    Fault(Uut, {"hang"});
    OpenPath(FortyMHz);
    auto sent = Pattern(256, 1);
    uint32_t bytes = 0;
    ASSERT_EQ(Frame(Ref, sent, bytes), 0u);  // data waiting is of no help
    std::vector<uint16_t> received(256);
    TPendingFrame pending(Bench, Uut, received);
    ASSERT_TRUE(pending.WaitUntilWaiting()) << "the transfer should be waiting";
    // Three times the time-out set above, so a transfer that still obeyed it would have ended by
    // now.
    EXPECT_FALSE(pending.WaitFor(150ms)) << "no time-out";
    // The calls themselves report success although the transfer stays where it is. Success here
    // therefore does not mean that the worker has been released.
    EXPECT_EQ(Bench.DIO_StreamClose(Uut), 0u);
    EXPECT_EQ(Bench.VORNEX_CloseDevice(Uut), 0u);
    EXPECT_EQ(Bench.VORNEX_ClearFIFO(Uut, 0), 0u);
    EXPECT_FALSE(pending.WaitFor(50ms)) << "closing does not end it";
    std::string error;
    ASSERT_TRUE(Bench.Unplug(Uut, error)) << error;
    ASSERT_TRUE(pending.WaitFor(1000ms));
    EXPECT_EQ(pending.Status, ERROR_DEVICE_REMOVED);
    // The 256 words that lay ready were never taken: a hung transfer moves nothing before it is
    // ended.
    EXPECT_EQ(pending.Bytes, 0u);
}

// A thread blocked in a frame must not hold anything that other calls need. The calls below run on
// this thread while the read waits, and if one of them did block, the time-out of 0 would give it
// no way out.
TEST_F(TSimBenchTwoBoards, ABlockedTransferKeepsNoOtherCallWaiting)
{
    Timeout(0);
    OpenPath(FortyMHz);
    std::vector<uint16_t> words(256);
    TPendingFrame pending(Bench, Uut, words);
    ASSERT_TRUE(pending.WaitUntilWaiting()) << "the transfer should be waiting";
    EXPECT_FALSE(pending.WaitFor(20ms));

    // What the detection poll and the window thread do meanwhile, on both indices.
    const auto start = TClock::now();
    // Ten rounds of eight words bring 80 words, well below the 256 the read wants, so it takes
    // them in and keeps waiting.
    for (int round = 0; round < 10; ++round) {
        // The result is a mask with one bit for each index: boards at 0 and 1 give 3.
        EXPECT_EQ(Bench.GetDevices(), 3u);
        // The four bytes under which the reference board is found. The lookup returns the index of
        // the board that holds them at the given offset.
        uint8_t tag[4] = {0x01, 0xD0, 0x01, 0x61};
        EXPECT_EQ(Bench.GetDeviceByEEPROMData(0, 4, tag), Ref);
        uint32_t pid = 0;
        EXPECT_EQ(Bench.QueryDeviceInfo(Uut, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(Configure(Uut, 8, 0xFFFFFFFF, 1), 0u);
        uint32_t levels = 0;
        EXPECT_EQ(Bench.DIO_ReadAll(Uut, &levels), 0u);
        EXPECT_EQ(Clocks(Uut, 0, 0), 0u);
        // No board sits at index 5, and the refusal must come back just as promptly as the
        // successful calls.
        EXPECT_EQ(Bench.VORNEX_CloseDevice(5), ERROR_DEVICE_REMOVED);
        auto few = Pattern(8, 0);
        uint32_t bytes = 0;
        EXPECT_EQ(Frame(Ref, few, bytes), 0u);
    }
    EXPECT_LT(SecondsSince(start), 5.0) << "no call waited for the pending transfer";
    // The 80 words sent meanwhile reached the read; the close ends it with them.
    EXPECT_FALSE(pending.WaitFor(10ms));
    EXPECT_EQ(Bench.VORNEX_CloseDevice(Uut), 0u);
    ASSERT_TRUE(pending.WaitFor(1000ms));
    EXPECT_EQ(pending.Status, ERROR_OPERATION_ABORTED);
    // 10 rounds of 8 words of 2 bytes. The words sent while the read was waiting count towards it
    // even though it ends with an error.
    EXPECT_EQ(pending.Bytes, 160u);
}

// Two different refusals: a board that is there but whose stream is not open gives an invalid
// handle, and an index without a board gives a removed device. Neither may wait.
TEST_F(TSimBenchTwoBoards, CallsOnAStreamNotOpenOrABoardNotThereFailAtOnce)
{
    std::vector<uint16_t> words(4);
    uint32_t bytes = 0;
    EXPECT_EQ(Frame(Uut, words, bytes), ERROR_INVALID_HANDLE);
    EXPECT_EQ(bytes, 0u);
    // Opened and closed again to show that a closed stream is refused in the same way as one that
    // was never opened.
    ASSERT_EQ(Bench.DIO_StreamOpen(Uut, ReadDirection), 0u);
    ASSERT_EQ(Bench.DIO_StreamClose(Uut), 0u);
    EXPECT_EQ(Frame(Uut, words, bytes), ERROR_INVALID_HANDLE);
    // 2 and 31 are places a board could take but does not, 32 is the first index beyond the range
    // and 0xFFFFFFFF the largest possible one. All must be answered alike, without a shift or an
    // array access running out of range.
    for (const uint32_t index : {2u, 31u, 32u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Frame(index, words, bytes), ERROR_DEVICE_REMOVED);
        EXPECT_EQ(Bench.DIO_StreamOpen(index, WriteDirection), ERROR_DEVICE_REMOVED);
        uint32_t levels = 0;
        EXPECT_EQ(Bench.DIO_ReadAll(index, &levels), ERROR_DEVICE_REMOVED);
        EXPECT_EQ(Bench.VORNEX_CloseDevice(index), ERROR_DEVICE_REMOVED);
    }
}

// ---------------------------------------------------------------- the fault catalogue

TEST_F(TSimBenchTwoBoards, StatusFaultFailsTheChosenCallsAndLeavesTheWordUnwritten)
{
    // "after 1" lets the first call through and "times 2" fails the next two, so the four calls
    // return 0, 31, 31, 0. The code may be written in hexadecimal: 0x1F is 31.
    Fault(Uut, {"status", "DIO_ReadAll", "0x1F", "times", "2", "after", "1"});
    std::vector<uint32_t> statuses;
    std::vector<uint32_t> words;
    for (int i = 0; i < 4; ++i) {
        // Set anew before each call, so that a failing call which wrote to the word would be
        // noticed.
        uint32_t word = 0x12345678;
        statuses.push_back(Bench.DIO_ReadAll(Uut, &word));
        words.push_back(word);
    }
    EXPECT_EQ(statuses, (std::vector<uint32_t>{0, 31, 31, 0}));
    EXPECT_EQ(words, (std::vector<uint32_t>{0xFFFFFFFF, 0x12345678, 0x12345678, 0xFFFFFFFF}));
    uint32_t other = 0;
    EXPECT_EQ(Bench.DIO_ReadAll(Ref, &other), 0u) << "only the faulty board";
}

// The first frame fails with the chosen code and the second succeeds. If the failed one had put
// words into the path, the reader would meet them first.
TEST_F(TSimBenchTwoBoards, FailedTransferMovesNothing)
{
    Timeout(0.05);
    Fault(Ref, {"status", "DIO_StreamFrame", "31", "times", "1"});
    OpenPath(FortyMHz);
    auto lost = Pattern(8, 0x100);
    auto kept = Pattern(8, 0x200);
    uint32_t bytes = 0;
    EXPECT_EQ(Frame(Ref, lost, bytes), 31u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(Frame(Ref, kept, bytes), 0u);
    // One word more than the eight that were kept. The time-out with 16 bytes shows that these
    // eight words are all that arrived.
    std::vector<uint16_t> received(9);
    EXPECT_EQ(Frame(Uut, received, bytes), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(bytes, 16u);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), received.begin()));
}

TEST_F(TSimBenchTwoBoards, StatusFaultOnEnumerationReturnsTheCode)
{
    // GetDevices has no separate status, so the code takes the place of the whole mask, although
    // only one of the boards has the fault.
    Fault(Uut, {"status", "GetDevices", "0x80000000", "after", "1"});
    EXPECT_EQ(Bench.GetDevices(), 3u);
    EXPECT_EQ(Bench.GetDevices(), 0x80000000u);
}

TEST_F(TSimBenchTwoBoards, UnplugAfterRemovesTheBoardAtTheChosenCall)
{
    // The number counts the calls that still succeed: two pass, and the third finds the board
    // gone.
    Fault(Uut, {"unplug-after", "DIO_WriteAll", "2"});
    uint32_t data = 0;
    EXPECT_EQ(Bench.DIO_WriteAll(Uut, &data), 0u);
    EXPECT_EQ(Bench.DIO_WriteAll(Uut, &data), 0u);
    EXPECT_EQ(Bench.DIO_WriteAll(Uut, &data), ERROR_DEVICE_REMOVED);
    EXPECT_EQ(Bench.GetDevices(), 1u);
    EXPECT_FALSE(Bench.Board(Uut).Attached);
    uint32_t pid = 0;
    EXPECT_EQ(Bench.QueryDeviceInfo(Uut, &pid, nullptr, nullptr, nullptr, nullptr),
              ERROR_DEVICE_REMOVED);
    // The fault stays listed under its index after the board has left, so one can still see why it
    // disappeared.
    EXPECT_EQ(Bench.Board(Uut).Faults, std::vector<std::string>{"unplug-after DIO_WriteAll 2"});
}

// Reads splits the eight words into several frames. Its counts must add up to 8, since the words
// are gathered in a buffer of that size.
struct TWordFaultCase {
    const char* Name;
    std::vector<std::string> Fault;
    std::vector<size_t> Reads;  // the words of each read, in order
    std::vector<uint16_t> Expected;
};

TEST(TSimBenchFaults, StreamFaultsChangeTheWordsTheReaderReceives)
{
    const std::vector<uint16_t> sent = {0x0000, 0x1111, 0x2222, 0x3333,
                                        0x4444, 0x5555, 0x6666, 0x7777};
    // For the case split into 4 and 4, position 5 is the second word of the second read: 0x5555
    // xor 0x00FF is 0x55AA. Stuck-high sets the mask's bits, 0x2222 becoming 0x2323, and stuck-low
    // clears them, 0x3333 becoming 0x2333; words already in that state stay as they are.
    const TWordFaultCase cases[] = {
        {"no fault", {}, {8}, sent},
        {"stream-xor on the first word", {"stream-xor", "0", "0x8001"}, {8},
         {0x8001, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777}},
        {"stream-xor counts across reads", {"stream-xor", "5", "0x00FF"}, {4, 4},
         {0x0000, 0x1111, 0x2222, 0x3333, 0x4444, 0x55AA, 0x6666, 0x7777}},
        {"stream-stuck-high", {"stream-stuck-high", "0x0101"}, {8},
         {0x0101, 0x1111, 0x2323, 0x3333, 0x4545, 0x5555, 0x6767, 0x7777}},
        {"stream-stuck-low", {"stream-stuck-low", "0x1000"}, {8},
         {0x0000, 0x0111, 0x2222, 0x2333, 0x4444, 0x4555, 0x6666, 0x6777}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimBench bench;
        std::string error;
        ASSERT_TRUE(bench.Plug(0, 0x800F, true, std::nullopt, error)) << error;
        ASSERT_TRUE(bench.Plug(1, 0x800C, false, std::nullopt, error)) << error;
        ASSERT_TRUE(bench.SetCable(0, 1, error)) << error;
        ASSERT_TRUE(c.Fault.empty() || bench.SetFault(1, c.Fault, error)) << error;
        // Words received before the read open do not count for stream-xor.
        ASSERT_EQ(bench.DIO_StreamOpen(1, ReadDirection), 0u);
        double none = 0.0;
        double clock = FortyMHz;
        ASSERT_EQ(bench.DIO_StreamSetClocks(0, &none, &clock), 0u);
        ASSERT_EQ(bench.DIO_StreamOpen(0, WriteDirection), 0u);
        // The frame call takes a pointer to words it could change, so it gets a copy and the
        // common table stays constant.
        auto words = sent;
        uint32_t bytes = 0;
        ASSERT_EQ(bench.DIO_StreamFrame(0, 8, words.data(), &bytes), 0u);
        std::vector<uint16_t> received(8);
        size_t at = 0;
        for (const size_t count : c.Reads) {
            ASSERT_EQ(bench.DIO_StreamFrame(1, static_cast<uint32_t>(count), &received[at],
                                            &bytes),
                      0u);
            at += count;
        }
        EXPECT_EQ(received, c.Expected);
    }
}

TEST_F(TSimBenchTwoBoards, ShortTransferAndOverReportChangeTheByteCounts)
{
    Timeout(0.05);
    OpenPath(FortyMHz);
    // A limit of 100 bytes makes the write stop after 50 of 256 words and still return success.
    // The caller can learn of the missing words from the byte count only.
    Fault(Ref, {"short-transfer", "100"});
    Fault(Uut, {"over-report", "6"});
    auto sent = Pattern(256, 1);
    uint32_t bytes = 0;
    ASSERT_EQ(Frame(Ref, sent, bytes), 0u);
    EXPECT_EQ(bytes, 100u) << "the writer moved 50 words";
    std::vector<uint16_t> received(256, 0);
    EXPECT_EQ(Frame(Uut, received, bytes), ERROR_SEM_TIMEOUT);
    // 50 words are 100 bytes, plus the 6 that are over-reported. The count is raised but no
    // further word is written, so received[50] keeps its 0.
    EXPECT_EQ(bytes, 106u) << "50 words arrived, and 6 bytes more are claimed";
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 50, received.begin()));
    EXPECT_EQ(received[50], 0u);

    // Added to the over-report, not put in its place: the read now stops at 20 bytes and claims 6
    // more, 26 in all. It returns success, because reaching the limit counts as done and there is
    // nothing left to wait for.
    Fault(Uut, {"short-transfer", "20"});
    ASSERT_EQ(Frame(Ref, sent, bytes), 0u);
    ASSERT_EQ(Frame(Uut, received, bytes), 0u);
    EXPECT_EQ(bytes, 26u) << "a read stops at 10 words";
    EXPECT_EQ(Bench.Board(Uut).Faults,
              (std::vector<std::string>{"over-report 6", "short-transfer 20"}));
}

// 200 counter seconds at a million times the speed are 0.2 ms of real time: a slow fault that
// ignored the speed would hold the transfer for minutes.
TEST_F(TSimBenchTwoBoards, SlowTransfersTakeTheirTimeOnTheCounter)
{
    TCounterSpeed counter(1e6);
    Fault(Ref, {"slow", "200"});
    OpenPath(FortyMHz);
    auto sent = Pattern(16, 1);
    uint32_t bytes = 0;
    const auto start = TClock::now();
    // Read from the program's counter, while the line above reads real time. The two limits below
    // thus check the same transfer on both scales.
    const int64_t counterStart = QueryPerformanceCounter();
    ASSERT_EQ(Frame(Ref, sent, bytes), 0u);
    const double counterSeconds = static_cast<double>(QueryPerformanceCounter() - counterStart) /
                                  static_cast<double>(QueryPerformanceFrequency());
    // The lower limit shows that the delay did take place on the counter, the upper one that in
    // real time it was shortened.
    EXPECT_GE(counterSeconds, 200.0);
    EXPECT_LT(SecondsSince(start), 60.0);
}

// Error needs to be only a part of the message, so a row can name the reason without repeating the
// full text.
struct TBadFaultCase {
    std::vector<std::string> Words;
    const char* Error;
};

TEST(TSimBenchFaults, BadFaultLinesAreRefusedWithAReason)
{
    // Numbers are checked for form and for range: 0x100000000 does not fit a 32-bit line mask and
    // 0x10000 does not fit a 16-bit word mask. A count takes neither a sign nor an exponent, and
    // seconds need at least one digit and a point, not a comma.
    const TBadFaultCase cases[] = {
        {{}, "a fault needs a kind"},
        {{"flaky"}, "unknown fault kind \"flaky\""},
        {{"status", "DIO_Write", "5"}, "unknown operation \"DIO_Write\""},
        {{"status", "DIO_ReadAll"}, "fault status takes OP CODE [times N] [after K]"},
        {{"status", "DIO_ReadAll", "5", "times"}, "fault status takes OP CODE"},
        {{"status", "DIO_ReadAll", "5", "times", "1", "times", "2"}, "fault status takes"},
        {{"status", "DIO_ReadAll", "5", "often", "2"}, "fault status takes"},
        {{"status", "DIO_ReadAll", "-5"}, "\"-5\" is not a number"},
        {{"unplug-after", "GetDevices"}, "fault unplug-after takes OP K"},
        {{"stuck-high"}, "fault stuck-high takes MASK"},
        {{"stuck-low", "0xZZ"}, "\"0xZZ\" is not a number"},
        {{"open", "0x100000000"}, "\"0x100000000\" is too large"},
        {{"stream-xor", "3"}, "fault stream-xor takes POS MASK"},
        {{"stream-stuck-high", "0x10000"}, "\"0x10000\" is too large for a 16-bit word mask"},
        {{"hang", "now"}, "fault hang takes no arguments"},
        {{"short-transfer", "1e3"}, "\"1e3\" is not a number"},
        {{"slow", "1,5"}, "\"1,5\" is not a decimal number of seconds"},
        {{"slow", "."}, "\".\" is not a decimal number of seconds"},
        {{"fifo", "8191"}, "odd"},
    };
    // One bench serves all rows on purpose. The check that board 0 has no faults afterwards then
    // covers every refused line at once.
    TSimBench bench;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Error);
        std::string error;
        EXPECT_FALSE(bench.SetFault(0, c.Words, error));
        EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    }
    std::string error;
    // Indices end at 31. The kind itself is valid here, so the refusal can only be about the
    // index, which the message must name.
    EXPECT_FALSE(bench.SetFault(32, {"hang"}, error));
    EXPECT_NE(error.find("32"), std::string::npos) << error;
    EXPECT_TRUE(bench.Board(0).Faults.empty());

    // Accepted lines are listed as written; a second value of a one-value kind replaces it.
    const std::vector<std::vector<std::string>> accepted = {
        {"status", "DIO_ReadAll", "0x5", "after", "2", "times", "1"},
        {"slow", "1.5"},
        {"stuck-high", "0x1"},
        {"stuck-high", "0x2"},
        {"slow", "2"},
    };
    for (const auto& words : accepted)
        EXPECT_TRUE(bench.SetFault(0, words, error)) << error;
    EXPECT_EQ(bench.Board(0).Faults,
              (std::vector<std::string>{"status DIO_ReadAll 0x5 after 2 times 1", "stuck-high 0x1",
                                        "stuck-high 0x2", "slow 2"}));
    ASSERT_TRUE(bench.ClearFaults(0, error));
    EXPECT_TRUE(bench.Board(0).Faults.empty());
}

// ---------------------------------------------------------------- boards and the trace

TEST(TSimBenchBoards, PluggedBoardsAreFoundByMaskTagAndProductId)
{
    TSimBench bench;
    std::string error;
    ASSERT_TRUE(bench.Plug(7, 0x800C, false, std::nullopt, error)) << error;
    ASSERT_TRUE(bench.Plug(3, 0x800F, true, std::nullopt, error)) << error;
    // A given size overrides the one that goes with the product ID, so this board has 4096 bytes
    // where the others get 131072 and 8192 by default.
    ASSERT_TRUE(bench.Plug(5, 0x800D, true, 4096, error)) << error;
    EXPECT_FALSE(bench.Plug(32, 0x800C, false, std::nullopt, error));
    // Bits 3, 5 and 7: 8 + 32 + 128 = 168.
    EXPECT_EQ(bench.GetDevices(), (1u << 3) | (1u << 5) | (1u << 7));
    uint8_t tag[4] = {0x01, 0xD0, 0x01, 0x61};
    EXPECT_EQ(bench.GetDeviceByEEPROMData(0, 4, tag), 3u) << "the lowest index";
    // The memory of a board that is not a reference reads as all ones, so this pattern finds board
    // 7, the only such board.
    uint8_t blank[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(bench.GetDeviceByEEPROMData(0, 4, blank), 7u);
    // The same bytes looked for two places further on match nowhere, so the offset really takes
    // part in the comparison.
    EXPECT_EQ(bench.GetDeviceByEEPROMData(2, 4, tag), NoDevice);

    uint32_t pid = 0;
    EXPECT_EQ(bench.QueryDeviceInfo(7, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(pid, 0x800Cu);
    EXPECT_EQ(bench.Board(7).FifoBytes, 131072u);
    EXPECT_EQ(bench.Board(3).FifoBytes, 8192u);
    EXPECT_EQ(bench.Board(5).FifoBytes, 4096u);
    EXPECT_TRUE(bench.Board(3).Reference);
    EXPECT_FALSE(bench.Board(7).Reference);

    // Taking the reference role from board 3 also takes away its tag, and the search moves on to
    // board 5. Writing the tag to board 7 by hand makes it a match too, seen once board 5 is
    // unplugged.
    ASSERT_TRUE(bench.SetReference(3, false, error)) << error;
    ASSERT_TRUE(bench.SetEeprom(7, 0, {0x01, 0xD0, 0x01, 0x61}, error)) << error;
    EXPECT_EQ(bench.GetDeviceByEEPROMData(0, 4, tag), 5u);
    ASSERT_TRUE(bench.Unplug(5, error)) << error;
    EXPECT_EQ(bench.GetDeviceByEEPROMData(0, 4, tag), 7u);
    EXPECT_FALSE(bench.Unplug(5, error)) << "not there any more";
}

// The strings are compared exactly, so a change of spacing, number base or field order in the
// trace breaks this test. 1617 is ERROR_DEVICE_REMOVED and 6 is ERROR_INVALID_HANDLE; failed
// queries and reads list no value.
TEST_F(TSimBenchTwoBoards, TheCallTraceRecordsEachCallInItsFormat)
{
    Bench.ClearCalls();
    uint8_t tag[4] = {0x01, 0xD0, 0x01, 0x61};
    uint8_t other[4] = {0x01, 0x02, 0xAB, 0xCD};
    uint32_t pid = 0;
    uint32_t data = 0xFF00FF00;
    uint32_t levels = 0;
    Bench.GetDevices();
    Bench.GetDeviceByEEPROMData(0, 4, tag);
    Bench.GetDeviceByEEPROMData(0, 4, other);
    Bench.QueryDeviceInfo(Uut, &pid, nullptr, nullptr, nullptr, nullptr);
    Bench.QueryDeviceInfo(9, &pid, nullptr, nullptr, nullptr, nullptr);
    Bench.VORNEX_CloseDevice(Ref);
    Bench.VORNEX_ClearFIFO(Uut, 0);
    // All ports are tristated, so neither this data nor the later write reaches the lines, and the
    // read on the other board logs FFFFFFFF.
    Configure(Ref, 4, 0x0000ABCD, 0xFF);
    Bench.DIO_WriteAll(Ref, &data);
    Bench.DIO_ReadAll(Uut, &levels);
    Bench.DIO_ReadAll(9, &levels);
    Bench.DIO_StreamOpen(Ref, WriteDirection);
    Bench.DIO_StreamOpen(Uut, ReadDirection);
    Clocks(Ref, 0.0, FortyMHz);
    // Rates are logged as whole numbers: 1234.5 becomes 1235 and 0.4 becomes 0. The half is
    // rounded up here, where rounding to the nearest even number would give 1234.
    Clocks(Uut, 1234.5, 0.4);
    std::vector<uint16_t> words = Pattern(4, 0);
    uint32_t bytes = 0;
    Frame(Ref, words, bytes);
    Frame(Uut, words, bytes);
    Bench.DIO_StreamClose(Ref);
    // The stream was closed just before, so this frame is refused; a refused call is still logged,
    // with 0 bytes.
    Frame(Ref, words, bytes);
    EXPECT_EQ(Bench.Calls(), (std::vector<std::string>{
                                 "call| GetDevices -> 3",
                                 "call| GetDeviceByEEPROMData 0 4 01D00161 -> 0",
                                 "call| GetDeviceByEEPROMData 0 4 0102ABCD -> -1",
                                 "call| QueryDeviceInfo 1 -> 0 pid=800C",
                                 "call| QueryDeviceInfo 9 -> 1617",
                                 "call| VORNEX_CloseDevice 0 -> 0",
                                 "call| VORNEX_ClearFIFO 1 0 -> 0",
                                 "call| DIO_ConfigureEx 0 out=4 data=0000ABCD tristate=FF -> 0",
                                 "call| DIO_WriteAll 0 data=FF00FF00 -> 0",
                                 "call| DIO_ReadAll 1 -> 0 data=FFFFFFFF",
                                 "call| DIO_ReadAll 9 -> 1617",
                                 "call| DIO_StreamOpen 0 write -> 0",
                                 "call| DIO_StreamOpen 1 read -> 0",
                                 "call| DIO_StreamSetClocks 0 read=0 write=41943040 -> 0",
                                 "call| DIO_StreamSetClocks 1 read=1235 write=0 -> 0",
                                 "call| DIO_StreamFrame 0 words=4 -> 0 bytes=8",
                                 "call| DIO_StreamFrame 1 words=4 -> 0 bytes=8",
                                 "call| DIO_StreamClose 0 -> 0",
                                 "call| DIO_StreamFrame 0 words=4 -> 6 bytes=0",
                             }));
    Bench.ClearCalls();
    EXPECT_TRUE(Bench.Calls().empty());
}

TEST_F(TSimBenchTwoBoards, TheTraceListsCallsInTheOrderTheyReturned)
{
    Timeout(0);
    OpenPath(FortyMHz);
    std::vector<uint16_t> words(4);
    // Drops the four calls OpenPath has made, so the counts and positions below start from zero.
    Bench.ClearCalls();
    {
        TPendingFrame pending(Bench, Uut, words);
        ASSERT_TRUE(pending.WaitUntilWaiting()) << "the transfer should be waiting";
        EXPECT_FALSE(pending.WaitFor(20ms));
        Bench.GetDevices();
        // The frame began before GetDevices but is not listed yet. A line is added when a call
        // returns, since it carries the status and the result.
        EXPECT_EQ(Bench.Calls(), std::vector<std::string>{"call| GetDevices -> 3"})
            << "a call that has not returned is not there";
        Bench.DIO_StreamClose(Uut);
        ASSERT_TRUE(pending.WaitFor(1000ms));
    }
    const auto calls = Bench.Calls();
    // GetDevices, the close and the frame. The frame began first and is listed last, with 995,
    // which is ERROR_OPERATION_ABORTED.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], "call| DIO_StreamFrame 1 words=4 -> 995 bytes=0");
}

TEST(TSimBenchTrace, KeepsTheLatestHundredThousandLines)
{
    TSimBench bench;
    // Fills the trace exactly to its limit. With no board plugged each call fails with 1617, but
    // it is logged all the same.
    for (int i = 0; i < 100000; ++i)
        bench.VORNEX_CloseDevice(1);
    for (int i = 0; i < 5; ++i)
        bench.GetDevices();
    const auto calls = bench.Calls();
    ASSERT_EQ(calls.size(), 100000u);
    EXPECT_EQ(calls.front(), "call| VORNEX_CloseDevice 1 -> 1617");
    EXPECT_EQ(calls.back(), "call| GetDevices -> 0");
    // Of 100005 lines the five oldest have gone, leaving 99995 of the first kind and five of the
    // second. Index 99994 is therefore the last close and 99995 the first GetDevices.
    EXPECT_EQ(calls[100000 - 6], "call| VORNEX_CloseDevice 1 -> 1617");
    EXPECT_EQ(calls[100000 - 5], "call| GetDevices -> 0");
}
}  // namespace
