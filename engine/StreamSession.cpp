#include "engine/StreamSession.h"

#include "board/BoardOps.h"
#include "board/Vornex.h"
#include "engine/RunControls.h"
#include "engine/Worker.h"
#include "logcore/Logs.h"

#include <array>
#include <atomic>
#include <chrono>
#include <string>

namespace {
constexpr uint32_t BoardCount = 32;

// Per device index, in one atomic word so that the gate's look at the generation and its count
// of a call going in are a single step: the generation in the high half, the workers' calls
// inside the library in the low half. A retired generation therefore lets no new call in, and
// every call that got in before is still counted until it returns.
std::array<std::atomic<uint64_t>, BoardCount> StreamState{};

constexpr uint64_t OneGeneration = uint64_t{1} << 32;
constexpr uint64_t InsideMask = OneGeneration - 1;

uint32_t GenerationOf(uint64_t State) { return static_cast<uint32_t>(State >> 32); }

// Counts the call in when the ticket is current; false when it is stale (or names no board).
bool Enter(const TStreamTicket& Ticket)
{
    if (Ticket.Device >= BoardCount)
        return false;
    std::atomic<uint64_t>& state = StreamState[Ticket.Device];
    uint64_t now = state.load(std::memory_order_acquire);
    do {
        if (GenerationOf(now) != Ticket.Generation)
            return false;
    } while (!state.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel));
    return true;
}

void Leave(uint32_t Device) { StreamState[Device].fetch_sub(1, std::memory_order_acq_rel); }

// How long a run waits for a transfer that an earlier run gave up on. That run's lock-up closed
// every index, which ends a pending transfer at once on a library that honours closes; a
// transfer still inside after that returns with the library's own transfer time-out (1 s on
// the bench, a few seconds on common USB stacks). Five seconds covers a late but returning
// transfer; one still inside after that is hung and returns only when its board is unplugged,
// so a longer wait would only keep the operator from being told so.
constexpr std::chrono::milliseconds EarlierTransferBound{5000};
}  // namespace

TStreamTicket StreamTicket(uint32_t Device)
{
    if (Device >= BoardCount)
        return {Device, 0};
    return {Device, GenerationOf(StreamState[Device].load(std::memory_order_acquire))};
}

void RetireStreams(uint32_t Device)
{
    if (Device < BoardCount)
        StreamState[Device].fetch_add(OneGeneration, std::memory_order_acq_rel);
}

int32_t TransfersInside(uint32_t Device)
{
    if (Device >= BoardCount)
        return 0;
    return static_cast<int32_t>(StreamState[Device].load(std::memory_order_acquire) & InsideMask);
}

bool GatedStreamFrame(const TStreamTicket& Ticket, uint32_t WordCount, uint16_t* pData,
                      uint32_t* pBytesTransferred, uint32_t& Status)
{
    if (!Enter(Ticket))
        return false;
    Status = DIO_StreamFrame(Ticket.Device, WordCount, pData, pBytesTransferred);
    Leave(Ticket.Device);
    return true;
}

bool GatedStreamClose(const TStreamTicket& Ticket)
{
    if (!Enter(Ticket))
        return false;
    DIO_StreamClose(Ticket.Device);
    Leave(Ticket.Device);
    return true;
}

TStreamSession::TStreamSession(const TBoardState& BoardState_, uint32_t Reference,
                               uint32_t UnderTest)
    : BoardState(BoardState_), Boards{Reference, UnderTest}
{
    for (const uint32_t board : Boards)
        RetireStreams(board);
}

bool TStreamSession::AwaitEarlierTransfers(TRunControls& Controls)
{
    const auto busyBoards = [this] {
        std::string names;
        for (const uint32_t board : Boards) {
            if (TransfersInside(board) == 0)
                continue;
            names += names.empty() ? "" : " and ";
            names += BoardState.BoardName(board);
        }
        return names;
    };
    const std::string busy = busyBoards();
    if (busy.empty())
        return true;
    AddResultLine("Waiting for a transfer of an earlier run to return on " + busy + "...");
    Controls.StopDetectionTimer();
    if (AwaitProcessingEvents([&] { return busyBoards().empty(); }, EarlierTransferBound)) {
        ClearResultLog();  // the run goes on as usual, its log from the top
        return true;
    }
    Controls.StartDetectionTimer();
    AddResultLine("Run refused: a transfer of an earlier run still holds " + busy +
                  " after " + std::to_string(EarlierTransferBound.count() / 1000) +
                  " seconds. Unplug the board and plug it in again.");
    return false;
}
