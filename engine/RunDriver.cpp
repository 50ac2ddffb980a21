#include "engine/RunDriver.h"

#include "board/BoardOps.h"
#include "board/Vornex.h"
#include "engine/FastTest.h"
#include "engine/FifoCheck.h"
#include "engine/RunReport.h"
#include "engine/SlowDio.h"
#include "engine/StreamSession.h"
#include "logcore/Logs.h"
#include "plan/TestPlan.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {
// The controls as a locked plan's run sees them: its order, ticks and clock, whatever the
// window's controls hold; everything else is the window's.
class TLockedPlanControls final : public TRunControls {
public:
    TLockedPlanControls(TRunControls& Window_, const TLockedPlan& Plan_)
        : Window(Window_), Plan(Plan_)
    {
    }
    bool DioConfigChecked() const override { return Plan.DioConfig; }
    bool SlowDioChecked() const override { return Plan.SlowDio; }
    bool FifoSizeChecked() const override { return Plan.FifoSize; }
    std::vector<std::string> RunOrder() const override { return Plan.RunOrder; }
    int32_t TestNumberValue() const override { return Window.TestNumberValue(); }
    uint32_t TrackBarPosition() const override { return Plan.Rate; }
    void StopDetectionTimer() override { Window.StopDetectionTimer(); }
    void StartDetectionTimer() override { Window.StartDetectionTimer(); }
    bool DetectionTimerActive() const override { return Window.DetectionTimerActive(); }
    void ShowReferenceDetection(std::string_view Text) override
    {
        Window.ShowReferenceDetection(Text);
    }
    void ShowUutDetection(std::string_view Text) override { Window.ShowUutDetection(Text); }
    void EnableRunAll(bool Enabled) override { Window.EnableRunAll(Enabled); }
    void SetStatus(TTestStatus Status) override { Window.SetStatus(Status); }
    TTestStatus Status() const override { return Window.Status(); }

private:
    TRunControls& Window;
    const TLockedPlan Plan;  // a copy: the run outlives nothing, but the station may change it
};

// The test numbers of run-list items ("Test 2" is 2); anything else is skipped.
std::vector<int32_t> TestNumbers(const std::vector<std::string>& Items)
{
    std::vector<int32_t> order;
    for (const std::string& item : Items)
        if (item.size() >= 6 && item[5] >= '0' && item[5] <= '3')
            order.push_back(item[5] - '0');
    return order;
}

// Tristates both boards: the reference board with output mask 8, the board under test with 4.
bool TristateBoth(TStation& Station)
{
    const bool refFailed = ConfigureDio(Station.BoardState(), Station.RefIndex(), 8, AllOnes, 0xFF);
    const bool uutFailed = ConfigureDio(Station.BoardState(), Station.UutIndex, 4, AllOnes, 0xFF);
    return refFailed || uutFailed;
}

// Opens and closes a stream; false after an abort.
bool CheckStream(TRunContext& Context, uint32_t Index, bool Read, const char* CloseTail)
{
    TStation& station = Context.Station;
    TBoardState& boards = station.BoardState();
    const std::string cutShort =
        std::string("The stream check failed on ") + boards.BoardName(Index) + ".";
    if (OpenStream(boards, Index, Read)) {
        ReportCutShort(station, cutShort);
        AbortRun(Context);
        return false;
    }
    Context.LastStatus = DIO_StreamClose(Index);
    if (Context.LastStatus != 0) {
        AddResultLine("Error " + std::to_string(Context.LastStatus) + CloseTail);
        if (Context.LastStatus == ERROR_DEVICE_REMOVED)
            boards.NoteDisconnect(Index);
        ReportCutShort(station, cutShort);
        AbortRun(Context);
        return false;
    }
    return true;
}

void RunFastSection(TRunContext& Context)
{
    if (Context.SingleTest) {
        const int32_t n = Context.Controls.TestNumberValue();
        ReportStep(Context.Station, "Test " + std::to_string(n));
        RunFastTest(Context, n);
        return;
    }
    // The run order as it stands now; moving tests during the run affects later runs only.
    // The record keeps the order as planned at the click, and the sections show what ran.
    for (const int32_t n : TestNumbers(Context.Controls.RunOrder())) {
        AddDetailText("Running Test " + std::to_string(n) + ".");
        ReportStep(Context.Station, "Test " + std::to_string(n));
        RunFastTest(Context, n);
        if (Context.RunResult == tsFail)
            return;  // a lock-up ended the run; the section line is marked already
    }
}
}  // namespace

