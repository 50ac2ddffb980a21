#include "bench/SimBench.h"

#include "bench/SimBenchFaults.h"
#include "board/PerfCounter.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

// How the stream path works. Each board has a writer side (its FIFO plus the endpoint buffers
// on the way out), which a write fills at once, and a reader FIFO, into which words cross the
// cable from the cabled board's writer side at the stream clock. Nothing runs in the
// background: every call first brings the path up to the present from the counter (how many
// clock ticks passed since the last look, limited by what the writer side holds and by the
// room on the reading side), so pacing costs nothing while nobody looks. A pending transfer
// sits in its board's list; the look that moves words also fills the writer side from pending
// writes and hands words straight to pending reads, so a read larger than the FIFO still ends.

namespace {
using TRealClock = std::chrono::steady_clock;

constexpr uint32_t ERROR_INVALID_PARAMETER = 87;  // a null pointer or a clock that is no rate
constexpr size_t TraceLimit = 100000;              // the last lines kept; a shift polls a lot
constexpr uint8_t ReferenceTag[4] = {0x01, 0xD0, 0x01, 0x61};
constexpr uint32_t EepromBytes = 256;
// A waiting transfer looks again at least this often, so that a change of counter speed, of
// which the bench hears nothing, moves its wake-up time soon enough.
constexpr auto LongestWait = std::chrono::milliseconds(50);
constexpr int64_t NoDue = INT64_MAX;

enum TStreamDir : uint8_t { sdClosed, sdRead, sdWrite };

// Words waiting on one part of the path. Words move in block copies, never one by one, so a
// frame costs the same few copies whatever its length; the caller keeps the size within the
// part's capacity, and the storage grows only as far as it is really filled.
class TWordRing {
public:
    size_t Size() const { return Count; }
    bool Empty() const { return Count == 0; }
    void Clear() { Head = Count = 0; }

    void Push(const uint16_t* Words, size_t Number)
    {
        Reserve(Count + Number);
        size_t tail = (Head + Count) & (Buffer.size() - 1);
        while (Number > 0) {
            const size_t chunk = std::min(Number, Buffer.size() - tail);
            std::memcpy(Buffer.data() + tail, Words, chunk * sizeof(uint16_t));
            Words += chunk;
            Number -= chunk;
            Count += chunk;
            tail = 0;
        }
    }

    void Pop(uint16_t* Words, size_t Number)
    {
        while (Number > 0) {
            const size_t chunk = std::min(Number, Buffer.size() - Head);
            std::memcpy(Words, Buffer.data() + Head, chunk * sizeof(uint16_t));
            Words += chunk;
            Number -= chunk;
            Drop(chunk);
        }
    }

    // Moves Number words from the front of this ring to the back of To.
    void MoveTo(TWordRing& To, size_t Number)
    {
        while (Number > 0) {
            const size_t chunk = std::min(Number, Buffer.size() - Head);
            To.Push(Buffer.data() + Head, chunk);
            Number -= chunk;
            Drop(chunk);
        }
    }

private:
    void Drop(size_t Number)
    {
        Head = (Head + Number) & (Buffer.size() - 1);
        Count -= Number;
        if (Count == 0)
            Head = 0;
    }

    // Sizes are powers of two, so that wrapping is a mask.
    void Reserve(size_t Needed)
    {
        if (Needed <= Buffer.size())
            return;
        size_t size = std::max<size_t>(Buffer.size(), 1024);
        while (size < Needed)
            size *= 2;
        std::vector<uint16_t> bigger(size);
        const size_t count = Count;
        Pop(bigger.data(), count);
        Buffer = std::move(bigger);
        Head = 0;
        Count = count;
    }

    std::vector<uint16_t> Buffer;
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
};

struct TBoard {
    bool Attached = false;
    uint32_t ProductId = 0;
    std::array<uint8_t, EepromBytes> Eeprom{};
    uint32_t FifoBytes = ImpliedFifoBytes(0);  // as plugged; a fifo fault overrides it
    uint8_t OutMask = 0;
    uint8_t TristateMask = 0;
    uint32_t Data = 0;
    TStreamDir Stream = sdClosed;
    double ReadClockHz = 0;
    double WriteClockHz = 0;
    TWordRing WriterSide;
    TWordRing ReaderFifo;
    uint64_t ReceivedSinceOpen = 0;  // words handed to reads since the stream opened for reading
    int64_t CrossStamp = 0;          // counter value up to which crossing out of it is done
    double CrossCarry = 0;           // part of a clock tick left over at CrossStamp
    std::vector<TTransfer*> Transfers;  // pending, oldest first
    // Faults belong to the index, like a fixture on the bench: they outlive an unplug and go
    // on counting, so an unplug-after that has struck does not strike again after a re-plug.
    std::vector<TBenchFault> Faults;
};

std::string Format(const char* Pattern, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* Pattern, ...)
{
    char text[256];
    va_list args;
    va_start(args, Pattern);
    const int length = std::vsnprintf(text, sizeof text, Pattern, args);
    va_end(args);
    return std::string(text, static_cast<size_t>(std::clamp(length, 0, int(sizeof text) - 1)));
}

// Hz as whole numbers for the trace.
std::string Hertz(const double* Clock)
{
    if (!Clock)
        return "0";
    if (!std::isfinite(*Clock) || std::fabs(*Clock) > 9e18)
        return Format("%g", *Clock);
    return Format("%lld", static_cast<long long>(std::llround(*Clock)));
}

// The time-out as a span of the real clock; beyond 30 years it makes no difference.
TRealClock::duration TimeoutSpan(double Seconds)
{
    return std::chrono::ceil<TRealClock::duration>(
        std::chrono::duration<double>(std::min(Seconds, 1e9)));
}

std::string IndexText(uint32_t Index) { return Format("%" PRIu32, Index); }
}  // namespace

