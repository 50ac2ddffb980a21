#pragma once
// One test run, from the click of a run button to the verdict.
#include "engine/RunControls.h"
#include "engine/Station.h"
#include "plan/TestStatus.h"

#include <cstdint>
#include <optional>

// The state of one call of RunTestSequence, shared with the slow DIO directions and the fast
// test step.
struct TRunContext {
    TRunContext(TStation& Station_, TRunControls& Controls_)
        : Station(Station_), Controls(Controls_)
    {
    }

    TStation& Station;
    TRunControls& Controls;  // the station's controls, read live
    uint8_t Lag = 0;
    bool SingleTest = false;
    TTestStatus RunResult = tsTesting;
    int32_t SectionLine = -1;
    bool SectionFailed = false;
    uint32_t LastStatus = 0;
    // Slow DIO working values of the current direction.
    int32_t MismatchCount = 0;
    uint32_t HighBits = 0;
    uint32_t LowBits = 0;
    uint32_t AbcDriverWord = 0;
    uint32_t DDriverWord = 0;
    uint32_t Step = 0;  // the step being compared
    bool HasFirstMismatch = false;  // the direction's first mismatch, for the run's report
    uint32_t FirstStep = 0;
    uint32_t FirstExpected = 0;
    uint32_t FirstReceived = 0;
    // Fast DIO working values of the current test.
    int32_t TestLine = -1;
    bool TestFailed = false;
    bool WarnPending = false;
    double ReadClockHz = 0.0;
    double WriteClockHz = 0.0;
    int64_t StartCount = 0;
    int64_t ElapsedCount = 0;
    int64_t TimeoutCount = 0;
    int32_t DoneMask = 0;
};

// True from the start of a run until its verdict: a second click must not start another run.
inline bool RunInProgress(const TStation& Station) { return Station.Run.Active; }

// The one result-log line of a click refused because its plan would test nothing (records
// are kept, no test is listed that this board under test can stream, and no check ticked).
inline constexpr const char* NothingToTestLine =
    "Nothing to test: list at least one test in \"execute order\" or tick a check.";

// TestButtonClick's work, on the station and its controls; SingleTest when the sender is
// RunSingleTest.
void RunTestButton(TStation& Station, TRunControls& Controls, bool SingleTest);
TTestStatus RunTestSequence(TStation& Station, TRunControls& Controls, uint8_t Lag,
                            bool SingleTest);
void AbortRun(TRunContext& Context);
void ReportDisconnection(TRunContext& Context);