void AbortRun(TRunContext& Context)
{
    AddResultLine("This isn't going to work.");
    if (Context.SectionLine != -1) {
        MarkResultLine(Context.SectionLine, true);
        if (TSectionReport* section = ReportSection(Context.Station, "Basic Config"))
            section->Outcome = soFail;
    }
    Context.RunResult = tsFail;
}

void ReportDisconnection(TRunContext& Context)
{
    AddResultLine("");
    AddResultLine("DISCONNECTION:");
    const TBoardState& boards = Context.Station.BoardState();
    if (boards.RefDisconnected)
        AddResultLine("Reference board disconnected.");
    if (boards.UutDisconnected)
        AddResultLine("Board under test disconnected.");
    AddResultLine("Aborting test.");
    Context.RunResult = tsFail;
    // The record's reason, with the step, is made when the run ends.
    ReportDisconnections(Context.Station);
}

TTestStatus RunTestSequence(TStation& Station, TRunControls& Controls, uint8_t Lag,
                            bool SingleTest)
{
    TRunContext context(Station, Controls);
    context.Lag = Lag;
    context.SingleTest = SingleTest;
    context.RunResult = tsTesting;
    context.SectionLine = -1;
    TBoardState& boards = Station.BoardState();
    boards.ClearDisconnections();
    const uint32_t ref = Station.RefIndex();
    const uint32_t uut = Station.UutIndex;

    ReportSectionStart(Station);
    if (Controls.DioConfigChecked()) {
        ReportStep(Station, "the basic configuration check");
        context.SectionLine = AddResultLine("Basic Config: ");
        context.SectionFailed = false;
        if (ConfigureDio(boards, ref, 8, AllOnes, 0xFF) ||
            ConfigureDio(boards, uut, 4, AllOnes, 0xFF)) {
            ReportCutShort(Station, "The basic configuration check failed.");
            AbortRun(context);
            return context.RunResult;
        }
    }

    // The stream check: the board under test opens in the direction it will be tested in.
    ReportStep(Station, "the stream check");
    if (!CheckStream(context, ref, !Station.UutCanRead, " closing stream on REFERENCE board.") ||
        !CheckStream(context, uut, Station.UutCanRead, " closing stream on board under test."))
        return context.RunResult;
    if (context.SectionLine != -1) {
        MarkResultLine(context.SectionLine, false);
        ReportSection(Station, "Basic Config");
    }
    AddResultLine("");

    if (Controls.SlowDioChecked()) {
        AddResultLine("Slow DIO");
        ReportStep(Station, "the slow DIO test");
        if (RunSlowDirection(context, "Write ABC, Read D: ", uut, ref))
            return context.RunResult;
        if (RunSlowDirection(context, "Write D, Read ABC: ", ref, uut))
            return context.RunResult;
    }
    if (context.RunResult == tsFail) {
        AddResultLine("Skipping fast DIO because of previous failures.");
        return context.RunResult;
    }

    AddResultLine("");
    ReportSectionStart(Station, true);
    context.SectionLine = AddResultLine("Fast DIO: ");
    context.SectionFailed = false;
    RunFastSection(context);
    if (context.RunResult == tsFail)
        return context.RunResult;

    MarkResultLine(context.SectionLine, context.SectionFailed);
    if (TSectionReport* section = ReportSection(Station, "Fast DIO"))
        section->Outcome = context.SectionFailed ? soFail : soPass;
    if (context.SectionFailed)
        context.RunResult = tsFail;
    if (context.RunResult == tsTesting)
        context.RunResult = tsPass;
    return context.RunResult;
}

