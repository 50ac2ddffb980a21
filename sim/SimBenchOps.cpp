// The twelve operations of the device library on the simulated bench. Eight of them address
// one board and share one skeleton (Operate); the two enumerations address none, and a stream
// transfer waits for the path.
#include "sim/SimBench.h"

#include "sim/SimBenchState.h"
#include "board/PerfCounter.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>

#include <sys/prctl.h>

namespace {
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;  // a null pointer or a clock that is no rate
// A waiting transfer looks again at least this often, so that a change of counter speed, of
// which the bench hears nothing, moves its wake-up time soon enough.
constexpr auto LongestWait = std::chrono::milliseconds(50);
// The last stretch before a transfer's due time is spent spinning, outside the lock: a thread
// that sleeps to the very end wakes late by however long the scheduler takes to run it again,
// which on a busy machine is tens of microseconds per transfer.
constexpr auto FinalSpin = std::chrono::microseconds(30);

// Hz as whole numbers for the trace.
std::string Hertz(const double* Clock)
{
    if (!Clock)
        return "0";
    if (!std::isfinite(*Clock) || std::fabs(*Clock) > 9e18)
        return BenchFormat("%g", *Clock);
    return BenchFormat("%lld", static_cast<long long>(std::llround(*Clock)));
}

// The time-out as a span of the real clock; beyond 30 years it makes no difference.
TRealClock::duration TimeoutSpan(double Seconds)
{
    return std::chrono::ceil<TRealClock::duration>(
        std::chrono::duration<double>(std::min(Seconds, 1e9)));
}

// The lines a board drives: port p drives its 8 lines when bit p of the output mask is set and
// bit p of the tristate mask is clear.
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

// Linux wakes a sleeping thread up to its timer slack (50 us by default) late, which would
// make every paced transfer that much longer than its words take on the wire. While a transfer
// waits for its due time, the calling thread's slack is 1 ns; it gets its own back afterwards.
class TFineTimerSlack {
public:
    TFineTimerSlack() = default;
    ~TFineTimerSlack()
    {
        if (Saved > 0)
            ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(Saved), 0, 0, 0);
    }
    TFineTimerSlack(const TFineTimerSlack&) = delete;
    TFineTimerSlack& operator=(const TFineTimerSlack&) = delete;

    void Engage()
    {
        if (Saved != 0)
            return;
        Saved = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        if (Saved > 1)
            ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        else
            Saved = -1;  // already fine, or unknown: leave it alone
    }

private:
    long Saved = 0;
};

// The skeleton of an operation on one board, under the bench's lock: a call on an index
// without a board returns 1617; otherwise the call is counted, a fault may give its status,
// and only a call that got through runs Body, which gives the final status. Trace makes the
// call's line from that status.
template <typename TBody, typename TTrace>
uint32_t Operate(TSimBenchState& S, uint32_t Index, TBenchOp Op, TBody Body, TTrace Trace)
{
    std::lock_guard lock(S.Lock);
    uint32_t status = ERROR_DEVICE_REMOVED;
    if (TBoard* board = S.AttachedBoard(Index)) {
        const auto fault = S.CountCall(Index, Op);
        status = fault ? *fault : Body(*board);
    }
    S.AddTrace(Trace(status));
    return status;
}

std::string StatusTrace(const char* Name, uint32_t Index, uint32_t Status)
{
    return BenchFormat("call| %s %" PRIu32 " -> %" PRIu32, Name, Index, Status);
}
}  // namespace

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
    s.AddTrace(BenchFormat("call| GetDevices -> %" PRIX32, result));
    return result;
}

