#pragma once
// A fresh simulated bench with the shared state as at start, and the station's controls and
// logs: by default a station without a window (two text boxes registered with the logs and
// plain control values), or the operator window for the tests that test it.
#include "app/AppStart.h"
#include "app/MainForm.h"
#include "sim/SimBench.h"
#include "board/BoardOps.h"
#include "engine/RunDriver.h"
#include "engine/StationControls.h"
#include "logcore/Logs.h"
#include "ui/LogView.h"
#include "plan/Detection.h"
#include "plan/TestPlan.h"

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
        ResetDetection();
        ResetTestPlan();
        ClearDisconnections();
        ResetRunState();
        if (WithWindow) {
            CreateMainForm();
            return;
        }
        ResultMemo = std::make_unique<TLogView>();
        Memo1 = std::make_unique<TLogView>();
        SetLogMemos(ResultMemo.get(), Memo1.get());
        SetLogReceiver(&Receiver);
    }

    void TearDown() override
    {
        if (WithWindow) {
            DestroyMainForm();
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
            return *MainForm;
        return Station;
    }
    // One detection tick, as the timer would deliver it.
    void Tick() { RunDetectionPoll(Controls()); }
    void ProcessEvents() { QCoreApplication::processEvents(); }

    TLogView& ResultLog() { return WithWindow ? *MainForm->ResultMemo : *ResultMemo; }
    TLogView& DetailLog() { return WithWindow ? *MainForm->Memo1 : *Memo1; }
    std::vector<std::string> Result() { return ResultLog().Lines(); }
    std::vector<std::string> Detail() { return DetailLog().Lines(); }

    std::unique_ptr<TSimBench> Bench;
    TStationControls Station;
    TLogReceiver Receiver;

private:
    const bool WithWindow;
    std::unique_ptr<TLogView> ResultMemo;
    std::unique_ptr<TLogView> Memo1;
};

// The same bench with the operator window, for the tests of what the window shows.
class TWindowBenchFixture : public TBenchFixture {
protected:
    TWindowBenchFixture() : TBenchFixture(true) {}
};
