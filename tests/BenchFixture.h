#pragma once
// A fresh simulated bench and a fresh station, with the station's controls and logs: by
// default a station without a window (its own state, two text boxes registered with the logs
// and plain control values), or the operator window, which owns its station, for the tests
// that test it.
#include "app/MainForm.h"
#include "sim/SimBench.h"
#include "board/BoardOps.h"
#include "engine/RunDriver.h"
#include "engine/Station.h"
#include "engine/StationControls.h"
#include "ui/LogMemo.h"
#include "logcore/Logs.h"
#include "ui/LogView.h"
#include "plan/Detection.h"
#include "plan/TestPlan.h"
#include "tests/FormControls.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class TBenchFixture : public ::testing::Test {
protected:
    explicit TBenchFixture(bool WithWindow_ = false) : WithWindow(WithWindow_) {}

    void SetUp() override
    {
        Bench = std::make_unique<TSimBench>();
        SetDeviceLibrary(Bench.get());
        if (WithWindow) {
            Form = std::make_unique<TMainForm>();
            return;
        }
        HeadlessStation = std::make_unique<TStation>();
        ResultMemo = std::make_unique<TLogMemo>();
        Memo1 = std::make_unique<TLogView>();
        SetLogMemos(ResultMemo.get(), Memo1.get());
        SetLogReceiver(&Receiver);
    }

    void TearDown() override
    {
        if (WithWindow) {
            Form.reset();
        } else {
            SetLogReceiver(nullptr);
            SetLogMemos(nullptr, nullptr);
        }
        SetDeviceLibrary(nullptr);
    }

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
    // The controls the run and the poll use: the window's or the station's.
    TRunControls& Controls()
    {
        if (WithWindow)
            return *Form;
        return Station;
    }
    // The station's state: the window's own, or the fresh one of the station without it.
    TStation& State() { return WithWindow ? Form->Station() : *HeadlessStation; }
    TBoardState& Boards() { return State().BoardState(); }
    // One detection tick, as the timer would deliver it.
    void Tick() { RunDetectionPoll(State(), Controls()); }
    // A click on a run button (RunSingleTest when SingleTest).
    void Run(bool SingleTest = false) { RunTestButton(State(), Controls(), SingleTest); }
    void ProcessEvents() { QCoreApplication::processEvents(); }

    TLogMemo& ResultLog() { return WithWindow ? *TFormControls(*Form).ResultMemo : *ResultMemo; }
    TLogView& DetailLog() { return WithWindow ? *TFormControls(*Form).Memo1 : *Memo1; }
    // The operator window's controls, found by name; window tests only.
    TFormControls Window() const { return TFormControls(*Form); }
    std::vector<std::string> Result() { return ResultLog().Lines(); }
    std::vector<std::string> Detail() { return DetailLog().Lines(); }

    std::unique_ptr<TSimBench> Bench;
    TStationControls Station;
    TLogReceiver Receiver;
    std::unique_ptr<TMainForm> Form;  // window tests only

private:
    const bool WithWindow;
    std::unique_ptr<TStation> HeadlessStation;
    std::unique_ptr<TLogMemo> ResultMemo;
    std::unique_ptr<TLogView> Memo1;
};

// The same bench with the operator window, for the tests of what the window shows.
class TWindowBenchFixture : public TBenchFixture {
protected:
    TWindowBenchFixture() : TBenchFixture(true) {}
};
