#include "ui/LogView.h"
#include "logcore/Logs.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {
using Lines = std::vector<std::string>;

// The two text boxes and the queue's receiver, registered as the window registers its own.
class LogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogMemos(&ResultMemo, &Memo1);
        SetLogReceiver(&Receiver);
    }
    void TearDown() override
    {
        SetLogReceiver(nullptr);
        SetLogMemos(nullptr, nullptr);
    }
    Lines Result() const { return ResultMemo.Lines(); }
    Lines Detail() const { return Memo1.Lines(); }

    TLogView ResultMemo;
    TLogView Memo1;
    TLogReceiver Receiver;
};

struct TLineCase {
    const char* Name;
    std::vector<std::string> Texts;  // added in turn with AddResultLine
    std::vector<int> Indices;         // what each call returned
    int MarkIndex;                    // -1: no mark
    bool Failed;
    Lines Expected;
};

TEST_F(LogsTest, AddAndMarkFollowTheLineModel)
{
    const std::vector<TLineCase> cases = {
        {"first lines are 0 and 1", {"a", "b"}, {0, 1}, -1, false, {"a", "b"}},
        {"the empty text adds one empty line", {"", "x"}, {0, 1}, -1, false, {"", "x"}},
        {"a leading CR LF gives an empty line first, which takes the mark",
         {"head", "\r\nTest 1 => x."}, {0, 1}, 1, false, {"head", "PASS", "Test 1 => x."}},
        {"two CR LF pairs in the middle add three lines",
         {"a\r\nb\r\nc", "d"}, {0, 3}, -1, false, {"a", "b", "c", "d"}},
        {"a trailing CR LF adds an empty last line", {"a\r\n", "b"}, {0, 2}, -1, false,
         {"a", "", "b"}},
        {"marking appends with nothing in between", {"Overall: ", "", "Fast DIO: "}, {0, 1, 2},
         2, true, {"Overall: ", "", "Fast DIO: FAIL"}},
        {"a mark past the last line changes nothing", {"Fast DIO: "}, {0}, 1, false,
         {"Fast DIO: "}},
        {"a negative index changes nothing", {"Fast DIO: "}, {0}, -1, true, {"Fast DIO: "}},
        {"tabs and lone CR or LF stay inside their line", {"\ta\rb\nc"}, {0}, 0, false,
         {"\ta\rb\ncPASS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogView resultMemo;  // a fresh one: numbers go on across emptying
        SetLogMemos(&resultMemo, &Memo1);
        std::vector<int> indices;
        for (const auto& text : c.Texts)
            indices.push_back(AddResultLine(text));
        if (c.MarkIndex >= 0 || c.Failed)
            MarkResultLine(c.MarkIndex, c.Failed);
        EXPECT_EQ(indices, c.Indices);
        Lines expected = c.Expected;
        // A lone CR survives as a line separator and reads back as LF.
        for (auto& line : expected)
            for (auto& ch : line)
                if (ch == '\r')
                    ch = '\n';
        EXPECT_EQ(resultMemo.Lines(), expected);
    }
}

TEST_F(LogsTest, TextInTheUsersCharacterSetShowsAsWritten)
{
    // An Arabic decimal separator arrives as two UTF-8 bytes and must show as one character.
    AddResultLine("Bytes assumed held in other EP buffers: 3\xD9\xAB" "5kB");
    ResultMemo.SelectAll();
    EXPECT_EQ(ResultMemo.SelectedText(),
              QString::fromUtf8("Bytes assumed held in other EP buffers: 3\u066B5kB"));
    EXPECT_EQ(Result(), Lines{"Bytes assumed held in other EP buffers: 3\xD9\xAB" "5kB"});
    // Bytes that are not UTF-8 are read one character each.
    AddResultLine("caf\xE9");
    EXPECT_EQ(Result().back(), "caf\xC3\xA9");
}

TEST_F(LogsTest, MarkingAfterEmptyingDoesNothingAndOtherLinesStay)
{
    const int heading = AddResultLine("Fast DIO: ");
    AddResultLine("below");
    MarkResultLine(heading, false);
    EXPECT_EQ(Result(), (Lines{"Fast DIO: PASS", "below"}));
    ResultMemo.ClearLines();
    EXPECT_EQ(ResultMemo.LineCount(), 0);
    MarkResultLine(heading, true);
    EXPECT_EQ(Result(), Lines{});
    // Lines written after the emptying take new numbers: the old heading's mark finds none
    // of them, as when the track bar empties the log while a run waits.
    const int again = AddResultLine("again");
    AddResultLine("and more");
    EXPECT_NE(again, heading);
    MarkResultLine(heading, true);
    EXPECT_EQ(Result(), (Lines{"again", "and more"}));
    MarkResultLine(again, false);
    EXPECT_EQ(Result(), (Lines{"againPASS", "and more"}));
}

TEST_F(LogsTest, Memo1TakesDirectTextByTheLineModel)
{
    AddDetailText("\r\n-------- Test 2 --------");
    EXPECT_EQ(Detail(), (Lines{"", "-------- Test 2 --------"}));
}

TEST_F(LogsTest, FiveEntriesBeforeOneFlushArriveInOrderAndLaterFlushesAddNothing)
{
    QueueLogLine("r1");
    QueueDetailLine("d1");
    QueueLogLine("r2");
    QueueDetailLine("d2\r\nd3");
    QueueLogLine("r3");
    AddResultLine("direct");  // written while the entries wait: it comes first
    EXPECT_EQ(Result(), Lines{"direct"});
    FlushPendingLog();
    EXPECT_EQ(Result(), (Lines{"direct", "r1", "r2", "r3"}));
    EXPECT_EQ(Detail(), (Lines{"d1", "d2", "d3"}));
    // The five posted events are still pending; handling them adds nothing more.
    QCoreApplication::processEvents();
    EXPECT_EQ(Result(), (Lines{"direct", "r1", "r2", "r3"}));
    EXPECT_EQ(Detail(), (Lines{"d1", "d2", "d3"}));
}

// A text box that, while the flush adds lines to it, has a worker queue a line: the worker
// must find LogMutex free, and its line comes with the next flush, after the batch.
class TBoxQueuingMeanwhile final : public TLogView {
public:
    std::atomic<int> WorkersThatWaited{0};
    void AddTexts(const std::vector<std::string_view>& Texts) override
    {
        if (Queued++ == 0) {
            std::thread([this] {
                if (!LogMutex().try_lock()) {
                    ++WorkersThatWaited;
                    return;
                }
                LogMutex().unlock();
                QueueLogLine("queued during the insertion");
            }).join();
        }
        TLogView::AddTexts(Texts);
    }

private:
    int Queued = 0;
};

TEST_F(LogsTest, TheFlushAddsOutsideTheLockAndKeepsEachLogsOrder)
{
    TBoxQueuingMeanwhile resultMemo;
    SetLogMemos(&resultMemo, &Memo1);
    std::thread([] {
        QueueLogLine("r1");
        QueueDetailLine("d1\r\nd2");
        QueueLogLine("r2\r\nr3");
        QueueDetailLine("d3");
    }).join();
    FlushPendingLog();
    EXPECT_EQ(resultMemo.WorkersThatWaited, 0);
    EXPECT_EQ(resultMemo.Lines(), (Lines{"r1", "r2", "r3"}));
    EXPECT_EQ(Detail(), (Lines{"d1", "d2", "d3"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(resultMemo.WorkersThatWaited, 0);
    EXPECT_EQ(resultMemo.Lines(), (Lines{"r1", "r2", "r3", "queued during the insertion"}));
}

TEST_F(LogsTest, QueuedLinesReachTheLogsWhenEventsAreProcessed)
{
    std::thread worker([] { QueueLogLine("from a worker"); });
    worker.join();
    EXPECT_EQ(Result(), Lines{});
    QCoreApplication::processEvents();
    EXPECT_EQ(Result(), Lines{"from a worker"});
}

TEST_F(LogsTest, TwoThreadsQueuingAtOnceKeepEachEntryWholeAndEachThreadsOrder)
{
    constexpr int PerThread = 2000;
    auto work = [](char name) {
        for (int i = 0; i < PerThread; ++i)
            QueueDetailLine(std::string(1, name).append(std::to_string(i) + "\r\n" + name + "+"));
    };
    std::thread a(work, 'a'), b(work, 'b');
    a.join();
    b.join();
    FlushPendingLog();
    const Lines lines = Detail();
    ASSERT_EQ(lines.size(), 2u * 2 * PerThread);
    int next[2] = {0, 0};
    for (size_t i = 0; i < lines.size(); i += 2) {
        const char name = lines[i][0];
        ASSERT_TRUE(name == 'a' || name == 'b') << lines[i];
        int& expected = next[name - 'a'];
        EXPECT_EQ(lines[i], std::string(1, name).append(std::to_string(expected)));
        EXPECT_EQ(lines[i + 1], std::string(1, name) + "+");  // the entry is not split
        ++expected;
    }
    EXPECT_EQ(next[0], PerThread);
    EXPECT_EQ(next[1], PerThread);
}

// A worker's lines carry its run: once the next click has begun a new run they are dropped,
// both those still queued and those queued later; lines of no run always arrive.
TEST_F(LogsTest, AWorkersLinesNeverReachALaterRun)
{
    const uint32_t earlier = CurrentLogRun();
    std::thread([&] {
        QueueLogLine("queued in its own run", earlier);
        QueueDetailLine("detail in its own run", earlier);
    }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(Result(), Lines{"queued in its own run"});

    std::thread([&] { QueueLogLine("still queued as the next run begins", earlier); }).join();
    BeginLogRun();
    EXPECT_NE(CurrentLogRun(), earlier);
    std::thread([&] {
        QueueLogLine("queued during the next run", earlier);
        QueueDetailLine("detail during the next run", earlier);
        QueueLogLine("a line of the next run", CurrentLogRun());
        QueueLogLine("a line of no run");
    }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(Result(),
              (Lines{"queued in its own run", "a line of the next run", "a line of no run"}));
    EXPECT_EQ(Detail(), Lines{"detail in its own run"});
}

// While a step holds the queue, processing events leaves the workers' lines queued; they
// arrive, in order, the first time events are processed after the hold.
TEST_F(LogsTest, AHoldKeepsQueuedLinesUntilItEnds)
{
    {
        const TLogFlushHold hold;
        std::thread([] { QueueLogLine("worker 1"); }).join();
        QCoreApplication::processEvents();
        AddResultLine("the step's own line");
        std::thread([] { QueueLogLine("worker 2"); }).join();
        QCoreApplication::processEvents();
        EXPECT_EQ(Result(), Lines{"the step's own line"});
    }
    EXPECT_EQ(Result(), Lines{"the step's own line"});
    QCoreApplication::processEvents();
    EXPECT_EQ(Result(), (Lines{"the step's own line", "worker 1", "worker 2"}));
}

TEST_F(LogsTest, LinesQueuedWhileNoWindowExistsAreDropped)
{
    QueueLogLine("queued before the window goes");
    SetLogReceiver(nullptr);  // as the window does when it is destroyed
    QueueLogLine("queued after the window is gone");  // must not touch the destroyed window
    SetLogReceiver(&Receiver);
    QCoreApplication::processEvents();
    EXPECT_EQ(Result(), Lines{});
}
}  // namespace
