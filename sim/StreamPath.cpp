/*
 * Computes how many words have crossed between two boards at a given counter value, and when a
 * waiting transfer will have its words. Words go from a pending write into the sender's writer
 * side, over the cable into the receiver's reader FIFO, and from there through the receive faults
 * into a pending read. CrossWords sets the number from elapsed time and available room, and Cross
 * moves them in blocks between the rings. DueAt works the same sum backwards from the sender's
 * stamp and carry, so it is accurate only once the path has been brought up to date. Nothing here
 * locks or waits.
 */
#include "sim/StreamPath.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace {
// The reader FIFO's storage holds at least this many words beyond nothing, so that words
// handed straight through to a pending read can pass even a FIFO of 0 bytes.
constexpr size_t MinReaderStorage = 1024;

// Hung transfers count for nothing here, as they neither supply nor take words.
uint64_t Remaining(const TPathEnd& End, bool Write)
{
    uint64_t words = 0;
    for (const TTransfer* t : End.Transfers)
        if (!t->Hung && t->Write == Write)
            words += t->Want - t->Moved;
    return words;
}

// Room for words crossing into End: its free FIFO plus what its pending reads still take.
uint64_t RoomToReceive(const TPathEnd& End)
{
    const size_t size = End.ReaderFifo.Size();
    const size_t capacity = ReaderCapacity(End);
    // The ring can hold more words than the FIFO's nominal size, for instance after the size was
    // reduced, and the unsigned subtraction would then wrap.
    return (size < capacity ? capacity - size : 0) + Remaining(End, false);
}

// Words that End can still send: its writer side and its pending writes.
uint64_t ReadyToSend(const TPathEnd& End) { return End.WriterSide.Size() + Remaining(End, true); }

double BoardClock(const TPathEnd& End)
{
    return End.WriteClockHz != 0 ? End.WriteClockHz : End.ReadClockHz;
}

// Moves Count words over the cable, refilling the writer side and draining into pending reads
// as they go, so that a read larger than the FIFO still ends.
void Cross(TPathEnd& From, TPathEnd& To, uint64_t Count, TRealClock::time_point RealNow)
{
    while (Count > 0) {
        DrainReaderFifo(To, RealNow);
        // Each block is bounded by the ring's room. With a FIFO of 0 bytes, storage for 1024 words
        // and a pending read of 3000, a full writer side crosses as 1024, 1024 and 952 words, with
        // a drain after each.
        const size_t count =
            std::min<uint64_t>({Count, From.WriterSide.Size(), To.ReaderFifo.Room()});
        if (count == 0)
            break;
        From.WriterSide.MoveTo(To.ReaderFifo, count);
        Count -= count;
        FillWriterSide(From, RealNow);
    }
    DrainReaderFifo(To, RealNow);
}
}  // namespace

// ---------------------------------------------------------------- the ring

void TWordRing::Reserve(size_t Words)
{
    Words = std::max(Words, Count);
    if (Words == Storage)
        return;
    std::unique_ptr<uint16_t[]> storage(new uint16_t[std::max<size_t>(Words, 1)]);
    const size_t count = Count;
    // Pop joins a wrapped ring into one run at the start of the new storage. It also brings Count
    // down to 0, which is why the number was saved first.
    Pop(storage.get(), count);
    Buffer = std::move(storage);
    Storage = Words;
    Head = 0;
    Count = count;
}

// A block that reaches the end of the storage continues at its start: with Storage 10, Head 7 and
// Count 2, three words go to places 9, 0 and 1.
void TWordRing::Push(const uint16_t* Words, size_t Number)
{
    assert(Number <= Room());
    size_t tail = Head + Count;
    if (tail >= Storage)
        tail -= Storage;
    while (Number > 0) {
        const size_t chunk = std::min(Number, Storage - tail);
        std::memcpy(Buffer.get() + tail, Words, chunk * sizeof(uint16_t));
        Words += chunk;
        Number -= chunk;
        Count += chunk;
        tail = 0;
    }
}

// Number must not exceed Size(), which is not checked here.
void TWordRing::Pop(uint16_t* Words, size_t Number)
{
    while (Number > 0) {
        const size_t chunk = std::min(Number, Storage - Head);
        std::memcpy(Words, Buffer.get() + Head, chunk * sizeof(uint16_t));
        Words += chunk;
        Number -= chunk;
        Drop(chunk);
    }
}

void TWordRing::MoveTo(TWordRing& To, size_t Number)
{
    while (Number > 0) {
        const size_t chunk = std::min(Number, Storage - Head);
        To.Push(Buffer.get() + Head, chunk);
        Number -= chunk;
        Drop(chunk);
    }
}

void TWordRing::Drop(size_t Number)
{
    // Callers pass at most the run up to the end of the storage, so a single subtraction is enough
    // to wrap Head.
    Head += Number;
    if (Head >= Storage)
        Head -= Storage;
    Count -= Number;
    // An empty ring starts again at 0, so the next block is less likely to be split.
    if (Count == 0)
        Head = 0;
}

// ---------------------------------------------------------------- the path

size_t WriterCapacity(const TPathEnd& End) { return (End.FifoBytes + EndpointBufferBytes) / 2; }

// Sizes are in bytes and words have 16 bits: 8192 bytes make 4096 words here, and 5888 on the
// writer side with its 3584 bytes of endpoint buffers.
size_t ReaderCapacity(const TPathEnd& End) { return End.FifoBytes / 2; }

