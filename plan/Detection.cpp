#include "plan/Detection.h"

#include "board/Vornex.h"
#include "plan/TestPlan.h"

#include <string>

namespace {
constexpr uint32_t TooManyFound = 0xFFFFFFFDu;  // "-3", only during a tick
constexpr uint32_t FirstFamilyPid = 0x800C;
constexpr uint32_t LastFamilyPid = 0x800F;

bool InFamily(uint32_t Pid) { return Pid >= FirstFamilyPid && Pid <= LastFamilyPid; }

// The tagged board is the reference board whatever its product ID, so the tick asks nothing more
// of it. The tag search's answer is taken only for an index the library reported present: any
// other answer would have a run go ahead on an index that holds no board, and be recorded so.
uint32_t ReferenceFrom(uint32_t Found, uint32_t Mask)
{
    if (Found >= 32 || (Mask & (1u << Found)) == 0)
        return NoDevice;
    return Found;
}

// TooManyText is null for the reference board, which is never "too many".
std::string FoundText(uint32_t Index, const char* NoneText, const char* TooManyText)
{
    if (Index == NoDevice)
        return NoneText;
    if (Index == TooManyFound && TooManyText)
        return TooManyText;
    return "FOUND @ " + std::to_string(Index);
}
}  // namespace

void RunDetectionPoll(TPlanState& Station, TDetectionControls& Controls)
{
    // A tick queued before a run stopped the timer can still arrive while the run processes
    // events; it must do nothing.
    if (!Controls.DetectionTimerActive())
        return;

    for (uint32_t i = 0; i < 32; ++i)
        VORNEX_CloseDevice(i);
    const uint32_t mask = GetDevices();
    uint8_t tag[4] = {RefEepromTag[0], RefEepromTag[1], RefEepromTag[2], RefEepromTag[3]};
    const uint32_t ref = ReferenceFrom(GetDeviceByEEPROMData(0, 4, tag), mask);
    Station.Boards->RefIndex.store(ref);

    Station.UutIndex = NoDevice;
    for (uint32_t i = 0; i < 32; ++i) {
        if (i == ref || (mask & (1u << i)) == 0)
            continue;
        uint32_t pid = 0;
        if (QueryDeviceInfo(i, &pid, nullptr, nullptr, nullptr, nullptr) != 0)
            continue;
        if (!InFamily(pid))
            continue;
        if (Station.UutIndex == NoDevice) {
            Station.UutCanRead = pid != 0x800E;
            Station.UutCanWrite = pid != 0x800D;
            Station.UutProductId = pid;
            Station.UutIndex = i;
        } else {
            Station.UutIndex = TooManyFound;
        }
    }

    Controls.ShowReferenceDetection(FoundText(ref, "(not found)", nullptr));
    Controls.ShowUutDetection(FoundText(Station.UutIndex, "(none found)", "(too many found)"));
    if (Station.UutIndex == TooManyFound)
        Station.UutIndex = NoDevice;

    Controls.EnableRunAll(ref != NoDevice && Station.UutIndex != NoDevice);

    const uint8_t state =
        static_cast<uint8_t>((ref != NoDevice ? 1 : 0) + (Station.UutIndex != NoDevice ? 2 : 0));
    if (state != Station.LastDetectState) {
        Station.LastDetectState = state;
        Controls.SetStatus(tsIdle);
    }
    if (!Station.TestPlanLogged)
        LogTestPlan(Station);
}