struct TSimBench::TState {
    mutable std::mutex Lock;
    std::condition_variable Changed;  // any change a pending transfer could wait for
    std::array<TBoard, BenchBoardCount> Boards;
    std::optional<std::pair<uint32_t, uint32_t>> CableEnds;
    double TimeoutSeconds = 1.0;
    std::deque<std::string> Trace;
    int PendingCalls = 0;  // transfers inside DIO_StreamFrame, for the destructor
    bool ShuttingDown = false;

    // ---- Boards and their faults.
    TBoard* AttachedBoard(uint32_t Index)
    {
        return Index < BenchBoardCount && Boards[Index].Attached ? &Boards[Index] : nullptr;
    }

    static uint32_t FifoOf(const TBoard& Board)
    {
        uint32_t bytes = Board.FifoBytes;
        for (const auto& fault : Board.Faults)
            if (fault.Kind == fkFifo)
                bytes = fault.Bytes;
        return bytes;
    }
    static size_t WriterCapacity(const TBoard& Board)
    {
        return (FifoOf(Board) + EndpointBufferBytes) / 2;
    }
    static size_t ReaderCapacity(const TBoard& Board) { return FifoOf(Board) / 2; }

    static uint32_t Combined(const TBoard& Board, TFaultKind Kind)
    {
        uint32_t mask = 0;
        for (const auto& fault : Board.Faults)
            if (fault.Kind == Kind)
                mask |= fault.Mask;
        return mask;
    }
    static const TBenchFault* Find(const TBoard& Board, TFaultKind Kind)
    {
        for (const auto& fault : Board.Faults)
            if (fault.Kind == Kind)
                return &fault;
        return nullptr;
    }

    // The cabled board of Index, when both ends are attached; -1 otherwise.
    int Peer(uint32_t Index) const
    {
        if (!CableEnds || !Boards[Index].Attached)
            return -1;
        uint32_t other = 0;
        if (CableEnds->first == Index)
            other = CableEnds->second;
        else if (CableEnds->second == Index)
            other = CableEnds->first;
        else
            return -1;
        return Boards[other].Attached ? static_cast<int>(other) : -1;
    }

    // A board's clock is its write clock if it has one, else its read clock; the path from
    // From to To runs at the writer's clock when both have one.
    static double BoardClock(const TBoard& Board)
    {
        return Board.WriteClockHz != 0 ? Board.WriteClockHz : Board.ReadClockHz;
    }
    static double CrossRate(const TBoard& From, const TBoard& To)
    {
        const double from = BoardClock(From);
        return from != 0 ? from : BoardClock(To);
    }

    // Counts a call of Op on an attached board (a call that finds no board reaches none and
    // is not counted). Gives the status that a fault makes it return: 1617 when unplug-after
    // strikes (the board is then really gone), or the code of the first status fault that
    // fails it; every fault on Op counts the call either way.
    std::optional<uint32_t> CountCall(uint32_t Index, TBenchOp Op)
    {
        TBoard& board = Boards[Index];
        bool unplug = false;
        std::optional<uint32_t> status;
        for (auto& fault : board.Faults) {
            if ((fault.Kind != fkStatus && fault.Kind != fkUnplugAfter) || fault.Op != Op)
                continue;
            const uint64_t call = ++fault.Calls;
            if (fault.Kind == fkUnplugAfter && call == fault.After + 1)
                unplug = true;
            if (fault.Kind == fkStatus && !status && call > fault.After &&
                (fault.Times == EveryCall || call - fault.After <= fault.Times))
                status = fault.Code;
        }
        if (unplug) {
            Advance();
            Unplug(Index);
            return ERROR_DEVICE_REMOVED;
        }
        return status;
    }

    // GetDevices and GetDeviceByEEPROMData address no board: a fault on them counts each call
    // on every attached board that carries it. A status fault puts its code in place of the
    // result (the lowest failing index wins); an unplug-after removes its board before the
    // call looks, so the result simply lacks it, since a mask or an index cannot say 1617.
    std::optional<uint32_t> CountUnaddressedCall(TBenchOp Op)
    {
        std::optional<uint32_t> status;
        for (uint32_t i = 0; i < BenchBoardCount; ++i) {
            if (!Boards[i].Attached)
                continue;
            const auto code = CountCall(i, Op);
            if (code && *code != ERROR_DEVICE_REMOVED && !status)
                status = code;
        }
        return status;
    }

    // ---- The stream path.
    static uint64_t Remaining(const TBoard& Board, bool Write)
    {
        uint64_t words = 0;
        for (const TTransfer* t : Board.Transfers)
            if (!t->Hung && t->Write == Write)
                words += t->Want - t->Moved;
        return words;
    }

