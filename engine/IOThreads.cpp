#include "engine/IOThreads.h"

#include "board/BoardOps.h"
#include "board/Vornex.h"
#include "logcore/HexText.h"
#include "logcore/Logs.h"

#include <QDeadlineTimer>

#include <string>

namespace {
constexpr uint32_t ReaderFrameWords = 256;  // the reader receives the pattern in four frames
constexpr uint32_t ReadFrames = 4;
constexpr int32_t MismatchLineCap = 20;  // mismatch lines per body; then one "More..." line
// Transfers in a row that move no whole word are logged as any other up to this many. A board
// that keeps answering so would otherwise have two lines queued for every pass until the
// lock-up ends the test 32 seconds later: past this count one line says so, and the rest of
// the run is retried quietly, a millisecond apart, until a transfer moves data again.
constexpr int32_t LoggedIdleTransfers = 64;

void AppendHex4(std::string& Text, uint16_t Word) { AppendHexDigits(Text, Word, 4); }

}  // namespace

// ---- TIOThread

TIOThread::TIOThread(uint32_t Device_, TBoardStatePtr Boards_, TWordBufferPtr WriteStorage_,
                     TWordBufferPtr ReadStorage_)
    : TWorker(Device_, std::move(Boards_)), WriteStorage(std::move(WriteStorage_)),
      ReadStorage(std::move(ReadStorage_))
{
}

void TIOThread::Finish()
{
    WriteStorage.reset();
    ReadStorage.reset();
    Done.store(true, std::memory_order_release);
}

bool ThreadDone(TIOThread& Worker)
{
    if (!Worker.IsDone())
        Worker.wait(QDeadlineTimer(1));  // returns early when the thread ends
    return Worker.IsDone();
}

// ---- TWriteThread

void TWriteThread::run()
{
    uint32_t bytes = 0;
    uint32_t status = 0;
    if (!StreamFrame(static_cast<uint32_t>(WriteStorage->size()), WriteStorage->data(), &bytes,
                     status)) {
        Finish();  // given up before its frame: nothing more
        return;
    }
    if (status != 0) {
        QueueLine("  Error " + std::to_string(status) + " writing frame to " +
                  BoardName(Device) + ".");
        if (status == ERROR_DEVICE_REMOVED)
            NoteDisconnect(Device);
        SetFailed();
    } else {
        const int64_t asked = 2 * static_cast<int64_t>(WriteStorage->size());
        Short = bytes < asked ? asked - bytes : 0;
        QueueLine("    Successfully wrote " + std::to_string(bytes) + " to " +
                  BoardName(Device) + ".");
    }
    CloseStream();
    Finish();
}

// ---- TReadThread

TReadThread::TFrameRead TReadThread::ReceiveFrame(uint32_t Frame, uint32_t& Bytes,
                                                  std::string& FrameText)
{
    uint16_t* const frameStart = ReadStorage->data() + Frame * ReaderFrameWords;
    uint32_t remaining = ReaderFrameWords;
    int32_t idleTransfers = 0;  // transfers in a row that moved no whole word
    for (;;) {
        if (idleTransfers > LoggedIdleTransfers)
            SleepOneMs();
        // After a partial transfer only the missing words are asked for, straight into place.
        uint32_t status = 0;
        if (!StreamFrame(remaining, frameStart + ReaderFrameWords - remaining, &Bytes, status) ||
            isInterruptionRequested())
            return frStopped;  // nothing is said about this transfer
        if (status != 0) {
            SetFailed();
            QueueLine("  Error " + std::to_string(status) + " reading frame from " +
                      BoardName(Device) + ".");
            if (status == ERROR_DEVICE_REMOVED)
                NoteDisconnect(Device);
            return frFailed;
        }
        if (Bytes > 2 * remaining) {
            // The library claims more than was asked for: what it wrote cannot be trusted, and
            // asking again for a negative remainder would land outside the frame.
            SetFailed();
            QueueLine("  Error: StreamFrame read " + std::to_string(Bytes) + " bytes from " +
                      BoardName(Device) + ", more than the " + std::to_string(2 * remaining) +
                      " asked for.");
            return frFailed;
        }
        std::string readLine =
            "    StreamFrame read " + std::to_string(Bytes) + " from " + BoardName(Device);
        FrameText.assign(readLine);
        FrameText += "\r\n";
        if (Bytes == 2 * remaining) {
            QueueLine(std::move(readLine));
            QueueLine("    All expected data read, breaking out of repeat.");
            return frComplete;
        }
        idleTransfers = Bytes / 2 == 0 ? idleTransfers + 1 : 0;
        if (idleTransfers == LoggedIdleTransfers + 1)
            QueueLine("    StreamFrame moves no data from " + std::string(BoardName(Device)) +
                      "; retrying without logging each transfer.");
        if (idleTransfers > LoggedIdleTransfers)
            continue;
        QueueLine(std::move(readLine));
        remaining -= Bytes / 2;
        QueueLine("    Bytes Remaining to transfer: " + std::to_string(2 * remaining));
    }
}

