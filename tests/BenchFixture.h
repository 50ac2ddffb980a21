#pragma once
// A fresh operator window on a fresh simulated bench, with the shared state as at start.
#include "app/AppStart.h"
#include "app/MainForm.h"
#include "bench/SimBench.h"
#include "board/BoardOps.h"
#include "log/LogMemo.h"
#include "log/LogView.h"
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
    void SetUp() override
    {
        Bench = std::make_unique<TSimBench>();
        SetDeviceLibrary(Bench.get());
        RefIndex = NoDevice;
        UutIndex = NoDevice;
        UutCanRead = UutCanWrite = false;
        LastDetectState = 4;
        TestPlanLogged = false;
        TestTable = {{{0, 1, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 0, 1}}};
        RefDisconnected = UutDisconnected = false;
        CreateMainForm();
    }

    void TearDown() override
    {
        DestroyMainForm();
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
    // One detection tick, as the timer would deliver it.
    void Tick() { MainForm->CheckTimeTimer(); }
    void ProcessEvents() { QCoreApplication::processEvents(); }

    static std::vector<std::string> Result() { return MainForm->ResultMemo->Lines(); }
    static std::vector<std::string> Detail() { return MainForm->Memo1->Lines(); }

    std::unique_ptr<TSimBench> Bench;
};
