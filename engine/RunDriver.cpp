#include "engine/RunDriver.h"

#include "board/BoardOps.h"
#include "board/Vornex.h"
#include "engine/FastTest.h"
#include "engine/FifoCheck.h"
#include "engine/RunReport.h"
#include "engine/SlowDio.h"
#include "engine/StreamSession.h"
#include "logcore/Logs.h"
#include "plan/Detection.h"
#include "plan/TestPlan.h"

#include <QCoreApplication>

#include <chrono>
#include <string>
#include <vector>

TWordBufferPtr WriteBuffer;
TWordBufferPtr ReadBuffer;

namespace {
bool RunActive = false;  // window thread only

// Tristates both boards: the reference board with output mask 8, the board under test with 4.
bool TristateBoth()
{
    const bool refFailed = ConfigureDio(RefIndex.load(), 8, AllOnes, 0xFF);
    const bool uutFailed = ConfigureDio(UutIndex, 4, AllOnes, 0xFF);
    return refFailed || uutFailed;
}

// Opens and closes a stream; false after an abort.
bool CheckStream(TRunContext& Context, uint32_t Index, bool Read, const char* CloseTail)
{
    const std::string cutShort = std::string("The stream check failed on ") + BoardName(Index) + ".";
    if (OpenStream(Index, Read)) {
        ReportCutShort(cutShort);
        AbortRun(Context);
        return false;
    }
    Context.LastStatus = DIO_StreamClose(Index);
    if (Context.LastStatus != 0) {
        AddResultLine("Error " + std::to_string(Context.LastStatus) + CloseTail);
        if (Context.LastStatus == ERROR_DEVICE_REMOVED)
            NoteDisconnect(Index);
        ReportCutShort(cutShort);
        AbortRun(Context);
        return false;
    }
    return true;
}

void RunFastSection(TRunContext& Context)
{
    if (Context.SingleTest) {
        const int32_t n = Context.Controls.TestNumberValue();
        ReportStep("Test " + std::to_string(n));
        RunFastTest(Context, n);
        return;
    }
    // The run order as it stands now; moving tests during the run affects later runs only.
    // The test number is the digit after "Test ".
    std::vector<int32_t> order;
    for (const std::string& item : Context.Controls.RunOrder()) {
        if (item.size() >= 6 && item[5] >= '0' && item[5] <= '3')
            order.push_back(item[5] - '0');
    }
    if (TRunReport* report = CurrentRunReport())
        report->RunOrder = order;
    for (const int32_t n : order) {
        AddDetailText("Running Test " + std::to_string(n) + ".");
        ReportStep("Test " + std::to_string(n));
        RunFastTest(Context, n);
        if (Context.RunResult == tsFail)
            return;  // a lock-up ended the run; the section line is marked already
    }
}
}  // namespace

bool RunInProgress() { return RunActive; }

void ResetRunState()
{
    RunActive = false;
    WriteBuffer.reset();
    ReadBuffer.reset();
}

void AbortRun(TRunContext& Context)
{
    AddResultLine("This isn't going to work.");
    if (Context.SectionLine != -1) {
        MarkResultLine(Context.SectionLine, true);
        if (TSectionReport* section = ReportSection("Basic Config"))
            section->Outcome = soFail;
    }
    Context.RunResult = tsFail;
}

void ReportDisconnection(TRunContext& Context)
{
    AddResultLine("");
    AddResultLine("DISCONNECTION:");
    if (RefDisconnected)
        AddResultLine("Reference board disconnected.");
    if (UutDisconnected)
        AddResultLine("Board under test disconnected.");
    AddResultLine("Aborting test.");
    Context.RunResult = tsFail;
    // The record's reason, with the step, is made when the run ends.
    ReportDisconnections();
}