    // Pending writes put their words on the writer side as far as it has room.
    static bool FillWriterSide(TBoard& Board, TRealClock::time_point Now)
    {
        bool moved = false;
        const size_t capacity = WriterCapacity(Board);
        for (TTransfer* t : Board.Transfers) {
            if (t->Hung || !t->Write || t->Moved == t->Want)
                continue;
            if (Board.WriterSide.Size() >= capacity)
                break;
            const size_t count =
                std::min<size_t>(capacity - Board.WriterSide.Size(), t->Want - t->Moved);
            Board.WriterSide.Push(t->Data + t->Moved, count);
            t->Moved += static_cast<uint32_t>(count);
            t->LastMove = Now;
            moved = true;
        }
        return moved;
    }

    // Pending reads take words out of the reader FIFO, through the board's stream faults.
    static bool DrainReaderFifo(TBoard& Board, TRealClock::time_point Now)
    {
        bool moved = false;
        const uint16_t high = static_cast<uint16_t>(Combined(Board, fkStreamStuckHigh));
        const uint16_t low = static_cast<uint16_t>(Combined(Board, fkStreamStuckLow));
        for (TTransfer* t : Board.Transfers) {
            if (t->Hung || t->Write || t->Moved == t->Want)
                continue;
            if (Board.ReaderFifo.Empty())
                break;
            const size_t count = std::min<size_t>(Board.ReaderFifo.Size(), t->Want - t->Moved);
            uint16_t* words = t->Data + t->Moved;
            Board.ReaderFifo.Pop(words, count);
            const uint64_t first = Board.ReceivedSinceOpen;
            for (const auto& fault : Board.Faults)
                if (fault.Kind == fkStreamXor && fault.Position >= first &&
                    fault.Position - first < count)
                    words[fault.Position - first] ^= static_cast<uint16_t>(fault.Mask);
            if (high != 0 || low != 0)
                for (size_t i = 0; i < count; ++i)
                    words[i] = static_cast<uint16_t>((words[i] | high) & ~low);
            Board.ReceivedSinceOpen += count;
            t->Moved += static_cast<uint32_t>(count);
            t->LastMove = Now;
            moved = true;
        }
        return moved;
    }

    // Moves Count words over the cable, refilling and draining as they go.
    static void Cross(TBoard& From, TBoard& To, uint64_t Count, TRealClock::time_point Now)
    {
        while (Count > 0) {
            const size_t count = std::min<uint64_t>(Count, From.WriterSide.Size());
            if (count == 0)
                break;
            From.WriterSide.MoveTo(To.ReaderFifo, count);
            Count -= count;
            FillWriterSide(From, Now);
            DrainReaderFifo(To, Now);
        }
    }

    // Brings every stream path up to the present. Every change to a path, its clocks, its
    // cable or its boards calls this first, so that the words due so far cross under the old
    // conditions. True when any word moved.
    bool Advance()
    {
        const int64_t now = QueryPerformanceCounter();
        const double frequency = static_cast<double>(QueryPerformanceFrequency());
        const auto realNow = TRealClock::now();
        bool moved = false;
        for (auto& board : Boards) {
            if (!board.Attached)
                continue;
            moved |= FillWriterSide(board, realNow);
            moved |= DrainReaderFifo(board, realNow);
        }
        for (uint32_t i = 0; i < BenchBoardCount; ++i) {
            TBoard& from = Boards[i];
            if (!from.Attached)
                continue;
            const int64_t elapsed = std::max<int64_t>(now - from.CrossStamp, 0);
            from.CrossStamp = now;
            const int peer = Peer(i);
            const double rate = peer < 0 ? 0.0 : CrossRate(from, Boards[peer]);
            if (!(rate > 0)) {
                from.CrossCarry = 0;
                continue;
            }
            TBoard& to = Boards[peer];
            const double due = from.CrossCarry + rate * static_cast<double>(elapsed) / frequency;
            const uint64_t available = from.WriterSide.Size() + Remaining(from, true);
            const size_t fifoSize = to.ReaderFifo.Size();
            const size_t fifoCapacity = ReaderCapacity(to);
            const uint64_t room =
                (fifoSize < fifoCapacity ? fifoCapacity - fifoSize : 0) + Remaining(to, false);
            const uint64_t limit = std::min(available, room);
            uint64_t count = limit;
            if (due < static_cast<double>(limit))
                count = static_cast<uint64_t>(due);
            // Ticks with nothing to move are lost, as on the wire.
            from.CrossCarry = static_cast<double>(count) + 1 > due
                                  ? due - static_cast<double>(count)
                                  : 0.0;
            if (count > 0) {
                Cross(from, to, count, realNow);
                moved = true;
            }
        }
        return moved;
    }