uint32_t TSimBench::QueryDeviceInfo(uint32_t DeviceIndex, uint32_t* pPID, void* /*pNameSize*/,
                                    void* /*pName*/, void* /*pDIOBytes*/, void* /*pCounters*/)
{
    uint32_t pid = 0;
    return Operate(
        *State, DeviceIndex, opQueryDeviceInfo,
        [&](TBoard& Board) {
            pid = Board.ProductId;
            if (pPID)
                *pPID = pid;
            return ERROR_SUCCESS;
        },
        [&](uint32_t Status) {
            return StatusTrace("QueryDeviceInfo", DeviceIndex, Status) +
                   (Status == ERROR_SUCCESS ? BenchFormat(" pid=%" PRIX32, pid) : std::string());
        });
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
            bytes += BenchFormat("%02X", pData[i]);
    s.AddTrace(BenchFormat("call| GetDeviceByEEPROMData %" PRIu32 " %" PRIu32, StartAddress,
                           DataSize) +
               (bytes.empty() ? "" : " " + bytes) +
               BenchFormat(" -> %" PRId32, static_cast<int32_t>(result)));
    return result;
}

uint32_t TSimBench::VORNEX_CloseDevice(uint32_t DeviceIndex)
{
    return CloseStream(DeviceIndex, opCloseDevice, "VORNEX_CloseDevice");
}

uint32_t TSimBench::VORNEX_ClearFIFO(uint32_t DeviceIndex, uint32_t Mode)
{
    auto& s = *State;
    return Operate(
        s, DeviceIndex, opClearFIFO,
        [&](TBoard& Board) {
            s.Advance();
            Board.Path.WriterSide.Clear();
            Board.Path.ReaderFifo.Clear();
            if (Mode == 0)  // the hard clear also aborts the transfer in progress
                s.EndTransfers(Board, ERROR_OPERATION_ABORTED, false);
            s.Changed.notify_all();
            return ERROR_SUCCESS;
        },
        [&](uint32_t Status) {
            return BenchFormat("call| VORNEX_ClearFIFO %" PRIu32 " %" PRIu32 " -> %" PRIu32,
                               DeviceIndex, Mode, Status);
        });
}

uint32_t TSimBench::DIO_ConfigureEx(uint32_t DeviceIndex, uint8_t* pOutMask, uint32_t* pData,
                                    uint8_t* pTristateMask)
{
    return Operate(
        *State, DeviceIndex, opConfigureEx,
        [&](TBoard& Board) {
            if (!pOutMask || !pData || !pTristateMask)
                return ERROR_INVALID_PARAMETER;
            Board.OutMask = *pOutMask;
            Board.Data = *pData;
            Board.TristateMask = *pTristateMask;
            return ERROR_SUCCESS;
        },
        [&](uint32_t Status) {
            return BenchFormat("call| DIO_ConfigureEx %" PRIu32 " out=%X data=%08" PRIX32
                               " tristate=%X -> %" PRIu32,
                               DeviceIndex, pOutMask ? *pOutMask : 0u, pData ? *pData : 0u,
                               pTristateMask ? *pTristateMask : 0u, Status);
        });
}

uint32_t TSimBench::DIO_WriteAll(uint32_t DeviceIndex, uint32_t* pData)
{
    return Operate(
        *State, DeviceIndex, opWriteAll,
        [&](TBoard& Board) {
            if (!pData)
                return ERROR_INVALID_PARAMETER;
            Board.Data = *pData;
            return ERROR_SUCCESS;
        },
        [&](uint32_t Status) {
            return BenchFormat("call| DIO_WriteAll %" PRIu32 " data=%08" PRIX32 " -> %" PRIu32,
                               DeviceIndex, pData ? *pData : 0u, Status);
        });
}

