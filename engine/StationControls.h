#pragma once
// The run's controls without a window: plain values that the caller sets, and a status
// indicator and detection display that record what the run and the poll showed. It serves the
// engine's tests and a station that runs without a window.
#include "engine/RunControls.h"

class TStationControls final : public TRunControls {
public:
    // The settings, as the window's controls start.
    bool DioConfig = false;
    bool SlowDio = false;
    bool FifoSize = false;
    std::vector<std::string> RunList;
    int32_t TestNumber = 0;
    uint32_t Rate = 1;

    // What the run and the poll showed.
    bool TimerActive = true;
    bool RunAllEnabled = false;
    std::string ReferenceDetection;
    std::string UutDetection;
    TTestStatus Shown = tsIdle;
    int StatusChanges = 0;  // how often the indicator changed

    bool DioConfigChecked() const override { return DioConfig; }
    bool SlowDioChecked() const override { return SlowDio; }
    bool FifoSizeChecked() const override { return FifoSize; }
    std::vector<std::string> RunOrder() const override { return RunList; }
    int32_t TestNumberValue() const override { return TestNumber; }
    uint32_t TrackBarPosition() const override { return Rate; }
    void StopDetectionTimer() override { TimerActive = false; }
    void StartDetectionTimer() override { TimerActive = true; }

    bool DetectionTimerActive() const override { return TimerActive; }
    void ShowReferenceDetection(std::string_view Text) override { ReferenceDetection = Text; }
    void ShowUutDetection(std::string_view Text) override { UutDetection = Text; }
    void EnableRunAll(bool Enabled) override { RunAllEnabled = Enabled; }
    void SetStatus(TTestStatus Status) override
    {
        if (Status == Shown)
            return;
        Shown = Status;
        ++StatusChanges;
    }
    TTestStatus Status() const override { return Shown; }
};