    // The counter value by which the path will have moved what Transfer waits for, as far as
    // the words on the way allow; NoDue when nothing on the way can move.
    int64_t DueOf(uint32_t Index, const TTransfer& Transfer) const
    {
        const int peer = Peer(Index);
        if (peer < 0)
            return NoDue;
        const TBoard& board = Boards[Index];
        const TBoard& other = Boards[peer];
        const TBoard& from = Transfer.Write ? board : other;
        const TBoard& to = Transfer.Write ? other : board;
        const double rate = CrossRate(from, to);
        if (!(rate > 0))
            return NoDue;
        // Words that this transfer and the ones before it on its board still need to cross.
        uint64_t need = 0;
        for (const TTransfer* t : board.Transfers) {
            if (!t->Hung && t->Write == Transfer.Write)
                need += t->Want - t->Moved;
            if (t == &Transfer)
                break;
        }
        uint64_t limit = 0;
        if (Transfer.Write) {
            const size_t fifoSize = to.ReaderFifo.Size();
            const size_t fifoCapacity = ReaderCapacity(to);
            limit = (fifoSize < fifoCapacity ? fifoCapacity - fifoSize : 0) + Remaining(to, false);
        } else {
            limit = from.WriterSide.Size() + Remaining(from, true);
        }
        const uint64_t count = std::min(need, limit);
        if (count == 0)
            return NoDue;
        const double ticks = (static_cast<double>(count) - from.CrossCarry) / rate *
                             static_cast<double>(QueryPerformanceFrequency());
        if (!(ticks < 1e17))  // years away, or a clock of almost nothing: as good as never
            return NoDue;
        return from.CrossStamp + static_cast<int64_t>(std::ceil(std::max(ticks, 0.0))) + 1;
    }

    // Ends the pending transfers of a board; hung ones only when EvenHung.
    void EndTransfers(TBoard& Board, uint32_t Status, bool EvenHung)
    {
        auto& list = Board.Transfers;
        const int64_t now = QueryPerformanceCounter();
        for (TTransfer* t : list) {
            if (!t->Hung || EvenHung) {
                t->Ended = true;
                // A transfer that has moved all its words (and served its slow time) is
                // complete, even if its thread has not woken to return yet.
                const bool complete = !t->Hung && t->Moved == t->Want && now >= t->SlowUntil;
                t->EndStatus = complete ? ERROR_SUCCESS : Status;
            }
        }
        list.erase(std::remove_if(list.begin(), list.end(), [](TTransfer* t) { return t->Ended; }),
                   list.end());
    }

    // The board leaves the bench: its transfers return 1617, its words are lost; its faults
    // and the cable stay with the index.
    void Unplug(uint32_t Index)
    {
        TBoard& board = Boards[Index];
        EndTransfers(board, ERROR_DEVICE_REMOVED, true);
        auto faults = std::move(board.Faults);
        board = TBoard{};
        board.Faults = std::move(faults);
        Changed.notify_all();
    }

    void AddTrace(std::string Line)
    {
        Trace.push_back(std::move(Line));
        if (Trace.size() > TraceLimit)
            Trace.pop_front();
    }
};

TSimBench::TSimBench() : State(std::make_unique<TState>()) {}

TSimBench::~TSimBench()
{
    // A transfer still pending here would wait on a bench that is gone: release every one and
    // wait until they have left.
    std::unique_lock lock(State->Lock);
    State->ShuttingDown = true;
    for (auto& board : State->Boards)
        State->EndTransfers(board, ERROR_DEVICE_REMOVED, true);
    State->Changed.notify_all();
    State->Changed.wait(lock, [this] { return State->PendingCalls == 0; });
}

// ---------------------------------------------------------------- setting up the bench

namespace {
bool CheckIndex(uint32_t Index, std::string& Error)
{
    if (Index < BenchBoardCount)
        return true;
    Error = "board index " + IndexText(Index) + " is out of range (0..31)";
    return false;
}

std::string NoBoardAt(uint32_t Index) { return "no board at index " + IndexText(Index); }
}  // namespace

bool TSimBench::Plug(uint32_t Index, uint32_t ProductId, bool Reference,
                     std::optional<uint32_t> FifoBytes, std::string& Error)
{
    if (!CheckIndex(Index, Error) || (FifoBytes && !ValidBenchFifoBytes(*FifoBytes, Error)))
        return false;
    std::lock_guard lock(State->Lock);
    auto& s = *State;
    s.Advance();
    if (s.Boards[Index].Attached)
        s.Unplug(Index);
    TBoard& board = s.Boards[Index];
    board.Attached = true;
    board.ProductId = ProductId;
    board.Eeprom.fill(0xFF);
    if (Reference)
        std::copy(std::begin(ReferenceTag), std::end(ReferenceTag), board.Eeprom.begin());
    board.FifoBytes = FifoBytes ? *FifoBytes : ImpliedFifoBytes(ProductId);
    board.CrossStamp = QueryPerformanceCounter();
    s.Changed.notify_all();
    return true;
}

bool TSimBench::Unplug(uint32_t Index, std::string& Error)
{
    if (!CheckIndex(Index, Error))
        return false;
    std::lock_guard lock(State->Lock);
    if (!State->Boards[Index].Attached) {
        Error = NoBoardAt(Index);
        return false;
    }
    State->Advance();
    State->Unplug(Index);
    return true;
}

bool TSimBench::SetCable(uint32_t A, uint32_t B, std::string& Error)
{
    if (!CheckIndex(A, Error) || !CheckIndex(B, Error))
        return false;
    if (A == B) {
        Error = "a cable joins two different boards";
        return false;
    }
    std::lock_guard lock(State->Lock);
    State->Advance();
    State->CableEnds = std::make_pair(A, B);
    State->Changed.notify_all();
    return true;
}

void TSimBench::RemoveCable()
{
    std::lock_guard lock(State->Lock);
    State->Advance();
    State->CableEnds.reset();
    State->Changed.notify_all();
}

