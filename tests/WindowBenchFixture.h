#pragma once
// The simulated bench with the operator window, which owns its station, for the tests of what
// the window shows. The tests reach its controls by name, as a bench script does.
#include "app/MainForm.h"
#include "tests/BenchFixture.h"
#include "tests/FormControls.h"

class TWindowBenchFixture : public TSimBenchFixture {
protected:
    void SetUp() override
    {
        TSimBenchFixture::SetUp();
        Form = std::make_unique<TMainForm>();
    }

    void TearDown() override
    {
        Form.reset();
        TSimBenchFixture::TearDown();
    }

    TRunControls& Controls() { return *Form; }
    TStation& State() { return Form->Station(); }
    TBoardState& Boards() { return State().BoardState(); }
    // One detection tick, as the timer would deliver it.
    void Tick() { RunDetectionPoll(State(), Controls()); }
    // A click on a run button (RunSingleTest when SingleTest).
    void Run(bool SingleTest = false) { RunTestButton(State(), Controls(), SingleTest); }

    // The operator window's controls, found by name.
    TFormControls Window() const { return TFormControls(*Form); }
    TLogView& ResultLog() { return *Window().ResultMemo; }
    TLogView& DetailLog() { return *Window().Memo1; }
    std::vector<std::string> Result() { return ResultLog().Lines(); }
    std::vector<std::string> Detail() { return DetailLog().Lines(); }

    std::unique_ptr<TMainForm> Form;
};
