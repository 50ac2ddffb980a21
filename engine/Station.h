#pragma once
// The station's state: its boards and plan (plan/PlanState.h) and the run's own part. Owned by
// whoever stands for the station, the operator window or a station without one, and handed to
// the run, the detection poll and the FIFO clearing. Window thread only, except the
// board-level part (Boards), which the run's workers share.
#include "board/PerfCounter.h"
#include "engine/RunControls.h"
#include "engine/WordBuffer.h"
#include "plan/PlanState.h"

#include <cstdint>
#include <optional>

struct TRunReport;
class TRunReportSink;

struct TRunState {
    // True from the start of a run until its verdict: a second click must not start another.
    bool Active = false;
    // Allocated zero-filled by each run that passed the presence check, released at its end;
    // workers hold their own shares.
    TWordBufferPtr WriteBuffer;
    TWordBufferPtr ReadBuffer;
    // Told of every run that gets past the presence check; null: nobody keeps runs.
    TRunReportSink* ReportSink = nullptr;
    // The report of the run in progress, or null between runs. The sections add to it.
    TRunReport* Report = nullptr;
    // Set when the station's settings lock the plan: a run is then the locked plan's run of
    // all listed steps, and nothing else starts one.
    std::optional<TLockedPlan> LockedPlan;
    // Ticks per second of the high-resolution counter.
    int64_t PerfFrequency = QueryPerformanceFrequency();
};

struct TStation : TPlanState {
    TRunState Run;

    TBoardState& BoardState() const { return *Boards; }
};
