#pragma once
// The detection poll: which boards are attached, run ten times a second on the window thread.
#include "plan/PlanState.h"
#include "plan/TestStatus.h"

#include <cstdint>
#include <string_view>

constexpr uint8_t RefEepromTag[4] = {0x01, 0xD0, 0x01, 0x61};

// What the poll reads and shows of the station: the detection timer, the two detection labels,
// the "Run all steps in listed sequence" button and the status indicator. The window
// implements it over its controls; a station without a window implements it over plain values.
class TDetectionControls {
public:
    virtual ~TDetectionControls() = default;
    virtual bool DetectionTimerActive() const = 0;
    virtual void ShowReferenceDetection(std::string_view Text) = 0;  // DetRefLabel
    virtual void ShowUutDetection(std::string_view Text) = 0;        // DetTestLabel
    virtual void EnableRunAll(bool Enabled) = 0;                     // TestNewButton
    // The status indicator; a status already shown is left as it is.
    virtual void SetStatus(TTestStatus Status) = 0;
    virtual TTestStatus Status() const = 0;
};

// One tick of the poll (CheckTimeTimer's work): its findings go into Station.
void RunDetectionPoll(TPlanState& Station, TDetectionControls& Controls);
