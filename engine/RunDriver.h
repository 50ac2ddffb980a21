#pragma once
// One test run, from the click of a run button to the verdict.
#include "app/TestStatus.h"
#include "engine/WordBuffer.h"

#include <cstdint>

class QObject;
class TWriteThread;
class TReadThread;

// The state of one call of RunTestSequence, shared with the slow DIO directions and the fast
// test step.
struct TRunContext {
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
    // Fast DIO working values of the current test.
    int32_t TestLine = -1;
    bool TestFailed = false;
    bool WarnPending = false;
    TWriteThread* WriterThread = nullptr;
    TReadThread* ReaderThread = nullptr;
    double ReadClockHz = 0.0;
    double WriteClockHz = 0.0;
    int64_t StartCount = 0;
    int64_t ElapsedCount = 0;
    int64_t TimeoutCount = 0;
    int32_t DoneMask = 0;
};

// Allocated zero-filled by each run that passed the presence check, released at its end.
// Window thread; workers hold their own shares.
extern TWordBufferPtr WriteBuffer;
extern TWordBufferPtr ReadBuffer;

// True from the start of a run until its verdict: a second click must not start another run.
bool RunInProgress();

// The handler of both run buttons; SingleTest when the sender is RunSingleTest.
void RunTestButton(bool SingleTest);
TTestStatus RunTestSequence(uint8_t Lag, bool SingleTest);
void AbortRun(TRunContext& Context);
void ReportDisconnection(TRunContext& Context);
