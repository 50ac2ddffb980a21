#pragma once
#include "plan/PlanState.h"

#include <cstdint>

// The manual FIFO clearing buttons: Reference chooses the station's reference board or its board
// under test; Mode is 1 (clear) or 0 (hard clear). Writes its note to Memo1 before the call;
// nothing for an index >= 32.
void ClearBoardFifo(const TPlanState& Station, bool Reference, uint32_t Mode);