bool TSimBench::SetFault(uint32_t Index, const std::vector<std::string>& Words, std::string& Error)
{
    TBenchFault fault;
    if (!CheckIndex(Index, Error) || !ParseBenchFault(Words, fault, Error))
        return false;
    std::lock_guard lock(State->Lock);
    State->Advance();  // a fifo fault changes the room on the path
    auto& faults = State->Boards[Index].Faults;
    if (fault.SingleValued())
        std::erase_if(faults, [&](const TBenchFault& f) { return f.Kind == fault.Kind; });
    faults.push_back(std::move(fault));
    State->Changed.notify_all();
    return true;
}

void TSimBench::ClearFaults()
{
    std::lock_guard lock(State->Lock);
    State->Advance();
    for (auto& board : State->Boards)
        board.Faults.clear();
    State->Changed.notify_all();
}

bool TSimBench::ClearFaults(uint32_t Index, std::string& Error)
{
    if (!CheckIndex(Index, Error))
        return false;
    std::lock_guard lock(State->Lock);
    State->Advance();
    State->Boards[Index].Faults.clear();
    State->Changed.notify_all();
    return true;
}

bool TSimBench::SetTimeout(double Seconds, std::string& Error)
{
    if (!std::isfinite(Seconds) || Seconds < 0) {
        Error = "the transfer time-out must be 0 or more seconds";
        return false;
    }
    std::lock_guard lock(State->Lock);
    State->TimeoutSeconds = Seconds;
    State->Changed.notify_all();
    return true;
}

// Runs Change on the attached board at Index under the bench's lock; an index outside the
// bench or without a board is refused in the bench's own words.
template <typename TChange>
bool TSimBench::ChangeAttachedBoard(uint32_t Index, std::string& Error, TChange Change)
{
    if (!CheckIndex(Index, Error))
        return false;
    std::lock_guard lock(State->Lock);
    auto* board = State->AttachedBoard(Index);
    if (!board) {
        Error = NoBoardAt(Index);
        return false;
    }
    Change(*board);
    return true;
}

bool TSimBench::SetEeprom(uint32_t Index, uint32_t Address, const std::vector<uint8_t>& Bytes,
                          std::string& Error)
{
    if (Index < BenchBoardCount && (Address > EepromBytes || Bytes.size() > EepromBytes - Address)) {
        Error = "the EEPROM holds 256 bytes";
        return false;
    }
    return ChangeAttachedBoard(Index, Error, [&](auto& board) {
        std::copy(Bytes.begin(), Bytes.end(), board.Eeprom.begin() + Address);
    });
}

bool TSimBench::SetProductId(uint32_t Index, uint32_t ProductId, std::string& Error)
{
    return ChangeAttachedBoard(Index, Error, [&](auto& board) { board.ProductId = ProductId; });
}

bool TSimBench::SetReference(uint32_t Index, bool Reference, std::string& Error)
{
    return ChangeAttachedBoard(Index, Error, [&](auto& board) {
        if (Reference)
            std::copy(std::begin(ReferenceTag), std::end(ReferenceTag), board.Eeprom.begin());
        else
            std::fill_n(board.Eeprom.begin(), std::size(ReferenceTag), uint8_t{0xFF});
    });
}

bool TSimBench::SetFifoBytes(uint32_t Index, uint32_t FifoBytes, std::string& Error)
{
    if (Index < BenchBoardCount && !ValidBenchFifoBytes(FifoBytes, Error))
        return false;
    return ChangeAttachedBoard(Index, Error, [&](auto& board) {
        State->Advance();
        board.FifoBytes = FifoBytes;
        State->Changed.notify_all();
    });
}

// ---------------------------------------------------------------- looking at the bench

TBenchBoardInfo TSimBench::Board(uint32_t Index) const
{
    TBenchBoardInfo info;
    if (Index >= BenchBoardCount)
        return info;
    std::lock_guard lock(State->Lock);
    const TBoard& board = State->Boards[Index];
    info.Attached = board.Attached;
    info.ProductId = board.ProductId;
    info.Reference = board.Attached && std::equal(std::begin(ReferenceTag),
                                                  std::end(ReferenceTag), board.Eeprom.begin());
    info.FifoBytes = board.Attached ? TState::FifoOf(board) : 0;
    info.OwnFifoBytes = board.Attached ? board.FifoBytes : 0;
    for (const auto& fault : board.Faults)
        info.Faults.push_back(fault.Text);
    return info;
}

std::optional<std::pair<uint32_t, uint32_t>> TSimBench::Cable() const
{
    std::lock_guard lock(State->Lock);
    return State->CableEnds;
}

std::vector<std::string> TSimBench::Calls() const
{
    std::lock_guard lock(State->Lock);
    return {State->Trace.begin(), State->Trace.end()};
}

void TSimBench::ClearCalls()
{
    std::lock_guard lock(State->Lock);
    State->Trace.clear();
}

// ---------------------------------------------------------------- the device library

uint32_t TSimBench::GetDevices()
{
    std::lock_guard lock(State->Lock);
    auto& s = *State;
    const auto status = s.CountUnaddressedCall(opGetDevices);
    uint32_t mask = 0;
    for (uint32_t i = 0; i < BenchBoardCount; ++i)
        if (s.Boards[i].Attached)
            mask |= 1u << i;
    const uint32_t result = status ? *status : mask;
    s.AddTrace(Format("call| GetDevices -> %" PRIX32, result));
    return result;
}