uint32_t TSimBench::DIO_ReadAll(uint32_t DeviceIndex, uint32_t* pData)
{
    auto& s = *State;
    uint32_t levels = 0;
    return Operate(
        s, DeviceIndex, opReadAll,
        [&](TBoard& Board) {
            if (!pData)
                return ERROR_INVALID_PARAMETER;
            // Own drive first, pull-ups on undriven lines; then the lines whose wire is whole
            // at both ends see the other board's drive too, and a line driven both ways to
            // different values reads 0, which is what AND of the two gives.
            const uint32_t own = DrivenLines(Board);
            levels = (Board.Data & own) | ~own;
            const int peer = s.Peer(DeviceIndex);
            if (peer >= 0) {
                const TBoard& other = s.Boards[peer];
                const uint32_t joined = ~(TSimBenchState::Combined(Board, fkOpen) |
                                          TSimBenchState::Combined(other, fkOpen));
                const uint32_t theirs = DrivenLines(other) & joined;
                levels &= (other.Data & theirs) | ~theirs;
            }
            levels |= TSimBenchState::Combined(Board, fkStuckHigh);
            levels &= ~TSimBenchState::Combined(Board, fkStuckLow);
            *pData = levels;
            return ERROR_SUCCESS;
        },
        [&](uint32_t Status) {
            return StatusTrace("DIO_ReadAll", DeviceIndex, Status) +
                   (Status == ERROR_SUCCESS ? BenchFormat(" data=%08" PRIX32, levels)
                                            : std::string());
        });
}

uint32_t TSimBench::DIO_StreamOpen(uint32_t DeviceIndex, uint32_t Direction)
{
    // All ones asks for reading and 0 for writing; any other non-zero value reads too.
    const bool read = Direction != 0;
    auto& s = *State;
    return Operate(
        s, DeviceIndex, opStreamOpen,
        [&](TBoard& Board) {
            s.Advance();
            // Opening again replaces the stream, so whatever was pending on it is aborted.
            s.EndTransfers(Board, ERROR_OPERATION_ABORTED, false);
            if (read) {
                Board.Stream = sdRead;
                Board.Path.ReceivedSinceOpen = 0;
            } else {
                // A new outgoing stream starts clean: nothing of an old one may reach the reader.
                Board.Stream = sdWrite;
                Board.Path.WriterSide.Clear();
                Board.Path.CrossCarry = 0;
                const int peer = s.Peer(DeviceIndex);
                if (peer >= 0)
                    s.Boards[peer].Path.ReaderFifo.Clear();
            }
            s.Changed.notify_all();
            return ERROR_SUCCESS;
        },
        [&](uint32_t Status) {
            return BenchFormat("call| DIO_StreamOpen %" PRIu32 " %s -> %" PRIu32, DeviceIndex,
                               read ? "read" : "write", Status);
        });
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
    auto& s = *State;
    return Operate(
        s, DeviceIndex, Op,
        [&](TBoard& Board) {
            s.Advance();
            s.EndTransfers(Board, ERROR_OPERATION_ABORTED, false);
            Board.Stream = sdClosed;
            s.Changed.notify_all();
            return ERROR_SUCCESS;
        },
        [&](uint32_t Status) { return StatusTrace(TraceName, DeviceIndex, Status); });
}

