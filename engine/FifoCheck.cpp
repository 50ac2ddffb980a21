#include "engine/FifoCheck.h"

#include "board/BoardOps.h"
#include "board/Vornex.h"
#include "engine/IOThreads.h"
#include "engine/InputHold.h"
#include "engine/RunReport.h"
#include "logcore/Logs.h"
#include "engine/Station.h"

#include <QLocale>

#include <array>
#include <charconv>
#include <chrono>
#include <memory>

namespace {
constexpr double CheckClockHz = 2000000.0;  // the writer supplies both clocks
constexpr int32_t FrameBytes = 512;
constexpr int32_t EndpointBytes = 3584;  // held in the endpoint buffers between the FIFOs
constexpr uint32_t ReadDirection = 0xFFFFFFFFu;
constexpr uint32_t WriteDirection = 0;

// The window thread never waits longer than this, in real time, for the drain or for the
// writer to end: a transfer that cannot complete must not freeze the window for good. It is
// far above what the transfers need (the whole path of a 128 kB board drains in about 70 ms at
// 2,000,000 Hz) and above a library's usual transfer time-out, so a slow but working board
// is never cut short.
constexpr int WaitLimitMs = 5000;

// How long the writer's count must stand still to be taken for a stall. What it guards
// against is the writer losing the processor: on a busy two-core machine a writer thread is
// often kept off it for 20 ms and more, and a quiet time of 20 ms then measured between 4 and
// 30 MB of a 32 MB path in 6 of 15 runs. A working writer completes a frame every 128 us at
// the check's clock, so the quiet time only adds itself to the check's length once.
constexpr std::chrono::milliseconds StallQuietTime{250};

// A writer whose transfers report success without moving anything never stalls. The largest
// path there is, two 16 MiB FIFOs and the endpoint buffers, stalls after 65,543 frames; a count
// twice that is no measurement but a writer that will never stop, and the check gives up.
constexpr int32_t MaxCheckFrames = 131072;
// The same for a writer that keeps completing frames slowly: that path fills in about 8 s at
// the check's clock, so a writer still going after the fast test's lock-up time will not stall
// either. Real time, not the counter: the window waits in real time, and a counter sped up on
// the bench would otherwise cut a working writer short.
constexpr std::chrono::seconds MaxCheckTime{32};

// Empties the path into the reading board, on a thread of its own so that a read that never
// returns cannot hang the window thread. Statuses and byte counts are not looked at: a failed
// read counts as a read.
class TFifoDrainThread final : public TWorker {
public:
    TFifoDrainThread(uint32_t Reader, TBoardStatePtr Boards_,
                     std::shared_ptr<std::atomic<int32_t>> FramesWritten_)
        : TWorker(Reader, std::move(Boards_)), FramesWritten(std::move(FramesWritten_))
    {
    }

protected:
    void run() override
    {
        if (!Read())
            return;
        SleepOneMs();
        int32_t framesRead = 1;
        // At least two frames: once the reader drains, the frame the writer was stalled on
        // completes, the count grows by one, and that frame is read as well.
        do {
            if (isInterruptionRequested() || !Read())
                return;  // given up: no more reads on a stream a later run may use
            ++framesRead;
        } while (framesRead < FramesWritten->load());
    }

private:
    bool Read()
    {
        uint32_t bytes = 0;
        uint32_t status = 0;
        const bool done = StreamFrame(static_cast<uint32_t>(Frame.size()), Frame.data(), &bytes,
                                      status);
        if (status == ERROR_DEVICE_REMOVED)
            NoteDisconnect(Device);
        return done;
    }

    const std::shared_ptr<std::atomic<int32_t>> FramesWritten;
    std::array<uint16_t, TCheckFIFOWriteThread::FrameWords> Frame{};
};

// Waits up to the limit for Worker; one that has not ended by then is left running and
// released when its body ends, and the expiry gets one line.
void AwaitOrGiveUp(std::unique_ptr<TWorker> Worker, const std::string& ExpiryLine)
{
    if (AwaitWorker(*Worker, std::chrono::milliseconds(WaitLimitMs)))
        return;  // destroyed here
    AddResultLine(ExpiryLine);
    GiveUpWorker(std::move(Worker));
}

std::string Seconds(int Ms) { return std::to_string(Ms / 1000); }

std::string WriterExpiryLine(const TBoardState& Boards, uint32_t Writer)
{
    return "FIFO check: gave up waiting for the write thread on " +
           std::string(Boards.BoardName(Writer)) +
           " after " + Seconds(WaitLimitMs) + " seconds.";
}

std::string ProductIdUnreadLine(const TBoardState& Boards, uint32_t Board)
{
    return "FIFO check: could not read the product ID of " + std::string(Boards.BoardName(Board)) +
           ".";
}

// The check's own calls: the first that fails is told in one line, naming the call, the board
// that made it and the status, and nothing is measured after it.
struct TCheckCalls {
    TBoardState& Boards;
    std::string FailedLine;

