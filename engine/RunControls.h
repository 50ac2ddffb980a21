#pragma once
// What a run reads and drives of the station while it lasts. Read live, never copied at the
// click: the run reads the track bar again before each test and the run order when the fast
// section begins, and the window keeps reacting while the run waits for its workers.
#include "plan/Detection.h"

#include <cstdint>
#include <string>
#include <vector>

// The plan a station's settings lock: the run takes its order, ticks and clock from here,
// whatever the controls say, and runs nothing but all listed steps.
struct TLockedPlan {
    std::vector<std::string> RunOrder;  // "Test 2", "Test 0"
    bool DioConfig = false;
    bool SlowDio = false;
    bool FifoSize = false;
    uint32_t Rate = 1;  // 1..40
};

class TRunControls : public TDetectionControls {
public:
    virtual bool DioConfigChecked() const = 0;  // CheckDioConfig
    virtual bool SlowDioChecked() const = 0;    // CheckSlowDio
    virtual bool FifoSizeChecked() const = 0;   // CheckFifoSize
    // The items of RunList, top to bottom, as they stand ("Test 2", ...).
    virtual std::vector<std::string> RunOrder() const = 0;
    virtual int32_t TestNumberValue() const = 0;   // TestNumber, 0..3
    virtual uint32_t TrackBarPosition() const = 0;  // TrackBar1, 1..40
    // The detection timer CheckTime: stopped for the length of a run.
    virtual void StopDetectionTimer() = 0;
    virtual void StartDetectionTimer() = 0;
};
