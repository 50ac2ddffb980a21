#pragma once
// The simulated bench's state behind its lock: the boards, the cable, the time-out and the call
// trace, with what every part of the bench does to them. Private to the bench.
#include "sim/SimBench.h"
#include "sim/SimBenchFaults.h"
#include "sim/StreamPath.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The bench's own copy of the tag that marks a reference board, as the boards carry it: the
// bench models the hardware and keeps its values apart from the program's.
constexpr uint8_t BenchReferenceTag[4] = {0x01, 0xD0, 0x01, 0x61};
constexpr uint32_t EepromBytes = 256;

enum TStreamDir : uint8_t { sdClosed, sdRead, sdWrite };

struct TBoard {
    bool Attached = false;
    uint32_t ProductId = 0;
    std::array<uint8_t, EepromBytes> Eeprom{};
    uint32_t FifoBytes = ImpliedFifoBytes(0);  // as plugged; a fifo fault overrides it
    uint8_t OutMask = 0;
    uint8_t TristateMask = 0;
    uint32_t Data = 0;
    TStreamDir Stream = sdClosed;
    TPathEnd Path;
    // Faults belong to the index, like a fixture on the bench: they outlive an unplug and go
    // on counting, so an unplug-after that has struck does not strike again after a re-plug.
    std::vector<TBenchFault> Faults;
};

struct TSimBenchState {
    mutable std::mutex Lock;
    std::condition_variable Changed;  // any change a pending transfer could wait for
    std::array<TBoard, BenchBoardCount> Boards;
    // Unplugs of each index so far: a late transfer already ended by a close still comes back
    // at once when its board is unplugged.
    std::array<uint64_t, BenchBoardCount> Unplugs{};
    std::optional<std::pair<uint32_t, uint32_t>> CableEnds;
    double TimeoutSeconds = 1.0;
    std::deque<std::string> Trace;
    int PendingCalls = 0;  // transfers inside DIO_StreamFrame, for the destructor
    bool ShuttingDown = false;

    TBoard* AttachedBoard(uint32_t Index);
    // The cabled board of Index, when both ends are attached; -1 otherwise.
    int Peer(uint32_t Index) const;

    // Hands the board's faults and FIFO size to its part of the stream path; called after
    // every change to either.
    static void ApplyToPath(TBoard& Board);
    static uint32_t Combined(const TBoard& Board, TFaultKind Kind);
    static const TBenchFault* Find(const TBoard& Board, TFaultKind Kind);

    // Counts a call of Op on an attached board (a call that finds no board reaches none and
    // is not counted). Gives the status that a fault makes it return: 1617 when unplug-after
    // strikes (the board is then really gone), or the code of the first status fault that
    // fails it; every fault on Op counts the call either way.
    std::optional<uint32_t> CountCall(uint32_t Index, TBenchOp Op);
    // The same for GetDevices and GetDeviceByEEPROMData, which address no board.
    std::optional<uint32_t> CountUnaddressedCall(TBenchOp Op);

    // Brings every stream path up to the present. Every change to a path, its clocks, its
    // cable or its boards calls this first, so that the words due so far cross under the old
    // conditions. True when any word moved.
    bool Advance();
    // The counter value by which Transfer, pending on Index, has what it waits for; NoDue when
    // nothing can move.
    int64_t DueOf(uint32_t Index, const TTransfer& Transfer) const;
    // Ends the pending transfers of a board; hung ones only when EvenHung.
    void EndTransfers(TBoard& Board, uint32_t Status, bool EvenHung);
    // The board leaves the bench: its transfers return 1617, its words are lost; its faults
    // and the cable stay with the index.
    void Unplug(uint32_t Index);

    void AddTrace(std::string Line);
};

// printf-style formatting for the trace and the bench's messages.
std::string BenchFormat(const char* Pattern, ...) __attribute__((format(printf, 1, 2)));
