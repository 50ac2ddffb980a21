#pragma once
// A fresh simulated bench and a fresh station without a window: its own state, plain control
// values, and the two logs kept in line logs registered with the log queue. The engine's tests
// use it and link nothing above the engine; tests/WindowBenchFixture.h has the operator
// window, which owns its station, instead.
#include "board/BoardOps.h"
#include "engine/RunDriver.h"
#include "engine/Station.h"
#include "engine/StationControls.h"
#include "logcore/LineLog.h"
#include "logcore/Logs.h"
#include "plan/Detection.h"
#include "plan/TestPlan.h"
#include "sim/SimBench.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The bench; the station, its controls and its logs are the subclass's.
class TSimBenchFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bench = std::make_unique<TSimBench>();
        SetDeviceLibrary(Bench.get());
    }

    void TearDown() override { SetDeviceLibrary(nullptr); }

    void Plug(uint32_t Index, uint32_t Pid, bool Reference = false)
    {
        std::string error;
        ASSERT_TRUE(Bench->Plug(Index, Pid, Reference, std::nullopt, error)) << error;
    }
    void Cable(uint32_t A, uint32_t B)
    {
        std::string error;
        ASSERT_TRUE(Bench->SetCable(A, B, error)) << error;
    }
    void Fault(uint32_t Index, std::vector<std::string> Words)
    {
        std::string error;
        ASSERT_TRUE(Bench->SetFault(Index, Words, error)) << error;
    }
    // A reference board (0x800F) at 0 and a board under test (0x800C) at 1, cabled.
    void StandardBench()
    {
        Plug(0, 0x800F, true);
        Plug(1, 0x800C);
        Cable(0, 1);
    }
    void ProcessEvents() { QCoreApplication::processEvents(); }

    std::unique_ptr<TSimBench> Bench;
};

// A station without a window on the bench.
class TBenchFixture : public TSimBenchFixture {
protected:
    void SetUp() override
    {
        TSimBenchFixture::SetUp();
        StationState = std::make_unique<TStation>();  // fresh on every SetUp
        SetLogMemos(&ResultMemo, &Memo1);
        SetLogReceiver(&Receiver);
    }

    void TearDown() override
    {
        SetLogReceiver(nullptr);
        SetLogMemos(nullptr, nullptr);
        TSimBenchFixture::TearDown();
    }

    TRunControls& Controls() { return Station; }
    TStation& State() { return *StationState; }
    TBoardState& Boards() { return State().BoardState(); }
    // One detection tick, as the timer would deliver it.
    void Tick() { RunDetectionPoll(State(), Controls()); }
    // A click on a run button (RunSingleTest when SingleTest).
    void Run(bool SingleTest = false) { RunTestButton(State(), Controls(), SingleTest); }

    TLineLog& ResultLog() { return ResultMemo; }
    TLineLog& DetailLog() { return Memo1; }
    std::vector<std::string> Result() { return ResultMemo.Lines(); }
    std::vector<std::string> Detail() { return Memo1.Lines(); }

    TStationControls Station;
    TLogReceiver Receiver;

private:
    std::unique_ptr<TStation> StationState;
    TLineLog ResultMemo;
    TLineLog Memo1;
};
