#pragma once
#include <cstdint>

// The manual FIFO clearing buttons: Reference chooses RefIndex or UutIndex; Mode is 1 (clear)
// or 0 (hard clear). Writes its note to Memo1 before the call; nothing for an index >= 32.
void ClearBoardFifo(bool Reference, uint32_t Mode);
