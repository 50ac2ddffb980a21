#pragma once
// Checked board operations: each calls one device library operation and, when it fails, writes
// exactly one "Error ..." line to the result log, notes a disconnection on status 1617, and
// returns true. Window thread only, except BoardName.
#include <atomic>
#include <cstdint>
#include <string>

// The data word of every port configuration: all lines driven high.
constexpr uint32_t AllOnes = 0xFFFFFFFFu;

// Set by NoteDisconnect, from the window thread or a stream worker whose transfer found its
// board gone; cleared by ClearDisconnections, which the run driver calls at the start of each
// run. Read by the window thread. Both start false.
extern std::atomic<bool> RefDisconnected;
// The reference board's index, written by the detection poll; NoDevice while none is found.
// Also read by workers (through BoardName), possibly while a later poll writes it.
extern std::atomic<uint32_t> RefIndex;
extern std::atomic<bool> UutDisconnected;
void ClearDisconnections();

// "REFERENCE board" for RefIndex, "board under test" for any other index. Any thread.
const char* BoardName(uint32_t Index);
// Any thread.
void NoteDisconnect(uint32_t Index);

bool ConfigureDio(uint32_t Index, uint8_t OutMask, uint32_t Data, uint8_t TristateMask);
bool WriteDio(uint32_t Index, uint32_t Data);
bool ReadDio(uint32_t Index, uint32_t& Data);
bool OpenStream(uint32_t Index, bool Read);

// The stream FIFO bytes that the board's product ID implies; FifoSizeUnknown when the query
// fails, a size that no product ID implies. Pid, when given, gets the product ID read.
constexpr int32_t FifoSizeUnknown = 0;
int32_t FifoSizeFromPid(uint32_t Index, uint32_t* Pid = nullptr);