void RunTestButton(TStation& Station, TRunControls& WindowControls, bool SingleTest)
{
    // Runs process events while they wait for their workers, so a second click can arrive
    // here in the middle of a run; it starts nothing. With the plan locked, the plan's own run
    // is the only one: the single test button starts nothing either, however it was clicked.
    if (Station.Run.Active || (SingleTest && Station.Run.LockedPlan))
        return;
    std::optional<TLockedPlanControls> locked;
    if (Station.Run.LockedPlan)
        locked.emplace(WindowControls, *Station.Run.LockedPlan);
    TRunControls& Controls = locked ? static_cast<TRunControls&>(*locked) : WindowControls;
    Station.Run.Active = true;

    ClearResultLog();
    BeginLogRun();  // from here on, lines that workers of earlier runs queue are dropped
    if (Station.RefIndex() == NoDevice) {
        AddResultLine("No reference board found.");
        Controls.SetStatus(tsIdle);
        Station.Run.Active = false;
        return;
    }
    if (Station.UutIndex == NoDevice) {
        AddResultLine("No board under test found.");
        Controls.SetStatus(tsIdle);
        Station.Run.Active = false;
        return;
    }

    // A kept record says what was tested: a plan that would run no fast test on this board
    // (none listed, or only tests in a direction the board cannot stream) and no check is
    // refused before any board is touched, and the verdict shown stays.
    const auto runsHere = [&Station](int32_t Test) {
        return ReferenceSends(static_cast<uint32_t>(Test)) ? Station.UutCanRead
                                                           : Station.UutCanWrite;
    };
    const std::vector<int32_t> planned =
        SingleTest ? std::vector<int32_t>{Controls.TestNumberValue()}
                   : TestNumbers(Controls.RunOrder());
    if (Station.Run.ReportSink && Station.Run.ReportSink->KeepsRecords() &&
        std::none_of(planned.begin(), planned.end(), runsHere) &&
        !Controls.DioConfigChecked() && !Controls.SlowDioChecked() &&
        !Controls.FifoSizeChecked()) {
        AddResultLine(NothingToTestLine);
        Station.Run.Active = false;
        return;
    }

    // A run never starts on a board that a transfer of an earlier run still holds: the
    // session refuses that run's workers from now on and waits for the transfer to return.
    TStreamSession session(Station.BoardState(), Station.RefIndex(), Station.UutIndex);
    if (!session.AwaitEarlierTransfers(Controls)) {
        Station.Run.Active = false;  // refused: no verdict, no record
        return;
    }

    Controls.SetStatus(tsTesting);
    Controls.StopDetectionTimer();
    QCoreApplication::processEvents();

    // What the run finds, for the station's records; filled as the sections go.
    TRunReport report;
    report.Start = std::chrono::system_clock::now();
    report.ReferenceIndex = Station.RefIndex();
    report.UutIndex = Station.UutIndex;
    report.UutProductId = Station.UutProductId;
    report.Rate = Controls.TrackBarPosition();
    report.CheckDioConfig = Controls.DioConfigChecked();
    report.CheckSlowDio = Controls.SlowDioChecked();
    report.CheckFifoSize = Controls.FifoSizeChecked();
    if (SingleTest)
        report.SingleTest = Controls.TestNumberValue();
    else
        report.RunOrder = TestNumbers(Controls.RunOrder());
    report.PlanLocked = Station.Run.LockedPlan.has_value();
    TRunState& run = Station.Run;
    run.Report = &report;
    if (run.ReportSink)
        run.ReportSink->RunStarted(report);

    run.WriteBuffer = std::make_shared<TWordBuffer>();
    run.ReadBuffer = std::make_shared<TWordBuffer>();
    run.WriteBuffer->fill(0);
    run.ReadBuffer->fill(0);
    AssignTestBoards(Station);
    const int32_t overallLine = AddResultLine("Overall: ");
    AddResultLine("");

    TTestStatus result = RunTestSequence(Station, Controls, 0, SingleTest);
    AddResultLine("");

    if (Controls.FifoSizeChecked() && !SingleTest && result == tsPass) {
        ReportStep(Station, "the FIFO size check");
        if (Station.UutCanWrite)
            CheckFifoSizes(Station, Station.RefIndex(), Station.UutIndex);
        else
            CheckFifoSizes(Station, Station.UutIndex, Station.RefIndex());
    }
    if (Controls.DioConfigChecked()) {
        ReportStep(Station, "the closing tristate");
        if (TristateBoth(Station)) {
            if (report.Reason.empty())
                report.Reason = "The closing tristate failed.";
            result = tsFail;
        }
    }
    ReportDisconnections(Station);

    run.WriteBuffer.reset();  // a worker given up after a lock-up keeps its own share
    run.ReadBuffer.reset();
    MarkResultLine(overallLine, result != tsPass);
    AddResultLine("");
    report.Result = result == tsPass ? tsPass : tsFail;
    report.End = std::chrono::system_clock::now();
    run.Report = nullptr;
    // Shown means stored: the sink returns once the record is on disk, and only then does the
    // indicator change (the lines above are painted no sooner than it is).
    if (run.ReportSink)
        run.ReportSink->RunEnded(report);
    Controls.StartDetectionTimer();
    Controls.SetStatus(result == tsPass ? tsPass : tsFail);
    run.Active = false;
}