    bool Failed() const { return !FailedLine.empty(); }
    // True when Status is 0; otherwise notes the failure (the first one only) and a
    // disconnection.
    bool Ok(uint32_t Status, const char* Call, uint32_t Board)
    {
        if (Status == 0)
            return true;
        if (Status == ERROR_DEVICE_REMOVED)
            Boards.NoteDisconnect(Board);
        if (FailedLine.empty())
            FailedLine = "FIFO check: " + std::string(Call) + " on " + Boards.BoardName(Board) +
                         " returned " + std::to_string(Status) + "; no size measured.";
        return false;
    }
};

void NothingMeasured(TStation& Station)
{
    if (TSectionReport* section = ReportSection(Station, "FIFO sizes"))
        section->Outcome = soFail;
}
}  // namespace

std::string FormatGeneral(double Value, const QLocale& Locale)
{
    // to_chars ignores the C locale, which the application sets from the environment.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, Value, std::chars_format::general, 15);
    std::string result(text, end.ptr);
    const auto point = result.find('.');
    if (point != std::string::npos)
        result.replace(point, 1, Locale.decimalPoint().toStdString());
    return result;
}

void CheckFifoSizes(TStation& Station, uint32_t Reader, uint32_t Writer)
{
    // The window paints and answers while the check waits, but what the operator does
    // meanwhile waits for the check's end: a FIFO cleared, a list changed or a box ticked in
    // the middle of it would change the path being measured or the run it belongs to.
    const TUserInputHold holdOperatorInput;
    TBoardState& boards = Station.BoardState();
    // A size is claimed only when every call that sets the measurement up succeeded: a stream
    // that did not open or a clock that was not set measures nothing. ConfigureDio tells its
    // own failures, and the check carries on after them.
    TCheckCalls calls{boards, {}};
    double readClock = CheckClockHz;
    double writeClock = CheckClockHz;
    if (calls.Ok(DIO_StreamSetClocks(Writer, &readClock, &writeClock), "DIO_StreamSetClocks",
                 Writer)) {
        readClock = 0.0;
        writeClock = 0.0;
        calls.Ok(DIO_StreamSetClocks(Reader, &readClock, &writeClock), "DIO_StreamSetClocks",
                 Reader);
    }
    ReportSectionStart(Station);
    AddResultLine("Checking FIFO sizes...");
    if (calls.Failed()) {
        AddResultLine(calls.FailedLine);
        NothingMeasured(Station);
        return;
    }

    const uint32_t ref = Station.RefIndex();
    const uint32_t uut = Station.UutIndex;
    ConfigureDio(boards, ref, 8, AllOnes, 0xFF);
    ConfigureDio(boards, uut, 4, AllOnes, 0xFF);
    if (calls.Ok(DIO_StreamOpen(Reader, ReadDirection), "DIO_StreamOpen", Reader) &&
        calls.Ok(DIO_StreamClose(Reader), "DIO_StreamClose", Reader))
        calls.Ok(DIO_StreamOpen(Writer, WriteDirection), "DIO_StreamOpen", Writer);
    if (calls.Failed()) {
        DIO_StreamClose(Reader);
        DIO_StreamClose(Writer);
        AddResultLine(calls.FailedLine);
        NothingMeasured(Station);
        return;
    }
    ConfigureDio(boards, ref, 8, AllOnes, 0);
    ConfigureDio(boards, uut, 4, AllOnes, 0);

    // The window answers while the check waits; the writer's lines still come after the
    // check's own, once the run has returned to the event loop.
    const TLogFlushHold holdWorkerLines;
    auto writer = std::make_unique<TCheckFIFOWriteThread>(Writer, Station.Boards);
    StartAndAwaitBody(*writer, WaitLimitMs);

    // The writer has stalled once its count stops moving. It is looked at every millisecond,
    // but only a count that has stayed the same for StallQuietTime counts as a stall: a 1 ms
    // sleep here really lasts 1 ms, and the writer losing the processor for a while must not
    // pass for a full path.
    using Clock = std::chrono::steady_clock;
    int32_t previous = 0;
    int32_t frames = 0;
    Clock::time_point lastChange = Clock::now();
    const Clock::time_point start = lastChange;
    std::string neverStalled;  // why the wait gave up; empty after a stall
    for (;;) {
        SleepOneMs();
        ProcessWindowEvents();
        frames = writer->FramesWritten->load();
        if (frames >= MaxCheckFrames) {
            neverStalled = std::to_string(MaxCheckFrames) + " frames";
            break;
        }
        const Clock::time_point now = Clock::now();
        if (frames != previous) {
            previous = frames;
            lastChange = now;
            // Still completing frames this long after the start: a stall is not coming.
            if (now - start >= MaxCheckTime) {
                neverStalled = std::to_string(MaxCheckTime.count()) + " seconds";
                break;
            }
        } else if (now - lastChange >= StallQuietTime) {
            break;
        }
    }
    writer->requestInterruption();
    if (!neverStalled.empty()) {
        // Nothing was measured: no drain, no comparison. The writer ends after its next frame,
        // or when closing its stream ends a transfer still pending.
        if (TSectionReport* section = ReportSection(Station, "FIFO sizes"))
            section->Outcome = soFail;
        AddResultLine("FIFO check: the write thread on " + std::string(boards.BoardName(Writer)) +
                      " never stalled; gave up after " + neverStalled + ".");
        DIO_StreamClose(Reader);
        DIO_StreamClose(Writer);
        AwaitOrGiveUp(std::move(writer), WriterExpiryLine(boards, Writer));
        return;
    }
    const int64_t bytesWritten = static_cast<int64_t>(frames) * FrameBytes;
    const std::shared_ptr<std::atomic<uint32_t>> writerFailed = writer->FailedStatus;

    // A stream that did not open drains nothing; closing the writer's stream ends its write.
    if (calls.Ok(DIO_StreamOpen(Reader, ReadDirection), "DIO_StreamOpen", Reader)) {
        auto drain = std::make_unique<TFifoDrainThread>(Reader, Station.Boards,
                                                        writer->FramesWritten);
        drain->start();
        AwaitOrGiveUp(std::move(drain), "FIFO check: gave up waiting for the read from " +
                                 std::string(boards.BoardName(Reader)) + " after " +
                                 Seconds(WaitLimitMs) + " seconds.");
    }
    // Closing the writer's stream is what ends a write still pending on it. The statuses only
    // tell whether a board went away: the measurement is done.
    for (const uint32_t board : {Reader, Writer})
        if (DIO_StreamClose(board) == ERROR_DEVICE_REMOVED)
            boards.NoteDisconnect(board);
    AwaitOrGiveUp(std::move(writer), WriterExpiryLine(boards, Writer));
    // A write that failed has its own line, naming the board and the status (it shows once the
    // run returns to the message loop); what it wrote before is no measurement either.
    if (calls.Failed() || writerFailed->load() != 0) {
        if (calls.Failed())
            AddResultLine(calls.FailedLine);
        NothingMeasured(Station);
        return;
    }

    uint32_t refPid = 0;
    const int32_t refFifo = FifoSizeFromPid(ref, &refPid);
    if (TRunReport* report = Station.Run.Report; report && refFifo != FifoSizeUnknown)
        report->ReferenceProductId = refPid;
    const int64_t measuredFifo = bytesWritten - refFifo - EndpointBytes;
    const int32_t expectedFifo = FifoSizeFromPid(uut);
    // A path that held no more than the reference board's FIFO and the endpoint buffers left
    // nothing to measure: the writer stopped early (a slow board, a stall that was none).
    if (refFifo != FifoSizeUnknown && measuredFifo <= 0) {
        NothingMeasured(Station);
        AddResultLine("FIFO check: writing frames to " + std::string(boards.BoardName(Writer)) +
                      " stopped after " + std::to_string(bytesWritten) +
                      " bytes, no more than the reference board's FIFO and the endpoint "
                      "buffers hold; no size measured.");
        return;
    }
    TSectionReport* section = ReportSection(Station, "FIFO sizes");
    if (section) {
        // Nothing is compared without both product IDs.
        section->Outcome = (refFifo == FifoSizeUnknown || expectedFifo == FifoSizeUnknown)
                               ? soSkipped
                               : (measuredFifo == expectedFifo ? soPass : soFail);
        if (refFifo != FifoSizeUnknown)
            section->FifoMeasured = static_cast<int32_t>(measuredFifo);
        if (expectedFifo != FifoSizeUnknown)
            section->FifoExpected = expectedFifo;
    }
    // Without a product ID there is nothing to compare with: a size of 0 would cancel out, or
    // stand in for a size that was never read.
    if (refFifo == FifoSizeUnknown || expectedFifo == FifoSizeUnknown) {
        if (refFifo == FifoSizeUnknown)
            AddResultLine(ProductIdUnreadLine(boards, ref));
        if (expectedFifo == FifoSizeUnknown)
            AddResultLine(ProductIdUnreadLine(boards, uut));
        return;
    }
    if (measuredFifo == expectedFifo) {
        AddResultLine("FIFO sizes match.");
        return;
    }
    // The user's locale: Qt's default locale is the system one unless it was changed.
    const QLocale locale;
    AddResultLine("Warning:");
    AddResultLine("FIFO size mismatch detected!");
    AddResultLine("Reference board FIFO: " + std::to_string(refFifo / 1024) + "kB");
    AddResultLine("Bytes assumed held in other EP buffers: " +
                  FormatGeneral(EndpointBytes / 1024.0, locale) + "kB");
    AddResultLine("Board under test FIFO: " +
                  FormatGeneral(static_cast<double>(measuredFifo) / 1024.0, locale) +
                  "kB measured, expected " + std::to_string(expectedFifo / 1024) +
                  "kB from PID.");
    AddResultLine("Board under test may need to be re-Tolvarined!");
}
