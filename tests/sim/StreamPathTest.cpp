// The bench's timing model of the stream path as plain functions of two boards and a counter
// value: when a transfer's words are due, what has crossed by then, and where the path stalls.
// No threads and no clock: every counter value is given.
#include "sim/StreamPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {
constexpr double MHz = 1048576;  // the operator's "MHz"
const TRealClock::time_point Now{};

// A writer board cabled to a reader board, with the transfers pending on them.
struct TPath {
    TPathEnd Writer;
    TPathEnd Reader;
    double Frequency;

    TPath(uint32_t WriterFifo, uint32_t ReaderFifo, double ClockHz, double Frequency_)
        : Frequency(Frequency_)
    {
        Writer.FifoBytes = WriterFifo;
        Reader.FifoBytes = ReaderFifo;
        SizePath(Writer);
        SizePath(Reader);
        Writer.WriteClockHz = ClockHz;
    }
    // Brings the path up to Counter, as the bench does whenever it looks.
    void At(int64_t Counter)
    {
        FillWriterSide(Writer, Now);
        DrainReaderFifo(Reader, Now);
        CrossWords(Writer, &Reader, Counter, Frequency, Now);
    }
};

TTransfer Transfer(bool Write, std::vector<uint16_t>& Words)
{
    TTransfer t;
    t.Write = Write;
    t.Data = Words.data();
    t.Want = static_cast<uint32_t>(Words.size());
    return t;
}

std::vector<uint16_t> Counting(size_t Words, uint16_t From = 0)
{
    std::vector<uint16_t> words(Words);
    std::iota(words.begin(), words.end(), From);
    return words;
}

struct TDueCase {
    const char* Name;
    uint32_t WriterFifo;
    uint32_t ReaderFifo;
    double ClockHz;
    double Frequency;  // counter ticks per counter second
    uint32_t Words;    // written at once and read at once
};