void SizePath(TPathEnd& End)
{
    End.WriterSide.Reserve(WriterCapacity(End));
    // The extra storage does not enlarge the modelled FIFO, because RoomToReceive goes by
    // ReaderCapacity.
    End.ReaderFifo.Reserve(std::max(ReaderCapacity(End), MinReaderStorage));
}

double CrossRate(const TPathEnd& From, const TPathEnd& To)
{
    const double from = BoardClock(From);
    return from != 0 ? from : BoardClock(To);
}

bool FillWriterSide(TPathEnd& End, TRealClock::time_point RealNow)
{
    bool moved = false;
    const size_t capacity = WriterCapacity(End);
    for (TTransfer* t : End.Transfers) {
        if (t->Hung || !t->Write || t->Moved == t->Want)
            continue;
        // The test uses the modelled capacity, not the ring's room, and keeps the subtraction
        // below from wrapping. With a capacity of 5888, a write of 8000 words places 5888 and
        // leaves 2112 until words have crossed.
        if (End.WriterSide.Size() >= capacity)
            break;
        const size_t count =
            std::min<size_t>(capacity - End.WriterSide.Size(), t->Want - t->Moved);
        End.WriterSide.Push(t->Data + t->Moved, count);
        t->Moved += static_cast<uint32_t>(count);
        t->LastMove = RealNow;
        moved = true;
    }
    return moved;
}

bool DrainReaderFifo(TPathEnd& End, TRealClock::time_point RealNow)
{
    bool moved = false;
    const TReceiveFaults& faults = End.Faults;
    for (TTransfer* t : End.Transfers) {
        if (t->Hung || t->Write || t->Moved == t->Want)
            continue;
        if (End.ReaderFifo.Empty())
            break;
        const size_t count = std::min<size_t>(End.ReaderFifo.Size(), t->Want - t->Moved);
        uint16_t* words = t->Data + t->Moved;
        End.ReaderFifo.Pop(words, count);
        // Fault positions count from the read open, across transfers: with 1000 words already
        // received and a block of 500, position 1200 hits words[200].
        const uint64_t first = End.ReceivedSinceOpen;
        for (const TStreamXor& x : faults.Xors)
            if (x.Position >= first && x.Position - first < count)
                words[x.Position - first] ^= x.Mask;
        // The stuck bits come after the flips and so hide them; a bit stuck both ways reads low.
        if (faults.StuckHigh != 0 || faults.StuckLow != 0)
            for (size_t i = 0; i < count; ++i)
                words[i] = static_cast<uint16_t>((words[i] | faults.StuckHigh) & ~faults.StuckLow);
        End.ReceivedSinceOpen += count;
        t->Moved += static_cast<uint32_t>(count);
        t->LastMove = RealNow;
        moved = true;
    }
    return moved;
}

bool CrossWords(TPathEnd& From, TPathEnd* To, int64_t Now, double Frequency,
                TRealClock::time_point RealNow)
{
    const int64_t elapsed = std::max<int64_t>(Now - From.CrossStamp, 0);
    // The stamp moves on even when nothing can cross, so an interval is never counted twice.
    From.CrossStamp = Now;
    const double rate = To ? CrossRate(From, *To) : 0.0;
    if (!(rate > 0)) {
        From.CrossCarry = 0;
        return false;
    }
    // At 1 MHz and a counter of 10 MHz, 25 ticks with no carry make 2.5 words: two cross and 0.5
    // stays as carry.
    const double due = From.CrossCarry + rate * static_cast<double>(elapsed) / Frequency;
    const uint64_t limit = std::min(ReadyToSend(From), RoomToReceive(*To));
    uint64_t count = limit;
    // The comparison is made in floating point first, since casting a due beyond the integer's
    // range would be undefined.
    if (due < static_cast<double>(limit))
        count = static_cast<uint64_t>(due);
    // Ticks with nothing to move are lost, as on the wire.
    From.CrossCarry =
        static_cast<double>(count) + 1 > due ? due - static_cast<double>(count) : 0.0;
    if (count == 0)
        return false;
    Cross(From, *To, count, RealNow);
    return true;
}

int64_t DueAt(const TPathEnd& Own, const TPathEnd& Other, const TTransfer& Transfer,
              double Frequency)
{
    const TPathEnd& from = Transfer.Write ? Own : Other;
    const TPathEnd& to = Transfer.Write ? Other : Own;
    const double rate = CrossRate(from, to);
    if (!(rate > 0))
        return NoDue;
    // Words that this transfer and the ones before it on its board still need to cross.
    uint64_t need = 0;
    // Transfers in one direction are served oldest first, so those ahead must be satisfied too.
    // For a write, each word that crosses frees a place on the writer side for one still to be
    // written.
    for (const TTransfer* t : Own.Transfers) {
        if (!t->Hung && t->Write == Transfer.Write)
            need += t->Want - t->Moved;
        if (t == &Transfer)
            break;
    }
    const uint64_t limit = Transfer.Write ? RoomToReceive(to) : ReadyToSend(from);
    // When the limit is below the need, the result is the time of partial progress, and the waiter
    // has to ask again.
    const uint64_t count = std::min(need, limit);
    if (count == 0)
        return NoDue;
    // For 100 words with a carry of 0.5, at 1 MHz and a counter of 10 MHz, this is 995 ticks.
    const double ticks = (static_cast<double>(count) - from.CrossCarry) / rate * Frequency;
    if (!(ticks < 1e17))  // years away, or a clock of almost nothing: as good as never
        return NoDue;
    // Rounding up and adding one tick keeps a waiter from looking just before its last word is
    // due.
    return from.CrossStamp + static_cast<int64_t>(std::ceil(std::max(ticks, 0.0))) + 1;
}
