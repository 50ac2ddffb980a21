/*
 * Changes and reports the state of the simulated bench, and releases its transfers on destruction.
 * Setters check their arguments before taking the one lock that guards the state, and a refused
 * change leaves the bench as it was. ApplyToPath carries a board's new settings over to its stream
 * path, and Changed wakes the threads waiting on the bench. The functions that look at the bench
 * take the same lock and return copies, which stay valid but may soon be out of date.
 */
#include "sim/SimBench.h"

#include "sim/SimBenchState.h"
#include "board/PerfCounter.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

// Setting up and looking at the bench. Every change that touches a stream path first brings
// the paths up to the present, so that words due so far cross under the old conditions.

TSimBench::TSimBench() : State(std::make_unique<TSimBenchState>()) {}

TSimBench::~TSimBench()
{
    // A transfer still pending here would wait on a bench that is gone: release every one and
    // wait until they have left.
    std::unique_lock lock(State->Lock);
    State->ShuttingDown = true;
    for (auto& board : State->Boards)
        State->EndTransfers(board, ERROR_DEVICE_REMOVED, true);
    State->Changed.notify_all();
    // The wait gives up the lock while it sleeps, which lets the released calls leave. State is
    // destroyed only after PendingCalls has reached 0.
    State->Changed.wait(lock, [this] { return State->PendingCalls == 0; });
}

// ---------------------------------------------------------------- setting up the bench

namespace {
// The index is unsigned, so only the upper end needs a test: 31 passes and 32 is refused. Error is
// touched only on refusal.
bool CheckIndex(uint32_t Index, std::string& Error)
{
    if (Index < BenchBoardCount)
        return true;
    Error = "board index " + BenchFormat("%" PRIu32, Index) + " is out of range (0..31)";
    return false;
}

std::string NoBoardAt(uint32_t Index)
{
    return "no board at index " + BenchFormat("%" PRIu32, Index);
}
}  // namespace

bool TSimBench::Plug(uint32_t Index, uint32_t ProductId, bool Reference,
                     std::optional<uint32_t> FifoBytes, std::string& Error)
{
    if (!CheckIndex(Index, Error) || (FifoBytes && !ValidBenchFifoBytes(*FifoBytes, Error)))
        return false;
    std::lock_guard lock(State->Lock);
    auto& s = *State;
    s.Advance();
    // Replacing a board first detaches the old one. The state's own Unplug is used because the
    // lock is already held, and the public one would take it again.
    if (s.Boards[Index].Attached)
        s.Unplug(Index);
    TBoard& board = s.Boards[Index];
    board.Attached = true;
    board.ProductId = ProductId;
    // Filling the whole EEPROM keeps a tag or other bytes of an earlier board from showing up in
    // the new one.
    board.Eeprom.fill(0xFF);
    if (Reference)
        std::copy(std::begin(BenchReferenceTag), std::end(BenchReferenceTag), board.Eeprom.begin());
    // Without a given size, 0x800C gets 131072 bytes and any other product ID 8192.
    board.FifoBytes = FifoBytes ? *FifoBytes : ImpliedFifoBytes(ProductId);
    board.Path.CrossStamp = QueryPerformanceCounter();
    // Comes after the fields above, so that the path is set from the new board's values.
    TSimBenchState::ApplyToPath(board);
    s.Changed.notify_all();
    return true;
}

bool TSimBench::Unplug(uint32_t Index, std::string& Error)
{
    if (!CheckIndex(Index, Error))
        return false;
    std::lock_guard lock(State->Lock);
    // Tested under the lock, since another thread could otherwise detach the board between the
    // test and the change.
    if (!State->Boards[Index].Attached) {
        Error = NoBoardAt(Index);
        return false;
    }
    State->Advance();
    State->Unplug(Index);
    return true;
}

// Only the indices are checked, so a cable may be laid before either board is plugged. The pair is
// kept in the order given, and Cable returns it that way.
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
    // The words are parsed into a local fault, so bad ones leave the board's list untouched. The
    // slot need not hold a board.
    if (!CheckIndex(Index, Error) || !ParseBenchFault(Words, fault, Error))
        return false;
    std::lock_guard lock(State->Lock);
    State->Advance();  // a fifo fault changes the room on the path
    auto& faults = State->Boards[Index].Faults;
    // A single-valued fault replaces the earlier one of its kind; other kinds add up, so setting
    // one twice leaves two entries.
    if (fault.SingleValued())
        std::erase_if(faults, [&](const TBenchFault& f) { return f.Kind == fault.Kind; });
    faults.push_back(std::move(fault));
    TSimBenchState::ApplyToPath(State->Boards[Index]);
    State->Changed.notify_all();
    return true;
}

