#pragma once
// Checked board operations: each calls one device library operation and, when it fails, writes
// exactly one "Error ..." line to the result log, notes a disconnection on status 1617, and
// returns true. Window thread only.
#include "board/Vornex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The data word of every port configuration: all lines driven high.
constexpr uint32_t AllOnes = 0xFFFFFFFFu;

// The station's boards as every layer above sees them: which index holds the reference board,
// and which boards went away during the run. Owned by the station and shared with the run's
// workers, which may outlive it (a worker given up after a lock-up); so every field is atomic.
class TBoardState {
public:
    // Written by the detection poll on the window thread; read by workers through BoardName,
    // possibly while a later poll writes it.
    std::atomic<uint32_t> RefIndex{NoDevice};
    // Set by NoteDisconnect, from the window thread or a stream worker whose transfer found its
    // board gone; cleared by ClearDisconnections, which the run driver calls at the start of
    // each run. Read by the window thread. Both start false.
    std::atomic<bool> RefDisconnected{false};
    std::atomic<bool> UutDisconnected{false};

    // "REFERENCE board" for RefIndex, "board under test" for any other index. Any thread.
    const char* BoardName(uint32_t Index) const;
    // Any thread.
    void NoteDisconnect(uint32_t Index);
    void ClearDisconnections();
};
using TBoardStatePtr = std::shared_ptr<TBoardState>;

bool ConfigureDio(TBoardState& Boards, uint32_t Index, uint8_t OutMask, uint32_t Data,
                  uint8_t TristateMask);
bool WriteDio(TBoardState& Boards, uint32_t Index, uint32_t Data);
bool ReadDio(TBoardState& Boards, uint32_t Index, uint32_t& Data);
bool OpenStream(TBoardState& Boards, uint32_t Index, bool Read);

// The stream FIFO bytes that the board's product ID implies; FifoSizeUnknown when the query
// fails, a size that no product ID implies. Pid, when given, gets the product ID read.
constexpr int32_t FifoSizeUnknown = 0;
int32_t FifoSizeFromPid(uint32_t Index, uint32_t* Pid = nullptr);