uint32_t TSimBench::QueryDeviceInfo(uint32_t DeviceIndex, uint32_t* pPID, void* /*pNameSize*/,
                                    void* /*pName*/, void* /*pDIOBytes*/, void* /*pCounters*/)
{
    std::lock_guard lock(State->Lock);
    auto& s = *State;
    uint32_t status = ERROR_DEVICE_REMOVED;
    uint32_t pid = 0;
    if (s.AttachedBoard(DeviceIndex)) {
        const auto fault = s.CountCall(DeviceIndex, opQueryDeviceInfo);
        status = fault ? *fault : ERROR_SUCCESS;
        if (status == ERROR_SUCCESS) {
            pid = s.Boards[DeviceIndex].ProductId;
            if (pPID)
                *pPID = pid;
        }
    }
    s.AddTrace(Format("call| QueryDeviceInfo %" PRIu32 " -> %" PRIu32, DeviceIndex, status) +
               (status == ERROR_SUCCESS ? Format(" pid=%" PRIX32, pid) : std::string()));
    return status;
}

uint32_t TSimBench::GetDeviceByEEPROMData(uint32_t StartAddress, uint32_t DataSize,
                                          uint8_t* pData)
{
    std::lock_guard lock(State->Lock);
    auto& s = *State;
    const auto status = s.CountUnaddressedCall(opGetDeviceByEEPROMData);
    uint32_t result = NoDevice;
    const bool fits = StartAddress <= EepromBytes && DataSize <= EepromBytes - StartAddress;
    if (fits && (pData || DataSize == 0)) {
        for (uint32_t i = 0; i < BenchBoardCount && result == NoDevice; ++i) {
            const TBoard& board = s.Boards[i];
            if (board.Attached &&
                std::equal(pData, pData + DataSize, board.Eeprom.begin() + StartAddress))
                result = i;
        }
    }
    if (status)
        result = *status;
    std::string bytes;
    if (pData)
        for (uint32_t i = 0; i < std::min(DataSize, EepromBytes); ++i)
            bytes += Format("%02X", pData[i]);
    s.AddTrace(Format("call| GetDeviceByEEPROMData %" PRIu32 " %" PRIu32, StartAddress, DataSize) +
               (bytes.empty() ? "" : " " + bytes) +
               Format(" -> %" PRId32, static_cast<int32_t>(result)));
    return result;
}

uint32_t TSimBench::VORNEX_CloseDevice(uint32_t DeviceIndex)
{
    return CloseStream(DeviceIndex, opCloseDevice, "VORNEX_CloseDevice");
}

uint32_t TSimBench::VORNEX_ClearFIFO(uint32_t DeviceIndex, uint32_t Mode)
{
    std::lock_guard lock(State->Lock);
    auto& s = *State;
    uint32_t status = ERROR_DEVICE_REMOVED;
    if (TBoard* board = s.AttachedBoard(DeviceIndex)) {
        const auto fault = s.CountCall(DeviceIndex, opClearFIFO);
        status = fault ? *fault : ERROR_SUCCESS;
        if (status == ERROR_SUCCESS) {
            s.Advance();
            board->WriterSide.Clear();
            board->ReaderFifo.Clear();
            if (Mode == 0)  // the hard clear also aborts the transfer in progress
                s.EndTransfers(*board, ERROR_OPERATION_ABORTED, false);
            s.Changed.notify_all();
        }
    }
    s.AddTrace(Format("call| VORNEX_ClearFIFO %" PRIu32 " %" PRIu32 " -> %" PRIu32, DeviceIndex,
                      Mode, status));
    return status;
}

uint32_t TSimBench::DIO_ConfigureEx(uint32_t DeviceIndex, uint8_t* pOutMask, uint32_t* pData,
                                    uint8_t* pTristateMask)
{
    std::lock_guard lock(State->Lock);
    auto& s = *State;
    uint32_t status = ERROR_DEVICE_REMOVED;
    if (TBoard* board = s.AttachedBoard(DeviceIndex)) {
        const auto fault = s.CountCall(DeviceIndex, opConfigureEx);
        status = fault ? *fault : ERROR_SUCCESS;
        if (status == ERROR_SUCCESS && (!pOutMask || !pData || !pTristateMask))
            status = ERROR_INVALID_PARAMETER;
        if (status == ERROR_SUCCESS) {
            board->OutMask = *pOutMask;
            board->Data = *pData;
            board->TristateMask = *pTristateMask;
        }
    }
    s.AddTrace(Format("call| DIO_ConfigureEx %" PRIu32 " out=%X data=%08" PRIX32
                      " tristate=%X -> %" PRIu32,
                      DeviceIndex, pOutMask ? *pOutMask : 0u, pData ? *pData : 0u,
                      pTristateMask ? *pTristateMask : 0u, status));
    return status;
}