TTestStatus RunTestSequence(TRunControls& Controls, uint8_t Lag, bool SingleTest)
{
    TRunContext context(Controls);
    context.Lag = Lag;
    context.SingleTest = SingleTest;
    context.RunResult = tsTesting;
    context.SectionLine = -1;
    ClearDisconnections();
    const uint32_t ref = RefIndex.load();
    const uint32_t uut = UutIndex;

    ReportSectionStart();
    if (Controls.DioConfigChecked()) {
        ReportStep("the basic configuration check");
        context.SectionLine = AddResultLine("Basic Config: ");
        context.SectionFailed = false;
        if (ConfigureDio(ref, 8, AllOnes, 0xFF) || ConfigureDio(uut, 4, AllOnes, 0xFF)) {
            ReportCutShort("The basic configuration check failed.");
            AbortRun(context);
            return context.RunResult;
        }
    }

    // The stream check: the board under test opens in the direction it will be tested in.
    ReportStep("the stream check");
    if (!CheckStream(context, ref, !UutCanRead, " closing stream on REFERENCE board.") ||
        !CheckStream(context, uut, UutCanRead, " closing stream on board under test."))
        return context.RunResult;
    if (context.SectionLine != -1) {
        MarkResultLine(context.SectionLine, false);
        ReportSection("Basic Config");
    }
    AddResultLine("");

    if (Controls.SlowDioChecked()) {
        AddResultLine("Slow DIO");
        ReportStep("the slow DIO test");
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
    ReportSectionStart(true);
    context.SectionLine = AddResultLine("Fast DIO: ");
    context.SectionFailed = false;
    RunFastSection(context);
    if (context.RunResult == tsFail)
        return context.RunResult;

    MarkResultLine(context.SectionLine, context.SectionFailed);
    if (TSectionReport* section = ReportSection("Fast DIO"))
        section->Outcome = context.SectionFailed ? soFail : soPass;
    if (context.SectionFailed)
        context.RunResult = tsFail;
    if (context.RunResult == tsTesting)
        context.RunResult = tsPass;
    return context.RunResult;
}

void RunTestButton(TRunControls& Controls, bool SingleTest)
{
    // Runs process events while they wait for their workers, so a second click can arrive
    // here in the middle of a run; it starts nothing.
    if (RunActive)
        return;
    RunActive = true;

    ClearResultLog();
    BeginLogRun();  // from here on, lines that workers of earlier runs queue are dropped
    if (RefIndex.load() == NoDevice) {
        AddResultLine("No reference board found.");
        Controls.SetStatus(tsIdle);
        RunActive = false;
        return;
    }
    if (UutIndex == NoDevice) {
        AddResultLine("No board under test found.");
        Controls.SetStatus(tsIdle);
        RunActive = false;
        return;
    }

    // A run never starts on a board that a transfer of an earlier run still holds: the
    // session refuses that run's workers from now on and waits for the transfer to return.
    TStreamSession session(RefIndex.load(), UutIndex);
    if (!session.AwaitEarlierTransfers(Controls)) {
        RunActive = false;  // refused: no verdict, no record
        return;
    }

    Controls.SetStatus(tsTesting);
    Controls.StopDetectionTimer();
    QCoreApplication::processEvents();

    // What the run finds, for the station's records; filled as the sections go.
    TRunReport report;
    report.Start = std::chrono::system_clock::now();
    report.ReferenceIndex = RefIndex.load();
    report.UutIndex = UutIndex;
    report.UutProductId = UutProductId;
    report.Rate = Controls.TrackBarPosition();
    report.CheckDioConfig = Controls.DioConfigChecked();
    report.CheckSlowDio = Controls.SlowDioChecked();
    report.CheckFifoSize = Controls.FifoSizeChecked();
    if (SingleTest)
        report.SingleTest = Controls.TestNumberValue();
    SetCurrentRunReport(&report);
    if (RunReportSink())
        RunReportSink()->RunStarted(report);

    WriteBuffer = std::make_shared<TWordBuffer>();
    ReadBuffer = std::make_shared<TWordBuffer>();
    WriteBuffer->fill(0);
    ReadBuffer->fill(0);
    AssignTestBoards();
    const int32_t overallLine = AddResultLine("Overall: ");
    AddResultLine("");

    TTestStatus result = RunTestSequence(Controls, 0, SingleTest);
    AddResultLine("");

    if (Controls.FifoSizeChecked() && !SingleTest && result == tsPass) {
        ReportStep("the FIFO size check");
        if (UutCanWrite)
            CheckFifoSizes(RefIndex.load(), UutIndex);
        else
            CheckFifoSizes(UutIndex, RefIndex.load());
    }
    if (Controls.DioConfigChecked()) {
        ReportStep("the closing tristate");
        if (TristateBoth()) {
            if (report.Reason.empty())
                report.Reason = "The closing tristate failed.";
            result = tsFail;
        }
    }
    ReportDisconnections();

    WriteBuffer.reset();  // a worker given up after a lock-up keeps its own share
    ReadBuffer.reset();
    MarkResultLine(overallLine, result != tsPass);
    AddResultLine("");
    report.Result = result == tsPass ? tsPass : tsFail;
    report.End = std::chrono::system_clock::now();
    SetCurrentRunReport(nullptr);
    // Shown means stored: the sink returns once the record is on disk, and only then does the
    // indicator change (the lines above are painted no sooner than it is).
    if (RunReportSink())
        RunReportSink()->RunEnded(report);
    Controls.StartDetectionTimer();
    Controls.SetStatus(result == tsPass ? tsPass : tsFail);
    RunActive = false;
}
