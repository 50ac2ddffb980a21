#include "engine/FastTest.h"

#include "board/BoardOps.h"
#include "board/PerfCounter.h"
#include "board/Vornex.h"
#include "engine/IOThreads.h"
#include "engine/RunDriver.h"
#include "engine/RunReport.h"
#include "logcore/Logs.h"
#include "plan/TestPlan.h"

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <string>

namespace {
constexpr int64_t NoticeSeconds = 4;       // a test this slow gets the notice once
constexpr int64_t LockUpSeconds = 32;      // a worker not done by then has locked up
constexpr int ReaderStartLimitMs = 1000;  // a thread that takes longer to come is not waited for

// A rate in units of 2^20 Hz as the clock handed to the library; 0 means no clock.
double ClockHz(uint32_t Mhz) { return static_cast<double>(static_cast<uint32_t>(Mhz << 20)); }

void SetClocks(TRunContext& Context, uint32_t Device)
{
    Context.LastStatus = DIO_StreamSetClocks(Device, &Context.ReadClockHz, &Context.WriteClockHz);
    if (Context.LastStatus != 0) {
        TBoardState& boards = Context.Station.BoardState();
        AddResultLine("Error " + std::to_string(Context.LastStatus) + " setting clocks on " +
                      boards.BoardName(Device) + ".");
        if (Context.LastStatus == ERROR_DEVICE_REMOVED)
            boards.NoteDisconnect(Device);
        Context.TestFailed = true;
    }
}

// A lock-up: the stuck workers are left running (each released when its body ends), the
// operator is asked to unplug, and the run ends failed.
void EndWithLockUp(TRunContext& Context)
{
    AddResultLine("");
    AddResultLine("PLEASE UNPLUG. The test can't continue.");
    AddResultLine("");
    AddResultLine("If this happens too many times, you'll also need to close and rerun this "
                  "test, or it'll crash/lock up/etc.");
    MarkResultLine(Context.TestLine, true);
    MarkResultLine(Context.SectionLine, true);
    Context.RunResult = tsFail;
    // Closing every index is the only way to release a hung transfer.
    for (uint32_t index = 0; index < 32; ++index)
        VORNEX_CloseDevice(index);
}
}  // namespace

void FillStreamPattern(TWordBuffer& Buffer, uint32_t WriterDevice, uint32_t ReaderDevice)
{
    Buffer[0] = static_cast<uint16_t>((WriterDevice << 4) | ReaderDevice);
    Buffer[1] = static_cast<uint16_t>((Buffer[0] << 4) | 1);
    for (uint32_t i = 2; i < Buffer.size(); ++i)
        Buffer[i] = static_cast<uint16_t>(Buffer[1] * i);
}

