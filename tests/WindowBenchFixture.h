#pragma once
// The simulated bench with the operator window, for the tests of what the window shows.
#include "app/AppStart.h"
#include "app/MainForm.h"
#include "ui/LogView.h"
#include "tests/BenchFixture.h"

class TWindowBenchFixture : public TSimBenchFixture {
protected:
    void SetUp() override
    {
        TSimBenchFixture::SetUp();
        CreateMainForm();
    }

    void TearDown() override
    {
        DestroyMainForm();
        TSimBenchFixture::TearDown();
    }

    TRunControls& Controls() { return *MainForm; }
    // One detection tick, as the timer would deliver it.
    void Tick() { RunDetectionPoll(Controls()); }

    std::vector<std::string> Result() { return MainForm->ResultMemo->Lines(); }
    std::vector<std::string> Detail() { return MainForm->Memo1->Lines(); }
};