// A transfer reports its bytes on every return; over-report adds to them once the transfer
// has reached its board (not on the refusals at the start: no board, status fault, not open).
uint32_t TSimBench::DIO_StreamFrame(uint32_t DeviceIndex, uint32_t WordCount, uint16_t* pData,
                                    uint32_t* pBytesTransferred)
{
    TFineTimerSlack slack;  // declared first: restored after the lock is given back
    std::unique_lock lock(State->Lock);
    auto& s = *State;
    const auto finish = [&](uint32_t Status, uint32_t Bytes) {
        if (pBytesTransferred)
            *pBytesTransferred = Bytes;
        s.AddTrace(BenchFormat("call| DIO_StreamFrame %" PRIu32 " words=%" PRIu32 " -> %" PRIu32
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
    transfer.Hung = TSimBenchState::Find(*board, fkHang) != nullptr;
    transfer.Data = pData;
    transfer.Want = WordCount;
    if (const auto* cap = TSimBenchState::Find(*board, fkShortTransfer))
        transfer.Want = std::min(WordCount, cap->Bytes / 2);
    const auto* overReport = TSimBenchState::Find(*board, fkOverReport);
    const uint32_t extraBytes = overReport ? overReport->Bytes : 0;
    const auto* slow = TSimBenchState::Find(*board, fkSlow);
    const int64_t start = QueryPerformanceCounter();
    transfer.SlowUntil =
        slow ? start + static_cast<int64_t>(std::ceil(
                           slow->Seconds * static_cast<double>(QueryPerformanceFrequency())))
             : start;
    // A late transfer comes back no sooner than its time, however it ends, unless unplugged.
    const auto* late = TSimBenchState::Find(*board, fkLate);
    transfer.LateUntil =
        late ? start + static_cast<int64_t>(std::ceil(
                           late->Seconds * static_cast<double>(QueryPerformanceFrequency())))
             : start;
    transfer.SlowUntil = std::max(transfer.SlowUntil, transfer.LateUntil);
    transfer.Unplugs = s.Unplugs[DeviceIndex];
    transfer.LastMove = TRealClock::now();

    // Words due so far cross under the old conditions before this transfer joins the path.
    s.Advance();
    board->Path.Transfers.push_back(&transfer);
    ++s.PendingCalls;
    uint32_t status = ERROR_SUCCESS;
    for (;;) {
        const int64_t lateLeft = transfer.LateUntil - QueryPerformanceCounter();
        if (transfer.Ended && !transfer.EndNow && s.Unplugs[DeviceIndex] != transfer.Unplugs) {
            status = ERROR_DEVICE_REMOVED;  // unplugged after a close had ended it
            break;
        }
        if (transfer.Ended && (transfer.EndNow || lateLeft <= 0)) {
            // Taken off its board's list by whoever ended it.
            status = transfer.EndStatus;
            break;
        }
        auto wakeAt = TRealClock::now() + LongestWait;
        if (transfer.Ended) {
            // Ended, but a late transfer is handed back only when its time has come.
            const double seconds =
                std::min(CounterTicksToRealSeconds(lateLeft),
                         std::chrono::duration<double>(LongestWait).count());
            wakeAt = TRealClock::now() + std::chrono::ceil<std::chrono::nanoseconds>(
                                             std::chrono::duration<double>(seconds));
            s.Changed.wait_until(lock, wakeAt);
            continue;
        }
        std::optional<TRealClock::time_point> dueAt;  // in real time, when words are due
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
                     realNow - transfer.LastMove >= TimeoutSpan(timeout) &&
                     counterNow >= transfer.LateUntil)
                result = ERROR_SEM_TIMEOUT;
            if (result) {
                std::erase(board->Path.Transfers, &transfer);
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
                dueAt = wakeAt;
            }
            if (!allMoved && timeout > 0)
                wakeAt = std::min(wakeAt, transfer.LastMove + TimeoutSpan(timeout));
            if (dueAt && wakeAt == *dueAt) {
                if (*dueAt - realNow <= FinalSpin) {
                    // Every other call goes on meanwhile; the next pass looks at what they did.
                    lock.unlock();
                    while (TRealClock::now() < *dueAt) {
                    }
                    lock.lock();
                    continue;
                }
                wakeAt -= FinalSpin;
            }
        }
        slack.Engage();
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
    auto& s = *State;
    return Operate(
        s, DeviceIndex, opStreamSetClocks,
        [&](TBoard& Board) {
            const auto isRate = [](const double* Hz) {
                return Hz && std::isfinite(*Hz) && *Hz >= 0;
            };
            if (!isRate(pReadClockHz) || !isRate(pWriteClockHz))
                return ERROR_INVALID_PARAMETER;
            s.Advance();
            Board.Path.ReadClockHz = *pReadClockHz;
            Board.Path.WriteClockHz = *pWriteClockHz;
            s.Changed.notify_all();
            return ERROR_SUCCESS;
        },
        [&](uint32_t Status) {
            return BenchFormat("call| DIO_StreamSetClocks %" PRIu32 " read=", DeviceIndex) +
                   Hertz(pReadClockHz) + " write=" + Hertz(pWriteClockHz) +
                   BenchFormat(" -> %" PRIu32, Status);
        });
}
