#pragma once
// The simulated bench's fault catalogue: the kinds of fault a board can be given, how a
// "fault INDEX KIND ARGS..." line is read, and the twelve operation names that faults count.
// Private to the bench.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// The twelve operations of the device library, for faults that count calls.
enum TBenchOp : uint8_t {
    opGetDevices,
    opQueryDeviceInfo,
    opGetDeviceByEEPROMData,
    opCloseDevice,
    opClearFIFO,
    opConfigureEx,
    opWriteAll,
    opReadAll,
    opStreamOpen,
    opStreamClose,
    opStreamFrame,
    opStreamSetClocks,
};

enum TFaultKind : uint8_t {
    fkStatus,           // status OP CODE [times N] [after K]
    fkUnplugAfter,      // unplug-after OP K
    fkStuckHigh,        // stuck-high MASK
    fkStuckLow,         // stuck-low MASK
    fkOpen,             // open MASK
    fkStreamXor,        // stream-xor POS MASK
    fkStreamStuckHigh,  // stream-stuck-high MASK
    fkStreamStuckLow,   // stream-stuck-low MASK
    fkHang,             // hang
    fkShortTransfer,    // short-transfer BYTES
    fkOverReport,       // over-report BYTES
    fkSlow,             // slow SECONDS
    fkFifo,             // fifo BYTES
    fkLate,             // late SECONDS
};

constexpr uint64_t EveryCall = std::numeric_limits<uint64_t>::max();
constexpr uint32_t MaxBenchFifoBytes = 16u << 20;  // keeps a typo from eating the memory

// One fault as set on a board, with its call counter.
struct TBenchFault {
    TFaultKind Kind = fkHang;
    std::string Text;            // KIND ARGS as written, joined by single blanks
    TBenchOp Op = opGetDevices;  // status, unplug-after
    uint32_t Code = 0;           // status
    uint64_t Times = EveryCall;  // status: calls that fail after the first After
    uint64_t After = 0;          // status: calls that succeed first; unplug-after: K
    uint32_t Mask = 0;           // stuck-high/low and open (32 lines); stream masks (16 bits)
    uint64_t Position = 0;       // stream-xor: word received since the read open, from 0
    uint32_t Bytes = 0;          // short-transfer, over-report, fifo
    double Seconds = 0;          // slow and late, in counter seconds
    uint64_t Calls = 0;          // calls of Op on the board since the fault was set

    // Kinds that hold one value per board: a new one replaces the old one.
    bool SingleValued() const
    {
        return Kind == fkHang || Kind == fkShortTransfer || Kind == fkOverReport ||
               Kind == fkSlow || Kind == fkFifo || Kind == fkLate;
    }
};

// Reads KIND ARGS...; false with a reason in Error when the words are not a fault.
bool ParseBenchFault(const std::vector<std::string>& Words, TBenchFault& Fault,
                     std::string& Error);

// The FIFO sizes a board may have; Error says why not.
bool ValidBenchFifoBytes(uint64_t Bytes, std::string& Error);