void RunFastTest(TRunContext& Context, int32_t N)
{
    TStation& station = Context.Station;
    TBoardState& boards = station.BoardState();
    ReportSectionStart(station);
    AddDetailText("\r\n-------- Test " + std::to_string(N) + " --------");

    // The track bar may have moved since the last test (the window reacts during a run).
    TTestSetup& test = station.TestTable[static_cast<size_t>(N)];
    ApplyRate(test, Context.Controls.TrackBarPosition());
    // A board under test that cannot receive or cannot send: skipped, not failed.
    const std::string sectionName = "Test " + std::to_string(N);
    if (test.WriterDevice == station.RefIndex() ? !station.UutCanRead : !station.UutCanWrite) {
        if (TSectionReport* section = ReportSection(station, sectionName.c_str()))
            section->Outcome = soSkipped;
        return;
    }

    // The description starts with CR LF: the mark goes on the empty line above it.
    Context.TestLine = AddResultLine("\r\n" + TestDescription(station, static_cast<uint32_t>(N)));
    Context.TestFailed = false;
    Context.WarnPending = true;

    // A failed preparation fails the test but does not stop it.
    if (OpenStream(boards, test.WriterDevice, false))
        Context.TestFailed = true;
    if (OpenStream(boards, test.ReaderDevice, true))
        Context.TestFailed = true;
    Context.ReadClockHz = 0.0;
    Context.WriteClockHz = ClockHz(test.WriterMHz);
    SetClocks(Context, test.WriterDevice);
    Context.ReadClockHz = ClockHz(test.ReaderMHz);
    Context.WriteClockHz = 0.0;
    SetClocks(Context, test.ReaderDevice);
    if (ConfigureDio(boards, station.RefIndex(), 4, AllOnes, 1))
        Context.TestFailed = true;
    if (ConfigureDio(boards, station.UutIndex, 8, AllOnes, 1))
        Context.TestFailed = true;

    FillStreamPattern(*station.Run.WriteBuffer, test.WriterDevice, test.ReaderDevice);

    const TRunState& run = station.Run;
    auto writer = std::make_unique<TWriteThread>(test.WriterDevice, station.Boards, run.WriteBuffer,
                                                 run.ReadBuffer);
    auto reader = std::make_unique<TReadThread>(test.ReaderDevice, station.Boards, run.WriteBuffer,
                                                run.ReadBuffer);
    reader->Lag = Context.Lag;
    // The reader waits in its transfer before the first word is sent: the writer starts 1 ms
    // after the reader's body was under way, not merely after its thread was asked for (nor
    // after the window thread heard of it, which can be later).
    if (const auto readerCame = StartAndAwaitBody(*reader, ReaderStartLimitMs))
        SleepUntil(*readerCame + std::chrono::milliseconds(1));
    else
        SleepOneMs();
    writer->start();

    Context.StartCount = QueryPerformanceCounter();
    Context.TimeoutCount = LockUpSeconds * run.PerfFrequency;
    for (;;) {
        SleepOneMs();
        QCoreApplication::processEvents();  // the workers' lines show while they run
        Context.ElapsedCount = QueryPerformanceCounter() - Context.StartCount;
        if (Context.WarnPending && Context.ElapsedCount > NoticeSeconds * run.PerfFrequency) {
            AddResultLine("\tIf this doesn't lock up, the test may need to be re-run...");
            Context.WarnPending = false;
        }
        if (ThreadDone(*writer) && ThreadDone(*reader))
            break;
        if (Context.ElapsedCount > Context.TimeoutCount)
            break;
    }

    if (ConfigureDio(boards, station.RefIndex(), 4, AllOnes, 0xFF))
        Context.TestFailed = true;
    if (ConfigureDio(boards, station.UutIndex, 8, AllOnes, 0xFF))
        Context.TestFailed = true;
    QCoreApplication::processEvents();  // the workers' lines come before the outcome
    const bool writerDone = ThreadDone(*writer);
    const bool readerDone = ThreadDone(*reader);
    Context.DoneMask = (writerDone ? 1 : 0) + (readerDone ? 2 : 0);

    // A given-up worker is asked to stop and handed over: whatever it asks of its board after
    // its transfer returns is refused, and it deletes itself when its body ends, maybe inside
    // a later processEvents. The others are destroyed here, their bodies having ended.
    TSectionReport* section = ReportSection(station, sectionName.c_str());
    if (section) {
        section->NoticeGiven = !Context.WarnPending;
        section->ClockHz = static_cast<int64_t>(std::max(test.WriterMHz, test.ReaderMHz)) << 20;
        if (writerDone)
            section->BytesShort = writer->BytesShort();
        if (readerDone) {
            const uint16_t complex = reader->HighBits() & reader->LowBits();
            section->Mismatches = reader->MismatchCount();
            section->StuckHigh = reader->HighBits() & static_cast<uint16_t>(~complex);
            section->StuckLow = reader->LowBits() & static_cast<uint16_t>(~complex);
            section->ComplexBits = complex;
            if (reader->MismatchCount() > 0)
                section->FirstMismatch = TMismatchReport{reader->FirstMismatchPosition(),
                                                         reader->FirstMismatchExpected(),
                                                         reader->FirstMismatchReceived()};
        }
    }
    switch (Context.DoneMask) {
    case 3:
        if (writer->HasFailed() || reader->HasFailed())
            Context.TestFailed = true;
        if (section)
            section->Outcome = Context.TestFailed ? soFail : soPass;
        MarkResultLine(Context.TestLine, Context.TestFailed);
        if (Context.TestFailed)
            Context.SectionFailed = true;
        return;
    case 2:
        AddResultLine(std::string("DIO write thread locked up on ") +
                      boards.BoardName(test.WriterDevice) + ".");
        GiveUpWorker(std::move(writer));
        break;
    case 1:
        AddResultLine(std::string("DIO read thread locked up on ") +
                      boards.BoardName(test.ReaderDevice) + ".");
        GiveUpWorker(std::move(reader));
        break;
    default:
        AddResultLine("Both DIO threads locked up.");
        GiveUpWorker(std::move(writer));
        GiveUpWorker(std::move(reader));
        break;
    }
    if (section) {
        section->Outcome = soFail;
        section->LockUp = true;
    }
    ReportCutShort(station, "Lock-up in test " + std::to_string(N) + ".");
    EndWithLockUp(Context);
    if (TSectionReport* fast = ReportSection(station, "Fast DIO"))
        fast->Outcome = soFail;
}
