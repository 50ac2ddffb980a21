#include "plan/FifoClear.h"

#include "board/Vornex.h"
#include "logcore/Logs.h"

#include <string>

void ClearBoardFifo(const TPlanState& Station, bool Reference, uint32_t Mode)
{
    const uint32_t index = Reference ? Station.RefIndex() : Station.UutIndex;
    if (index >= 32)
        return;  // no board (all ones), or not a device index at all
    std::string note = Reference ? "Clearing Reference Board (" : "Clearing Board Under Test (";
    note += std::to_string(index);
    note += Mode == 1 ? ") FIFO" : ") FIFO HARD";
    AddDetailText(note);
    VORNEX_ClearFIFO(index, Mode);
}
