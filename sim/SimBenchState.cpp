/*
 * Moves the bench's boards along with the performance counter and makes their faults strike.
 * Advance first shifts words between each board's pending transfers and its own buffers, then
 * carries words over the cable, one direction per board. Faults act in two ways: ApplyToPath turns
 * the data faults into a FIFO size and receive masks, while CountCall counts calls and decides
 * whether one fails or removes its board. No function here takes Lock, so the caller has to hold
 * it throughout.
 */
#include "sim/SimBenchState.h"

#include "board/PerfCounter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {
constexpr size_t TraceLimit = 100000;  // the last lines kept; a shift polls a lot
}  // namespace

// vsnprintf reports the length the full text would have had, so the result is clamped to what the
// buffer holds: a text of 300 characters comes back as its first 255. A formatting error gives a
// negative length and so an empty string.
std::string BenchFormat(const char* Pattern, ...)
{
    char text[256];
    va_list args;
    va_start(args, Pattern);
    const int length = std::vsnprintf(text, sizeof text, Pattern, args);
    va_end(args);
    return std::string(text, static_cast<size_t>(std::clamp(length, 0, int(sizeof text) - 1)));
}

TBoard* TSimBenchState::AttachedBoard(uint32_t Index)
{
    return Index < BenchBoardCount && Boards[Index].Attached ? &Boards[Index] : nullptr;
}

// Index is used unchecked and must be below BenchBoardCount.
int TSimBenchState::Peer(uint32_t Index) const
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

void TSimBenchState::ApplyToPath(TBoard& Board)
{
    TPathEnd& path = Board.Path;
    // Starting again from the plugged size lets a removed fifo fault lose its effect.
    path.FifoBytes = Board.FifoBytes;
    if (const TBenchFault* fifo = Find(Board, fkFifo))
        path.FifoBytes = fifo->Bytes;
    path.Faults.StuckHigh = static_cast<uint16_t>(Combined(Board, fkStreamStuckHigh));
    path.Faults.StuckLow = static_cast<uint16_t>(Combined(Board, fkStreamStuckLow));
    // The list is rebuilt on each call; a flip left in twice would cancel itself out.
    path.Faults.Xors.clear();
    for (const auto& fault : Board.Faults)
        if (fault.Kind == fkStreamXor)
            path.Faults.Xors.push_back({fault.Position, static_cast<uint16_t>(fault.Mask)});
    if (Board.Attached)
        SizePath(path);
}

// Masks of several faults of one kind add up: 0x0001 and 0x0100 give 0x0101, and no fault gives 0.
uint32_t TSimBenchState::Combined(const TBoard& Board, TFaultKind Kind)
{
    uint32_t mask = 0;
    for (const auto& fault : Board.Faults)
        if (fault.Kind == Kind)
            mask |= fault.Mask;
    return mask;
}

const TBenchFault* TSimBenchState::Find(const TBoard& Board, TFaultKind Kind)
{
    for (const auto& fault : Board.Faults)
        if (fault.Kind == Kind)
            return &fault;
    return nullptr;
}

std::optional<uint32_t> TSimBenchState::CountCall(uint32_t Index, TBenchOp Op)
{
    TBoard& board = Boards[Index];
    bool unplug = false;
    std::optional<uint32_t> status;
    for (auto& fault : board.Faults) {
        if ((fault.Kind != fkStatus && fault.Kind != fkUnplugAfter) || fault.Op != Op)
            continue;
        // With After 2 and Times 3, a status fault fails calls 3, 4 and 5. An unplug-after with
        // After 2 strikes on call 3 alone, because it tests for equality. The loop runs on after a
        // hit so that the remaining faults count this call too.
        const uint64_t call = ++fault.Calls;
        if (fault.Kind == fkUnplugAfter && call == fault.After + 1)
            unplug = true;
        if (fault.Kind == fkStatus && !status && call > fault.After &&
            (fault.Times == EveryCall || call - fault.After <= fault.Times))
            status = fault.Code;
    }
    // The unplug waits until the loop is over because Unplug moves the fault list being walked. It
    // takes precedence over a status fault that hits on the same call.
    if (unplug) {
        Advance();
        Unplug(Index);
        return ERROR_DEVICE_REMOVED;
    }
    return status;
}

// A fault on an operation that addresses no board counts each call on every attached board
// that carries it. A status fault puts its code in place of the result (the lowest failing
// index wins); an unplug-after removes its board before the call looks, so the result simply
// lacks it, since a mask or an index cannot say 1617.
std::optional<uint32_t> TSimBenchState::CountUnaddressedCall(TBenchOp Op)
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

bool TSimBenchState::Advance()
{
    // One counter reading serves all boards, so both directions of the cable reach the same
    // instant.
    const int64_t now = QueryPerformanceCounter();
    const double frequency = static_cast<double>(QueryPerformanceFrequency());
    const auto realNow = TRealClock::now();
    bool moved = false;
    // This pass needs neither cable nor clock: a write that fits its writer side gets all its
    // words moved without a peer.
    for (auto& board : Boards) {
        if (!board.Attached)
            continue;
        moved |= FillWriterSide(board.Path, realNow);
        moved |= DrainReaderFifo(board.Path, realNow);
    }
    for (uint32_t i = 0; i < BenchBoardCount; ++i) {
        if (!Boards[i].Attached)
            continue;
        const int peer = Peer(i);
        // A board without a peer is still stamped, so time spent uncabled does not turn into words
        // once a cable is there.
        moved |= CrossWords(Boards[i].Path, peer < 0 ? nullptr : &Boards[peer].Path, now,
                            frequency, realNow);
    }
    return moved;
}

int64_t TSimBenchState::DueOf(uint32_t Index, const TTransfer& Transfer) const
{
    const int peer = Peer(Index);
    if (peer < 0)
        return NoDue;
    return DueAt(Boards[Index].Path, Boards[peer].Path, Transfer,
                 static_cast<double>(QueryPerformanceFrequency()));
}

void TSimBenchState::EndTransfers(TBoard& Board, uint32_t Status, bool EvenHung)
{
    auto& list = Board.Path.Transfers;
    const int64_t now = QueryPerformanceCounter();
    for (TTransfer* t : list) {
        if (!t->Hung || EvenHung) {
            t->Ended = true;
            t->EndNow = EvenHung;
            // A transfer that has moved all its words (and served its slow time) is complete,
            // even if its thread has not woken to return yet.
            const bool complete = !t->Hung && t->Moved == t->Want && now >= t->SlowUntil;
            t->EndStatus = complete ? ERROR_SUCCESS : Status;
        }
    }
    // The entries point into the callers' stacks, so an ended transfer must leave the list before
    // its call returns. Waking the waiters is left to the caller.
    std::erase_if(list, [](TTransfer* t) { return t->Ended; });
}

void TSimBenchState::Unplug(uint32_t Index)
{
    TBoard& board = Boards[Index];
    ++Unplugs[Index];
    EndTransfers(board, ERROR_DEVICE_REMOVED, true);
    auto faults = std::move(board.Faults);
    // The transfers must have been ended by now, as this empties their list. It also drops the
    // size and masks derived from the faults, which return only when ApplyToPath runs again.
    board = TBoard{};
    board.Faults = std::move(faults);
    Changed.notify_all();
}

void TSimBenchState::AddTrace(std::string Line)
{
    Trace.push_back(std::move(Line));
    if (Trace.size() > TraceLimit)
        Trace.pop_front();
}
