#pragma once
// The bench of the engine's tests: a reference board at 0 (product ID 0x800F) and a board under
// test at 1, cabled and detected. The detection poll is stopped afterwards, so that nothing
// closes the boards behind a test's back.
#include "engine/IOThreads.h"
#include "logcore/Logs.h"
#include "tests/BenchFixture.h"

#include <QElapsedTimer>
#include <QThread>

class TEngineTest : public TBenchFixture {
protected:
    void SetUp() override
    {
        TBenchFixture::SetUp();
        Plug(0, 0x800F, true);
        Plug(1, 0x800F);  // implies 8192 FIFO bytes, like the reference board
        Cable(0, 1);
        Tick();
        Station.StopDetectionTimer();
        ResultStart = ResultLog().LineCount();
        DetailStart = DetailLog().LineCount();
    }

    void TearDown() override
    {
        // A given-up worker still inside the bench would outlive it.
        EXPECT_TRUE(WaitUntil([] { return GivenUpWorkerCount() == 0; }, 5000))
            << "a given-up worker was never released";
        TBenchFixture::TearDown();
    }

    void Unplug(uint32_t Index)
    {
        std::string error;
        ASSERT_TRUE(Bench->Unplug(Index, error)) << error;
    }

    // Processes events until Condition holds or Ms milliseconds have passed.
    template <typename TCondition>
    static bool WaitUntil(TCondition Condition, int Ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (!Condition()) {
            if (timer.elapsed() > Ms)
                return false;
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        return true;
    }

    // Lines added to either log since the test began, once the queue has been shown.
    std::vector<std::string> NewResultLines()
    {
        FlushPendingLog();
        const auto lines = Result();
        return {lines.begin() + ResultStart, lines.end()};
    }
    std::vector<std::string> NewDetailLines()
    {
        FlushPendingLog();
        const auto lines = Detail();
        return {lines.begin() + DetailStart, lines.end()};
    }

    int ResultStart = 0;
    int DetailStart = 0;
};
