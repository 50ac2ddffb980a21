#pragma once
// The bench's timing model of the stream path, as plain functions of the boards and a counter
// value. Each board has a writer side (its FIFO plus the endpoint buffers on the way out), which
// a write fills at once, and a reader FIFO, into which words cross the cable from the cabled
// board's writer side at the stream clock. Nothing runs in the background: the bench brings the
// path up to a counter value whenever it looks (CrossWords), so pacing costs nothing while
// nobody looks, and a waiting transfer sleeps until the counter value its words are due at
// (DueAt). Private to the bench.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using TRealClock = std::chrono::steady_clock;

constexpr uint32_t EndpointBufferBytes = 3584;  // buffers between the two FIFOs on the way
constexpr int64_t NoDue = INT64_MAX;           // nothing on the way can move

// Words waiting on one part of the path. The storage is allocated once for the part's
// capacity, when the board's FIFO size is set, so that no transfer ever waits for it to grow;
// words move in block copies, so a frame costs the same few copies whatever its length.
class TWordRing {
public:
    size_t Size() const { return Count; }
    bool Empty() const { return Count == 0; }
    size_t Room() const { return Storage - Count; }
    void Clear() { Head = Count = 0; }
    // Sets the storage to Words (never below what the ring holds), keeping the words in order.
    void Reserve(size_t Words);

    // The caller keeps Number within Room().
    void Push(const uint16_t* Words, size_t Number);
    void Pop(uint16_t* Words, size_t Number);
    // Moves Number words from the front of this ring to the back of To.
    void MoveTo(TWordRing& To, size_t Number);

private:
    void Drop(size_t Number);

    std::unique_ptr<uint16_t[]> Buffer;  // uninitialised: pages are touched only when filled
    size_t Storage = 0;
    size_t Head = 0;
    size_t Count = 0;
};

// One DIO_StreamFrame call while it is pending; it lives on the caller's stack.
struct TTransfer {
    bool Write = false;
    bool Hung = false;                // the board's hang fault: only an unplug ends it
    uint16_t* Data = nullptr;
    uint32_t Want = 0;                // words to move, after short-transfer
    uint32_t Moved = 0;               // words written to the writer side or read so far
    bool Ended = false;               // ended from outside (close, clear, unplug)
    uint32_t EndStatus = 0;
    TRealClock::time_point LastMove;  // for the time-out, which is in real time
    int64_t SlowUntil = 0;            // counter value before which it may not return
    int64_t LateUntil = 0;            // late fault: not back before this, even when ended
    bool EndNow = false;              // ended by an unplug, which nothing delays
    uint64_t Unplugs = 0;             // its board's unplugs when it began
};

// What the board's faults do to the words it receives.
struct TStreamXor {
    uint64_t Position = 0;  // word received since the read open, from 0
    uint16_t Mask = 0;
};
struct TReceiveFaults {
    uint16_t StuckHigh = 0;
    uint16_t StuckLow = 0;
    std::vector<TStreamXor> Xors;
};

// One board's share of the stream path.
struct TPathEnd {
    uint32_t FifoBytes = 8192;  // the real FIFO, after any fifo fault; SizePath after a change
    double ReadClockHz = 0;
    double WriteClockHz = 0;
    TWordRing WriterSide;
    TWordRing ReaderFifo;
    uint64_t ReceivedSinceOpen = 0;  // words handed to reads since the stream opened for reading
    int64_t CrossStamp = 0;          // counter value up to which crossing out of it is done
    double CrossCarry = 0;           // part of a clock tick left over at CrossStamp
    TReceiveFaults Faults;
    std::vector<TTransfer*> Transfers;  // pending, oldest first
};

size_t WriterCapacity(const TPathEnd& End);  // words
size_t ReaderCapacity(const TPathEnd& End);  // words
// Allocates both parts for FifoBytes, up front.
void SizePath(TPathEnd& End);

// The rate at which words cross from From to To: the writer's clock if it has one, else the
// reader's; a board's clock is its write clock if it has one, else its read clock.
double CrossRate(const TPathEnd& From, const TPathEnd& To);

// Pending writes put their words on the writer side as far as it has room, and pending reads
// take words out of the reader FIFO through the board's receive faults. True when a word moved.
bool FillWriterSide(TPathEnd& End, TRealClock::time_point RealNow);
bool DrainReaderFifo(TPathEnd& End, TRealClock::time_point RealNow);

// Brings the path out of From up to the counter value Now: the clock ticks since From's stamp,
// limited by what From's writer side holds and what To has room for. To is null when From has
// no cabled peer. Ticks with nothing to move are lost, as on the wire. True when a word moved.
bool CrossWords(TPathEnd& From, TPathEnd* To, int64_t Now, double Frequency,
                TRealClock::time_point RealNow);

// The counter value by which the path will have moved what Transfer (pending on Own) waits for,
// as far as the words on the way allow; NoDue when nothing on the way can move.
int64_t DueAt(const TPathEnd& Own, const TPathEnd& Other, const TTransfer& Transfer,
              double Frequency);
