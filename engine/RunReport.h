#pragma once
// What a run found, section by section, as plain values: the run fills it as it goes and hands
// it to whoever keeps runs (the station's records) when it ends. Window thread only.
#include "plan/TestStatus.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum TSectionOutcome : uint8_t { soPass = 0, soFail = 1, soSkipped = 2 };

// The first word a section received wrong: its position (fast test: in the pattern; slow DIO:
// the step), the word expected and the word received.
struct TMismatchReport {
    int64_t Position = 0;
    uint32_t Expected = 0;
    uint32_t Received = 0;
};

struct TSectionReport {
    std::string Name;  // "Basic Config", "Write ABC, Read D", "Test 2", "Fast DIO", "FIFO sizes"
    TSectionOutcome Outcome = soPass;
    int32_t Mismatches = 0;     // slow DIO: mismatching steps; fast test: mismatching words
    uint32_t StuckHigh = 0;
    uint32_t StuckLow = 0;
    uint32_t ComplexBits = 0;
    int64_t BytesShort = 0;     // fast test: bytes of the frame the writer did not move
    std::optional<int32_t> FifoMeasured;
    std::optional<int32_t> FifoExpected;
    bool NoticeGiven = false;   // fast test: the 4-second notice was logged
    bool LockUp = false;        // fast test: a worker locked up
    std::chrono::system_clock::time_point Start;  // ReportSectionStart's time, else the run's
    std::chrono::system_clock::time_point End;    // when the section was reported
    std::optional<int64_t> ClockHz;               // fast test: the stream clock it ran at
    std::optional<TMismatchReport> FirstMismatch;
};

struct TRunReport {
    std::chrono::system_clock::time_point Start;
    std::chrono::system_clock::time_point End;
    uint32_t ReferenceIndex = 0;
    uint32_t UutIndex = 0;
    uint32_t UutProductId = 0;
    std::optional<uint32_t> ReferenceProductId;  // when the run read it (the FIFO check)
    uint32_t Rate = 0;  // the track bar position at the start; the clock is Rate * 1,048,576 Hz
    bool CheckDioConfig = false;
    bool CheckSlowDio = false;
    bool CheckFifoSize = false;
    std::optional<int32_t> SingleTest;
    std::vector<int32_t> RunOrder;  // all listed steps: the listed tests as planned at the click
    bool PlanLocked = false;        // the station's settings locked the plan
    TTestStatus Result = tsTesting;
    // The sequence was cut short (a failed basic configuration or stream check, a
    // disconnection, a lock-up); Reason says which.
    bool CutShort = false;
    // A board went away during the run: in Step the run was in when it was first noticed.
    // Whatever the window shows, such a run was never judged.
    bool Disconnection = false;
    std::string Reason;
    std::string Step;  // the step running now: "the stream check", "Test 2", ...
    std::string DisconnectedStep;
    std::vector<TSectionReport> Sections;
    std::chrono::system_clock::time_point SectionStart;  // the section in progress began
    std::chrono::system_clock::time_point FastStart;     // the fast DIO section began
};

// Told of every run that gets past the presence check: when it starts (after the result log
// was emptied) and when its verdict is shown. The station's run state holds the one it tells.
class TRunReportSink {
public:
    virtual ~TRunReportSink() = default;
    virtual void RunStarted(const TRunReport& Report) = 0;
    virtual void RunEnded(const TRunReport& Report) = 0;
    // Whether each run is kept as a record: a run that would test nothing is then refused.
    virtual bool KeepsRecords() const { return true; }
};

// Each of these works on the station's report of the run in progress (Station.Run.Report),
// and does nothing between runs.
struct TStation;

// Notes that a section begins now; the next section reported starts here. MarkFast: the fast
// DIO section, which is reported after its tests.
void ReportSectionStart(TStation& Station, bool MarkFast = false);
// Adds a section to the current report, if any, and returns it (null when there is none). It
// ends now and started at the last ReportSectionStart ("Fast DIO": at the fast mark).
TSectionReport* ReportSection(TStation& Station, const char* Name);
// Notes why the current run was cut short; the first reason stays.
void ReportCutShort(TStation& Station, const std::string& Reason);
// Notes the step the current run begins; a disconnection noted before it belongs to the step
// that has ended.
void ReportStep(TStation& Station, std::string Step);
// At the end of the run: a disconnection noted during it makes it aborted, with the boards and
// the step in its reason ("Board under test disconnected during Test 2.").
void ReportDisconnections(TStation& Station);