bool TReadThread::CompareFrame(uint32_t Frame, std::string& FrameText)
{
    const uint16_t* const received = ReadStorage->data();
    const uint16_t* const expected = WriteStorage->data();
    const int32_t first = static_cast<int32_t>(Frame * ReaderFrameWords);
    for (int32_t i = first; i < first + static_cast<int32_t>(ReaderFrameWords); ++i) {
        const int32_t position = i - Lag;  // where this word stands in the pattern
        if (position < 0)
            continue;
        const uint16_t got = received[i];
        const uint16_t want = expected[position];
        if (got != want) {
            FrameText += "got ";
            AppendHex4(FrameText, got);
            FrameText += " expected ";
            AppendHex4(FrameText, want);
            FrameText += ", --- fail";
            SetFailed();
            if (Mismatches == 0) {
                FirstPosition = position;
                FirstExpected = want;
                FirstReceived = got;
            }
            HighMask |= static_cast<uint16_t>(got & ~want);
            LowMask |= static_cast<uint16_t>(~got & want);
            if (isInterruptionRequested())
                return false;  // the text goes out as far as it got
            if (Mismatches < MismatchLineCap) {
                std::string line = "\tMismatch @ ";
                AppendHex(line, static_cast<uint32_t>(position));
                line += ": ";
                AppendHex4(line, got);
                line += " <> ";
                AppendHex4(line, want);
                QueueLine(std::move(line));
            } else if (Mismatches == MismatchLineCap) {
                QueueLine("\tMore mismatches...");
            }
            ++Mismatches;
        }
        FrameText += "\r\n";
    }
    return true;
}

void TReadThread::run()
{
    uint32_t bytes = 0;
    // One buffer for every frame's detail text: a header and up to 256 word lines of
    // "got XXXX expected XXXX, --- fail" with CR LF.
    std::string frameText;
    frameText.reserve(96 + ReaderFrameWords * 34);

    for (uint32_t frame = 0; frame < ReadFrames; ++frame) {
        QueueLine("  for iReadFrame := 0 to 3 do begin: loop= " + std::to_string(frame));
        if (isInterruptionRequested())
            break;
        const TFrameRead outcome = ReceiveFrame(frame, bytes, frameText);
        if (outcome == frStopped || isInterruptionRequested())
            break;
        if (outcome == frFailed)
            continue;  // not compared, no detail text
        QueueLine("    Logging received packet data while");
        QueueLine("    Beginning check for mismatch/stuck bits");
        CompareFrame(frame, frameText);
        QueueDetail(frameText);  // copied once into the queue; the buffer is kept
    }

    CloseStream();
    if (!isInterruptionRequested()) {
        const uint16_t complexMask = HighMask & LowMask;
        const uint16_t high = HighMask & static_cast<uint16_t>(~complexMask);
        const uint16_t low = LowMask & static_cast<uint16_t>(~complexMask);
        if (high != 0)
            QueueLine("\tBits that may be stuck high: " + Hex4(high));
        if (low != 0)
            QueueLine("\tBits that may be stuck low: " + Hex4(low));
        if (complexMask != 0)
            QueueLine("\tBits with more complex errors: " + Hex4(complexMask));
    }
    Finish();
}

// ---- TCheckFIFOWriteThread

void TCheckFIFOWriteThread::run()
{
    FramesWritten->store(0);
    Frame.fill(0);
    for (;;) {
        uint32_t bytes = 0;  // a stalled write shows as a count that stops
        uint32_t status = 0;
        if (!StreamFrame(FrameWords, Frame.data(), &bytes, status))
            return;  // given up: its check has moved on
        // A library's transfer time-out on a full path is the stall itself: the count has
        // stopped, and the check measures it as it would a transfer still pending.
        if (status == ERROR_SEM_TIMEOUT && bytes == 0)
            return;
        // Asked to stop, the check closed the stream: a write still pending then ends aborted,
        // and one begun after the close finds the stream shut. Either is the check's own doing.
        if ((status == ERROR_OPERATION_ABORTED || status == ERROR_INVALID_HANDLE) &&
            isInterruptionRequested())
            return;
        if (status != 0) {
            QueueLine("Error " + std::to_string(status) + " writing frame to " +
                      BoardName(Device) + ".");
            if (status == ERROR_DEVICE_REMOVED)
                NoteDisconnect(Device);
            FailedStatus->store(status);
            return;
        }
        FramesWritten->fetch_add(1);
        if (isInterruptionRequested())
            return;
    }
}
