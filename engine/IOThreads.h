#pragma once
// The stream worker threads of the fast tests and the writer of the FIFO size check.
#include "engine/WordBuffer.h"
#include "engine/Worker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Base of the fast test's two workers. Created unstarted ("suspended") for its board; the owner
// sets the reader's Lag and starts it. The body runs once and sets Done as its last act.
class TIOThread : public TWorker {
public:
    // Each worker keeps its own share of both buffers until its body ends, so that storage
    // stays valid for a worker that outlives the run after a lock-up.
    TIOThread(uint32_t Device, TBoardStatePtr Boards, TWordBufferPtr WriteStorage,
              TWordBufferPtr ReadStorage);

    // Done is stored last with release order, so an owner that loads it true (acquire) also
    // sees Failed and every line the worker queued before it.
    bool HasFailed() const { return Failed.load(std::memory_order_acquire); }
    bool IsDone() const { return Done.load(std::memory_order_acquire); }

protected:
    void SetFailed() { Failed.store(true, std::memory_order_release); }
    // The last step of a body: lets go of the buffers, then publishes Done.
    void Finish();

    TWordBufferPtr WriteStorage;
    TWordBufferPtr ReadStorage;

private:
    std::atomic<bool> Failed{false};
    std::atomic<bool> Done{false};
};

// Sends WriteBuffer as one frame of 1024 words to Device. It ignores stop requests.
class TWriteThread final : public TIOThread {
public:
    using TIOThread::TIOThread;

    // Bytes of the frame a successful transfer did not move; read once the body is done.
    int64_t BytesShort() const { return Short; }

protected:
    void run() override;

private:
    int64_t Short = 0;
};

// Receives four frames of 256 words into ReadBuffer, compares them with the pattern and
// reports mismatches and bits that look stuck.
class TReadThread final : public TIOThread {
public:
    using TIOThread::TIOThread;

    uint8_t Lag = 0;  // words by which the received data trails the pattern

    // The body's findings, read once it is done: mismatching words and the stuck-bit masks.
    int32_t MismatchCount() const { return Mismatches; }
    uint16_t HighBits() const { return HighMask; }
    uint16_t LowBits() const { return LowMask; }
    // The first mismatching word: its position in the pattern, the word expected and received.
    int32_t FirstMismatchPosition() const { return FirstPosition; }
    uint16_t FirstMismatchExpected() const { return FirstExpected; }
    uint16_t FirstMismatchReceived() const { return FirstReceived; }

protected:
    void run() override;

private:
    enum TFrameRead { frComplete, frFailed, frStopped };
    // Reads frame Frame into its place in ReadBuffer, asking again for what a partial
    // transfer left; FrameText gets the header of the last transfer.
    TFrameRead ReceiveFrame(uint32_t Frame, uint32_t& Bytes, std::string& FrameText);
    // Compares frame Frame with the pattern; false when a stop request ended it early.
    bool CompareFrame(uint32_t Frame, std::string& FrameText);

    // Over the whole body, not per frame.
    uint16_t HighMask = 0;  // bits seen 1 where 0 was expected
    uint16_t LowMask = 0;   // bits seen 0 where 1 was expected
    int32_t Mismatches = 0;
    int32_t FirstPosition = 0;
    uint16_t FirstExpected = 0;
    uint16_t FirstReceived = 0;
};

// Reports whether Worker has finished, giving it up to 1 ms to do so when it has not yet.
bool ThreadDone(TIOThread& Worker);

// The FIFO check's writer: frames of zero words to Device until a stop is requested after a
// successful frame, or a transfer fails.
class TCheckFIFOWriteThread final : public TWorker {
public:
    using TWorker::TWorker;
    // Frames written successfully so far; written by this thread only, read by the window
    // thread and the check's drain while it runs. Shared, so that either of them can be left
    // behind on its own when a transfer does not return.
    const std::shared_ptr<std::atomic<int32_t>> FramesWritten =
        std::make_shared<std::atomic<int32_t>>(0);
    // The status of the transfer that ended the body with an error (its line is queued), 0
    // otherwise; shared for the same reason. A write that timed out without moving a word is
    // no error: the path is full, which is the stall the check waits for.
    const std::shared_ptr<std::atomic<uint32_t>> FailedStatus =
        std::make_shared<std::atomic<uint32_t>>(0);

    static constexpr uint32_t FrameWords = 256;

protected:
    void run() override;

private:
    std::array<uint16_t, FrameWords> Frame{};
};