uint32_t TSimBench::DIO_WriteAll(uint32_t DeviceIndex, uint32_t* pData)
{
    std::lock_guard lock(State->Lock);
    auto& s = *State;
    uint32_t status = ERROR_DEVICE_REMOVED;
    if (TBoard* board = s.AttachedBoard(DeviceIndex)) {
        const auto fault = s.CountCall(DeviceIndex, opWriteAll);
        status = fault ? *fault : (pData ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
        if (status == ERROR_SUCCESS)
            board->Data = *pData;
    }
    s.AddTrace(Format("call| DIO_WriteAll %" PRIu32 " data=%08" PRIX32 " -> %" PRIu32,
                      DeviceIndex, pData ? *pData : 0u, status));
    return status;
}

namespace {
// The lines a board drives and the levels it drives them to: port p drives its 8 lines when
// bit p of the output mask is set and bit p of the tristate mask is clear.
uint32_t DrivenLines(const TBoard& Board)
{
    if (!Board.Attached)
        return 0;
    uint32_t lines = 0;
    for (unsigned port = 0; port < 4; ++port)
        if ((Board.OutMask >> port & 1) && !(Board.TristateMask >> port & 1))
            lines |= 0xFFu << (8 * port);
    return lines;
}
}  // namespace

uint32_t TSimBench::DIO_ReadAll(uint32_t DeviceIndex, uint32_t* pData)
{
    std::lock_guard lock(State->Lock);
    auto& s = *State;
    uint32_t status = ERROR_DEVICE_REMOVED;
    uint32_t levels = 0;
    if (TBoard* board = s.AttachedBoard(DeviceIndex)) {
        const auto fault = s.CountCall(DeviceIndex, opReadAll);
        status = fault ? *fault : (pData ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
        if (status == ERROR_SUCCESS) {
            // Own drive first, pull-ups on undriven lines; then the lines whose wire is whole
            // at both ends see the other board's drive too, and a line driven both ways to
            // different values reads 0, which is what AND of the two gives.
            const uint32_t own = DrivenLines(*board);
            levels = (board->Data & own) | ~own;
            const int peer = s.Peer(DeviceIndex);
            if (peer >= 0) {
                const TBoard& other = s.Boards[peer];
                const uint32_t joined = ~(TState::Combined(*board, fkOpen) |
                                          TState::Combined(other, fkOpen));
                const uint32_t theirs = DrivenLines(other) & joined;
                levels &= (other.Data & theirs) | ~theirs;
            }
            levels |= TState::Combined(*board, fkStuckHigh);
            levels &= ~TState::Combined(*board, fkStuckLow);
            *pData = levels;
        }
    }
    s.AddTrace(Format("call| DIO_ReadAll %" PRIu32 " -> %" PRIu32, DeviceIndex, status) +
               (status == ERROR_SUCCESS ? Format(" data=%08" PRIX32, levels) : std::string()));
    return status;
}

uint32_t TSimBench::DIO_StreamOpen(uint32_t DeviceIndex, uint32_t Direction)
{
    // All ones asks for reading and 0 for writing; any other non-zero value reads too.
    const bool read = Direction != 0;
    std::lock_guard lock(State->Lock);
    auto& s = *State;
    uint32_t status = ERROR_DEVICE_REMOVED;
    if (TBoard* board = s.AttachedBoard(DeviceIndex)) {
        const auto fault = s.CountCall(DeviceIndex, opStreamOpen);
        status = fault ? *fault : ERROR_SUCCESS;
        if (status == ERROR_SUCCESS) {
            s.Advance();
            // Opening again replaces the stream, so whatever was pending on it is aborted.
            s.EndTransfers(*board, ERROR_OPERATION_ABORTED, false);
            if (read) {
                board->Stream = sdRead;
                board->ReceivedSinceOpen = 0;
            } else {
                // A new outgoing stream starts clean: nothing of an old one may reach the reader.
                board->Stream = sdWrite;
                board->WriterSide.Clear();
                board->CrossCarry = 0;
                const int peer = s.Peer(DeviceIndex);
                if (peer >= 0)
                    s.Boards[peer].ReaderFifo.Clear();
            }
            s.Changed.notify_all();
        }
    }
    s.AddTrace(Format("call| DIO_StreamOpen %" PRIu32 " %s -> %" PRIu32, DeviceIndex,
                      read ? "read" : "write", status));
    return status;
}

// Closing a stream that is not open succeeds: the program closes after failed opens too.
uint32_t TSimBench::DIO_StreamClose(uint32_t DeviceIndex)
{
    return CloseStream(DeviceIndex, opStreamClose, "DIO_StreamClose");
}

// Closing the device and closing its stream do the same on the bench: the pending transfer
// ends with 995 and the stream closes. The words stay on the path: they go on crossing after
// the writer has closed.
uint32_t TSimBench::CloseStream(uint32_t DeviceIndex, TBenchOp Op, const char* TraceName)
{
    std::lock_guard lock(State->Lock);
    auto& s = *State;
    uint32_t status = ERROR_DEVICE_REMOVED;
    if (TBoard* board = s.AttachedBoard(DeviceIndex)) {
        const auto fault = s.CountCall(DeviceIndex, Op);
        status = fault ? *fault : ERROR_SUCCESS;
        if (status == ERROR_SUCCESS) {
            s.Advance();
            s.EndTransfers(*board, ERROR_OPERATION_ABORTED, false);
            board->Stream = sdClosed;
            s.Changed.notify_all();
        }
    }
    s.AddTrace(Format("call| %s %" PRIu32 " -> %" PRIu32, TraceName, DeviceIndex, status));
    return status;
}

// A transfer reports its bytes on every return; over-report adds to them once the transfer
// has reached its board (not on the refusals at the start: no board, status fault, not open).
uint32_t TSimBench::DIO_StreamFrame(uint32_t DeviceIndex, uint32_t WordCount, uint16_t* pData,
                                    uint32_t* pBytesTransferred)
{
    std::unique_lock lock(State->Lock);
    auto& s = *State;
    const auto finish = [&](uint32_t Status, uint32_t Bytes) {
        if (pBytesTransferred)
            *pBytesTransferred = Bytes;
        s.AddTrace(Format("call| DIO_StreamFrame %" PRIu32 " words=%" PRIu32 " -> %" PRIu32
                          " bytes=%" PRIu32,
                          DeviceIndex, WordCount, Status, Bytes));
        return Status;
    };
    TBoard* board = s.AttachedBoard(DeviceIndex);
    if (!board)
        return finish(ERROR_DEVICE_REMOVED, 0);
    if (const auto fault = s.CountCall(DeviceIndex, opStreamFrame))
        return finish(*fault, 0);  // a failed transfer moves nothing
    if (board->Stream == sdClosed)
        return finish(ERROR_INVALID_HANDLE, 0);
    if (WordCount > 0 && !pData)
        return finish(ERROR_INVALID_PARAMETER, 0);

    TTransfer transfer;
    transfer.Write = board->Stream == sdWrite;
    transfer.Hung = TState::Find(*board, fkHang) != nullptr;
    transfer.Data = pData;
    transfer.Want = WordCount;
    if (const auto* cap = TState::Find(*board, fkShortTransfer))
        transfer.Want = std::min(WordCount, cap->Bytes / 2);
    const auto* overReport = TState::Find(*board, fkOverReport);
    const uint32_t extraBytes = overReport ? overReport->Bytes : 0;
    const auto* slow = TState::Find(*board, fkSlow);
    const int64_t start = QueryPerformanceCounter();
    transfer.SlowUntil =
        slow ? start + static_cast<int64_t>(std::ceil(
                           slow->Seconds * static_cast<double>(QueryPerformanceFrequency())))
             : start;
    transfer.LastMove = TRealClock::now();

    // Words due so far cross under the old conditions before this transfer joins the path.
    s.Advance();
    board->Transfers.push_back(&transfer);
    ++s.PendingCalls;
    uint32_t status = ERROR_SUCCESS;
    for (;;) {
        if (transfer.Ended) {  // taken off its board's list by whoever ended it
            status = transfer.EndStatus;
            break;
        }
        auto wakeAt = TRealClock::now() + LongestWait;
        if (!transfer.Hung) {
            if (s.Advance())
                s.Changed.notify_all();
            const int64_t counterNow = QueryPerformanceCounter();
            const auto realNow = TRealClock::now();
            const bool allMoved = transfer.Moved == transfer.Want;
            const double timeout = s.TimeoutSeconds;
            std::optional<uint32_t> result;
            if (allMoved && counterNow >= transfer.SlowUntil)
                result = ERROR_SUCCESS;
            else if (!allMoved && timeout > 0 &&
                     realNow - transfer.LastMove >= TimeoutSpan(timeout))
                result = ERROR_SEM_TIMEOUT;
            if (result) {
                std::erase(board->Transfers, &transfer);
                status = *result;
                break;
            }
            const int64_t due = allMoved ? transfer.SlowUntil : s.DueOf(DeviceIndex, transfer);
            wakeAt = realNow + LongestWait;
            if (due != NoDue) {
                // Counter ticks to real time at the counter's present speed; a later change of
                // speed is caught by the longest wait.
                const double seconds = std::min(CounterTicksToRealSeconds(due - counterNow),
                                                std::chrono::duration<double>(LongestWait).count());
                wakeAt = realNow + std::chrono::ceil<std::chrono::nanoseconds>(
                                       std::chrono::duration<double>(seconds));
            }
            if (!allMoved && timeout > 0)
                wakeAt = std::min(wakeAt, transfer.LastMove + TimeoutSpan(timeout));
        }
        // Waiting releases the lock: every other call goes on meanwhile.
        s.Changed.wait_until(lock, wakeAt);
    }
    --s.PendingCalls;
    if (s.ShuttingDown)
        s.Changed.notify_all();
    return finish(status, transfer.Moved * 2 + extraBytes);
}

uint32_t TSimBench::DIO_StreamSetClocks(uint32_t DeviceIndex, double* pReadClockHz,
                                        double* pWriteClockHz)
{
    std::lock_guard lock(State->Lock);
    auto& s = *State;
    uint32_t status = ERROR_DEVICE_REMOVED;
    if (TBoard* board = s.AttachedBoard(DeviceIndex)) {
        const auto fault = s.CountCall(DeviceIndex, opStreamSetClocks);
        status = fault ? *fault : ERROR_SUCCESS;
        const auto isRate = [](const double* Hz) { return Hz && std::isfinite(*Hz) && *Hz >= 0; };
        if (status == ERROR_SUCCESS && (!isRate(pReadClockHz) || !isRate(pWriteClockHz)))
            status = ERROR_INVALID_PARAMETER;
        if (status == ERROR_SUCCESS) {
            s.Advance();
            board->ReadClockHz = *pReadClockHz;
            board->WriteClockHz = *pWriteClockHz;
            s.Changed.notify_all();
        }
    }
    s.AddTrace(Format("call| DIO_StreamSetClocks %" PRIu32 " read=", DeviceIndex) +
               Hertz(pReadClockHz) + " write=" + Hertz(pWriteClockHz) +
               Format(" -> %" PRIu32, status));
    return status;
}
