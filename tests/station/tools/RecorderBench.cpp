// How long recording a run holds up the window thread: building the record from the report and
// the two logs and waiting until the store's writer thread has committed it (a shown verdict is
// on disk), at the end of real runs of all four fast tests on the simulated bench. Printed
// beside the goal with their ratio (below 1 meets the goal).
//   recorder-bench [RUNS]        (default 50 runs)
#include "app/StationRecorder.h"
#include "script/RuntimeFolder.h"
#include "sim/SimBench.h"
#include "board/PerfCounter.h"
#include "engine/FastTest.h"
#include "engine/RunDriver.h"
#include "engine/StationControls.h"
#include "ui/LogView.h"
#include "logcore/Logs.h"
#include "plan/Detection.h"
#include "plan/TestPlan.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const std::string runtime = PrepareSimEnvironment(false);
    QApplication app(argc, argv);
    auto* bench = new TSimBench;  // kept to the end, as the program does
    SetDeviceLibrary(bench);
    bench->PlugDefaultBoards();

    TLogView resultMemo;
    TLogView memo1;
    TLogReceiver receiver;
    SetLogMemos(&resultMemo, &memo1);
    SetLogReceiver(&receiver);
    TStation station;

    QTemporaryDir dir;
    std::vector<double> costs;
    std::vector<double> stretches;
    {
        TStationRecorder recorder(QStringLiteral("bench"));
        recorder.Open(dir.filePath(QStringLiteral("runs.sqlite")));
        recorder.SetMemos(&resultMemo, &memo1);
        station.Run.ReportSink = &recorder;
        TStationControls controls;
        controls.SlowDio = true;
        controls.RunList = {"Test 0", "Test 1", "Test 2", "Test 3"};
        controls.Rate = 40;
        ChangeClockRate(station, 40);
        RunDetectionPoll(station, controls);
        for (int i = 0; i < runs; ++i) {
            RunTestButton(station, controls, false);
            costs.push_back(std::chrono::duration<double, std::milli>(recorder.LastCost()).count());
            stretches.push_back(
                std::chrono::duration<double, std::milli>(recorder.LastStretch()).count());
        }
        recorder.Flush();
        recorder.SetMemos(nullptr, nullptr);
        station.Run.ReportSink = nullptr;
    }
    SetLogReceiver(nullptr);
    SetLogMemos(nullptr, nullptr);
    std::sort(costs.begin(), costs.end());
    std::sort(stretches.begin(), stretches.end());
    const double goalMs = 5.0;  // "a few milliseconds"
    const double median = costs[costs.size() / 2];
    const double longest = costs.back();
    std::printf("window thread per record, median  %8.3f ms   goal %.1f ms   ratio %.3f\n", median,
                goalMs, median / goalMs);
    std::printf("window thread per record, longest %8.3f ms   goal %.1f ms   ratio %.3f\n",
                longest, goalMs, longest / goalMs);
    // Past a short quiet wait the window processes events while the commit goes on.
    const double answerMs = 20.0;
    std::printf("longest time without events      %8.3f ms   goal %.1f ms  ratio %.3f\n",
                stretches.back(), answerMs, stretches.back() / answerMs);
    std::printf("(%d runs of slow DIO and tests 0-3, %lld detail lines in Memo1)\n", runs,
                static_cast<long long>(memo1.LinesAdded()));
    RemovePrivateRuntimeDir(runtime);
    return 0;
}