// A read is due when its words have had their clock ticks on the wire, never earlier and at
// most a tick of the counter later; by then every word has arrived in order, whatever the
// FIFO sizes (a read larger than the reader's FIFO takes words straight from the cable).
TEST(StreamPathTiming, AReadIsDueWhenItsWordsHaveCrossed)
{
    const TDueCase cases[] = {
        {"fast test frame at 40 MHz, steady-clock counter", 8192, 131072, 40 * MHz, 1e9, 1024},
        {"fast test frame at 1 MHz", 131072, 8192, 1 * MHz, 1e9, 1024},
        {"coarse counter of 10 MHz", 8192, 8192, 40 * MHz, 1e7, 1024},
        {"a read larger than the reader's FIFO", 131072, 8192, 2e6, 1e9, 20000},
        {"a read larger than both FIFOs", 8192, 8192, 2e6, 1e9, 30000},
        {"a reader without a FIFO", 8192, 0, 2e6, 1e9, 3000},
        {"two 16 MiB FIFOs", 16u << 20, 16u << 20, 40 * MHz, 1e9, 1u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPath path(c.WriterFifo, c.ReaderFifo, c.ClockHz, c.Frequency);
        auto sent = Counting(c.Words, 7);
        std::vector<uint16_t> received(c.Words);
        TTransfer write = Transfer(true, sent);
        TTransfer read = Transfer(false, received);
        path.Writer.Transfers.push_back(&write);
        path.Reader.Transfers.push_back(&read);
        path.At(0);

        const int64_t due = DueAt(path.Reader, path.Writer, read, c.Frequency);
        ASSERT_NE(due, NoDue);
        const double wire = c.Words / c.ClockHz * c.Frequency;
        EXPECT_GE(static_cast<double>(due), wire) << "no word arrives before its tick";
        EXPECT_LE(static_cast<double>(due), wire + 2) << "nor later than the next counter tick";

        path.At(due - 2);
        EXPECT_LT(read.Moved, read.Want) << "not all there before it is due";
        path.At(due);
        EXPECT_EQ(read.Moved, read.Want);
        EXPECT_EQ(write.Moved, write.Want);
        EXPECT_EQ(received, sent);
        EXPECT_EQ(DueAt(path.Reader, path.Writer, read, c.Frequency), NoDue) << "nothing left";
    }
}

struct TStallCase {
    const char* Name;
    uint32_t WriterFifo;
    uint32_t ReaderFifo;
    double ClockHz;
    bool Cabled;
    uint64_t HeldWords;  // what the path takes before a write stalls with nothing read
};

// With nothing read, a write stalls once the writer's side (its FIFO and the endpoint
// buffers) and the reader's FIFO are full: the FIFO size check counts on exactly that.
TEST(StreamPathTiming, AWriteStallsOnceBothFifosAndTheEndpointBuffersAreFull)
{
    const TStallCase cases[] = {
        {"two 8192-byte FIFOs", 8192, 8192, 2e6, true, (8192 + 8192 + 3584) / 2},
        {"131072-byte writer, 8192-byte reader", 131072, 8192, 2e6, true,
         (131072 + 8192 + 3584) / 2},
        {"two 16 MiB FIFOs", 16u << 20, 16u << 20, 2e6, true, ((32u << 20) + 3584) / 2},
        {"no clock: only the writer's side fills", 8192, 8192, 0, true, (8192 + 3584) / 2},
        {"no cable: only the writer's side fills", 8192, 8192, 2e6, false, (8192 + 3584) / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPath path(c.WriterFifo, c.ReaderFifo, c.ClockHz, 1e9);
        auto sent = Counting(c.HeldWords + 100);
        TTransfer write = Transfer(true, sent);
        path.Writer.Transfers.push_back(&write);
        FillWriterSide(path.Writer, Now);
        // Long enough for everything that can cross, several times over.
        const int64_t late = static_cast<int64_t>(1e9 * 100);
        CrossWords(path.Writer, c.Cabled ? &path.Reader : nullptr, late, 1e9, Now);
        EXPECT_EQ(write.Moved, c.HeldWords);
        EXPECT_EQ(path.Reader.ReaderFifo.Size(), c.Cabled && c.ClockHz > 0 ? c.ReaderFifo / 2 : 0);
        EXPECT_EQ(c.Cabled ? DueAt(path.Writer, path.Reader, write, 1e9) : NoDue, NoDue)
            << "stalled for good";
    }
}

// The writer's stream closing mid-path ends its pending write; the words already on its side
// go on crossing, and a read waiting for more gets those and then nothing is due any more.
TEST(StreamPathTiming, WordsOnTheWriterSideCrossAfterTheWriterHasClosed)
{
    TPath path(0, 8192, 1 * MHz, 1e9);  // the writer's side holds the endpoint buffers only
    auto sent = Counting(4096);
    std::vector<uint16_t> received(4096);
    TTransfer write = Transfer(true, sent);
    TTransfer read = Transfer(false, received);
    path.Writer.Transfers.push_back(&write);
    path.Reader.Transfers.push_back(&read);
    path.At(0);
    path.At(static_cast<int64_t>(1000 / MHz * 1e9));  // about 1000 words have crossed
    const uint32_t written = write.Moved;
    EXPECT_GT(read.Moved, 900u);
    EXPECT_LT(written, 4096u);

    path.Writer.Transfers.clear();  // the close: its words stay on the path
    const int64_t due = DueAt(path.Reader, path.Writer, read, 1e9);
    ASSERT_NE(due, NoDue);
    path.At(due);
    EXPECT_EQ(read.Moved, written) << "every word that was written, and no more";
    EXPECT_TRUE(std::equal(received.begin(), received.begin() + written, sent.begin()));
    EXPECT_EQ(DueAt(path.Reader, path.Writer, read, 1e9), NoDue);
}

// The ring keeps its words in order across its end and across a change of its storage.
TEST(StreamPathRing, KeepsOrderAcrossTheWrapAndAResize)
{
    TWordRing ring;
    ring.Reserve(10);
    auto words = Counting(30);
    std::vector<uint16_t> out(30);
    ring.Push(words.data(), 7);
    ring.Pop(out.data(), 5);  // head at 5
    ring.Push(words.data() + 7, 8);  // wraps: 10 words held
    EXPECT_EQ(ring.Size(), 10u);
    EXPECT_EQ(ring.Room(), 0u);
    ring.Reserve(4);  // never below what it holds
    EXPECT_EQ(ring.Room(), 0u);
    ring.Reserve(20);
    TWordRing other;
    other.Reserve(20);
    ring.MoveTo(other, 10);
    other.Pop(out.data() + 5, 10);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 15, words.begin()));
    EXPECT_TRUE(ring.Empty());
}
}  // namespace
