#include "script/ScriptRunner.h"

#include "app/OperatorPanel.h"
#include "app/StationRecorder.h"

#include "app/AppStart.h"
#include "app/MainForm.h"
#include "sim/BenchNumbers.h"
#include "sim/Quoted.h"
#include "script/RuntimeFolder.h"
#include "script/WindowControls.h"
#include "engine/RunDriver.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ostream>

// ---------------------------------------------------------------- running a script

void ExitProcessNow(int Status)
{
    std::fflush(nullptr);
    RemovePrivateRuntimeDir();
    std::_Exit(Status);
}

TScriptRunner::TScriptRunner(TMainForm& WindowIn, TSimBench& BenchIn, std::ostream& OutIn,
                             std::ostream& ErrIn, TScriptExit ExitIn)
    : Window(WindowIn), Bench(BenchIn), Out(OutIn), Err(ErrIn), Exit(std::move(ExitIn))
{
}

TScriptRunner::~TScriptRunner() { EndOrderly(); }

int TScriptRunner::Run(const std::string& ScriptName, std::string_view Text)
{
    Name = ScriptName;
    State = TState::Running;
    // A fresh owner per run: destroying it at the end drops the timers of `after` commands
    // that have not fired and the poll counter's connection.
    TimerOwner = std::make_unique<QObject>();
    // Connected after the window's own handler, so the count moves once the poll has run.
    QObject::connect(&NamedControl<QTimer>(Window, "CheckTime"), &QTimer::timeout, TimerOwner.get(),
                     [this] { ++PollCount; });

    size_t pos = 0;
    int lineNumber = 0;
    while (pos < Text.size() && State == TState::Running) {
        size_t end = Text.find('\n', pos);
        if (end == std::string_view::npos)
            end = Text.size();
        std::string_view raw = Text.substr(pos, end - pos);
        pos = end + 1;
        CurrentLine = ++lineNumber;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        TScriptLine line;
        std::string error;
        if (!SplitScriptLine(raw, line, error)) {
            Fail(error);
            break;
        }
        if (line.Words.empty())
            continue;
        Execute(line, 0);
        Out.flush();
        Ended();
    }
    Out.flush();
    TimerOwner.reset();
    if (ExitPending) {
        // The error came while a run was in progress; that run has ended and kept its record.
        ExitPending = false;
        EndOrderly();
        Exit(ScriptFailed);
    }
    return State == TState::Failed ? ScriptFailed : ScriptCompleted;
}

void TScriptRunner::EndOrderly()
{
    // Every record written and the write-ahead log checkpointed before the process may end.
    if (!Recorder)
        return;
    TRunState& run = Window.Station().Run;
    if (run.ReportSink == Recorder.get())
        run.ReportSink = nullptr;
    if (TOperatorPanel* panel = FindOperatorPanel(Window); panel && panel->Recorder() == Recorder.get())
        panel->SetRecorder(nullptr);
    Recorder.reset();
}

bool TScriptRunner::Fail(const std::string& Reason)
{
    if (State == TState::Failed)
        return false;  // one error per run: a stopped script reports nothing more
    Out.flush();  // what the script printed before the error comes first
    Err << Name << ':' << CurrentLine << ": " << Reason << '\n';
    Err.flush();
    State = TState::Failed;
    // A run in progress ends first, as a close request lets it: no further command runs, its
    // record is stored as its verdict shows, and the exit follows once the handlers returned.
    if (RunInProgress(Window.Station())) {
        ExitPending = true;
        return false;
    }
    EndOrderly();
    Exit(ScriptFailed);
    return false;
}

bool TScriptRunner::Ended()
{
    if (State == TState::Running && !Window.isVisible())
        State = TState::Closed;
    return State != TState::Running;
}

bool TScriptRunner::CheckArgs(const TCall& Call, size_t Min, size_t Max, const char* Usage)
{
    const size_t count = Call.ArgCount();
    if (count < Min || count > Max)
        return Fail(Call.Name() + ": wrong number of arguments (usage: " + Usage + ")");
    return true;
}

bool TScriptRunner::ParseUnsigned(const std::string& Word, uint64_t Max, uint64_t& Value)
{
    switch (ReadWholeNumber(Word, Max, Value)) {
    case TNumberRead::Ok:
        return true;
    case TNumberRead::TooLarge:
        return Fail("number " + Word + " is too large (at most " + std::to_string(Max) + ")");
    case TNumberRead::NotANumber:
        break;
    }
    return Fail("bad number " + Quoted(Word));
}

bool TScriptRunner::ParseDecimal(const std::string& Word, double& Value)
{
    if (IsHexWord(Word)) {
        uint64_t whole = 0;
        if (!ParseUnsigned(Word, UINT32_MAX, whole))
            return false;
        Value = static_cast<double>(whole);
        return true;
    }
    if (ReadDecimalNumber(Word, Value) != TNumberRead::Ok)
        return Fail("bad number " + Quoted(Word));
    return true;
}

bool TScriptRunner::ParseIndex(const std::string& Word, uint32_t& Index)
{
    // The bench itself refuses an index that names no board slot, with its own words.
    uint64_t value = 0;
    if (!ParseUnsigned(Word, UINT32_MAX, value))
        return false;
    Index = static_cast<uint32_t>(value);
    return true;
}

int RunScriptOnOperatorWindow(TSimBench& Bench, const std::string& Name, std::string_view Text,
                              std::ostream& Out, std::ostream& Err, TScriptExit Exit,
                              const std::function<void(TMainForm&)>& Prepare)
{
    auto window = std::make_unique<TMainForm>();
    if (Prepare)
        Prepare(*window);
    ShowCentred(*window);
    int status = ScriptCompleted;
    {
        TScriptRunner runner(*window, Bench, Out, Err, std::move(Exit));
        status = runner.Run(Name, Text);
    }
    Out.flush();
    Err.flush();
    window.reset();  // lines still queued are dropped
    return status;
}