void TSimBench::ClearFaults()
{
    // One hold of the lock spans all boards, so no other thread sees the faults only partly
    // cleared.
    std::lock_guard lock(State->Lock);
    State->Advance();
    for (auto& board : State->Boards) {
        board.Faults.clear();
        TSimBenchState::ApplyToPath(board);
    }
    State->Changed.notify_all();
}

bool TSimBench::ClearFaults(uint32_t Index, std::string& Error)
{
    if (!CheckIndex(Index, Error))
        return false;
    std::lock_guard lock(State->Lock);
    State->Advance();
    State->Boards[Index].Faults.clear();
    TSimBenchState::ApplyToPath(State->Boards[Index]);
    State->Changed.notify_all();
    return true;
}

bool TSimBench::SetTimeout(double Seconds, std::string& Error)
{
    // NaN is not less than 0, so the sign test alone would let it through.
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
    // The pointer is used only while the lock is held. Change runs under that lock too, so it must
    // work on State directly and not call the bench's public methods.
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
    // Address is compared first so that the subtraction cannot wrap below zero. At address 250, 6
    // bytes fit and 7 are refused. A bad index skips this test, so the error it gets is the one
    // about the index.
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
    // The FIFO size stays as it was; the product ID implies one only at plugging.
    return ChangeAttachedBoard(Index, Error, [&](auto& board) { board.ProductId = ProductId; });
}

bool TSimBench::SetReference(uint32_t Index, bool Reference, std::string& Error)
{
    return ChangeAttachedBoard(Index, Error, [&](auto& board) {
        if (Reference)
            std::copy(std::begin(BenchReferenceTag), std::end(BenchReferenceTag), board.Eeprom.begin());
        else
            std::fill_n(board.Eeprom.begin(), std::size(BenchReferenceTag), uint8_t{0xFF});
    });
}

bool TSimBench::SetFifoBytes(uint32_t Index, uint32_t FifoBytes, std::string& Error)
{
    if (Index < BenchBoardCount && !ValidBenchFifoBytes(FifoBytes, Error))
        return false;
    return ChangeAttachedBoard(Index, Error, [&](auto& board) {
        // Runs inside the change, where the lock is held and the board is known to be attached,
        // and before the new size takes effect.
        State->Advance();
        board.FifoBytes = FifoBytes;
        TSimBenchState::ApplyToPath(board);
        State->Changed.notify_all();
    });
}

// ---------------------------------------------------------------- looking at the bench

void TSimBench::PlugDefaultBoards()
{
    std::string error;  // cannot fail: both indices are valid and the boards differ
    // Each of these three calls takes the lock for itself, so another thread may see the bench
    // between them.
    Plug(0, 0x800F, true, std::nullopt, error);
    Plug(1, 0x800C, false, std::nullopt, error);
    SetCable(0, 1, error);
}

TBenchBoardInfo TSimBench::Board(uint32_t Index) const
{
    TBenchBoardInfo info;
    // An index outside the bench yields the default info, which reads as an empty slot.
    if (Index >= BenchBoardCount)
        return info;
    std::lock_guard lock(State->Lock);
    const TBoard& board = State->Boards[Index];
    info.Attached = board.Attached;
    info.ProductId = board.ProductId;
    // Compared with the EEPROM's present bytes, so a tag written or overwritten through SetEeprom
    // counts as well.
    info.Reference = board.Attached && std::equal(std::begin(BenchReferenceTag),
                                                  std::end(BenchReferenceTag), board.Eeprom.begin());
    // The path's size can differ from the board's own while a fifo fault is set, so both are
    // reported.
    info.FifoBytes = board.Attached ? board.Path.FifoBytes : 0;
    info.OwnFifoBytes = board.Attached ? board.FifoBytes : 0;
    // Faults are listed for an empty slot too, since they can be set without a board.
    for (const auto& fault : board.Faults)
        info.Faults.push_back(fault.Text);
    info.WaitingTransfers = static_cast<uint32_t>(board.Path.Transfers.size());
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

