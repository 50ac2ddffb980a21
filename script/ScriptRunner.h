#pragma once
// Bench scripts: a line-by-line command language that drives the operator window and the
// simulated bench the way a person at the bench would, and prints what the window shows.
// Events are processed only where a person's action would let them be: inside `tick`, `wait`
// and `wait-released`, inside `after` timers and inside the window's own handlers.
#include "script/ScriptLine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

class QObject;
class TSimBench;
class TMainForm;
class TStationRecorder;

// Exit statuses of a script run.
constexpr int ScriptCompleted = 0;  // ran to its end, or to `close`
constexpr int ScriptFailed = 2;     // a script error, an unreadable file, a bad command line

// What a script error does once its line is written: the program's is ExitProcessNow. It is
// called once the records of `records PATH` are written and closed and, for an error during a
// run, once that run has ended. An exit that returns (a test's) leaves the runner stopped: no
// further command runs, and Run returns ScriptFailed once the window's handlers have returned.
using TScriptExit = std::function<void(int Status)>;

// Flushes every stream, removes the private runtime folder and ends the process at once with
// Status: the error may come from an `after` command inside a run that waits for its workers,
// and a worker may be hung in a transfer, so nothing may wait for anything.
[[noreturn]] void ExitProcessNow(int Status);

// Runs scripts against Window (which must be shown, and outlive the runner) and Bench. It
// reaches the window's controls by their names. Window thread only. A script error is written
// to Err as FILE:LINE: reason and handed to Exit.
class TScriptRunner {
public:
    TScriptRunner(TMainForm& Window, TSimBench& Bench, std::ostream& Out, std::ostream& Err,
                  TScriptExit Exit = ExitProcessNow);
    ~TScriptRunner();
    TScriptRunner(const TScriptRunner&) = delete;
    TScriptRunner& operator=(const TScriptRunner&) = delete;

    // Executes Text one line at a time; Name is the file name that error messages start with.
    // Returns ScriptCompleted when the script has run to its end or the window has closed, and
    // ScriptFailed after an error whose exit returned. Timers of `after` commands that have not
    // fired then are dropped.
    int Run(const std::string& Name, std::string_view Text);

private:
    enum class TState { Running, Closed, Failed };
    enum class TWaitEnd { Done, TimedOut, Ended };

    // One command as written: its line and where its name stands in it (an `after` command's
    // command starts inside the line).
    struct TCall {
        const TScriptLine& Line;
        size_t First;
        const char* Usage;
        const std::string& Name() const { return Line.Words[First].Text; }
        size_t ArgCount() const { return Line.Words.size() - First - 1; }
        const std::string& Arg(size_t I) const { return Line.Words[First + 1 + I].Text; }
    };
    using THandler = bool (TScriptRunner::*)(const TCall& Call);
    struct TCommand {
        const char* Name;
        size_t MinArgs;
        size_t MaxArgs;
        const char* Usage;
        THandler Handler;
    };
    static const TCommand Commands[];  // every command there is, in one table
    static const TCommand* FindCommand(const std::string& Name);

    // Executes the command that begins at word First of Line; false after reporting an error.
    bool Execute(const TScriptLine& Line, size_t First);
    // Reports the error and hands it to Exit; false, so that callers can `return Fail(...)`.
    bool Fail(const std::string& Reason);
    bool CheckArgs(const TCall& Call, size_t Min, size_t Max, const char* Usage);

    bool Plug(const TCall& Call);
    bool Unplug(const TCall& Call);
    bool Cable(const TCall& Call);
    bool Fault(const TCall& Call);
    bool ClearFaults(const TCall& Call);
    bool Speed(const TCall& Call);
    bool Timeout(const TCall& Call);
    bool Tick(const TCall& Call);
    bool Wait(const TCall& Call);
    bool WaitReleased(const TCall& Call);
    bool Click(const TCall& Call);
    bool Check(const TCall& Call);
    bool SetValue(const TCall& Call);
    bool Select(const TCall& Call);
    bool After(const TCall& Call);
    // An `after` command as its time comes; LineNumber is that of the `after`.
    void RunAfterCommand(const TScriptLine& Line, size_t First, int LineNumber);
    bool Close(const TCall& Call);
    bool Print(const TCall& Call);
    bool Calls(const TCall& Call);
    bool Screenshot(const TCall& Call);
    bool Echo(const TCall& Call);
    bool Records(const TCall& Call);

    bool ParseIndex(const std::string& Word, uint32_t& Index);
    bool ParseUnsigned(const std::string& Word, uint64_t Max, uint64_t& Value);
    bool ParseDecimal(const std::string& Word, double& Value);
    // The control as a T; anything else is a script error naming Kind ("a button"), and null.
    template <typename T>
    T* ControlAs(const std::string& ControlName, const char* Kind);

    // Processes events until Done() holds, the window closed, or Ms passed.
    template <typename TDone>
    TWaitEnd ProcessEventsUntil(TDone Done, int64_t Ms);
    // Notes a window closed by anything that ran; true when the script is to end.
    bool Ended();
    // Before the process may end: the run records written and closed.
    void EndOrderly();

    TMainForm& Window;
    TSimBench& Bench;
    std::ostream& Out;
    std::ostream& Err;
    TScriptExit Exit;
    std::string Name;
    int CurrentLine = 0;
    TState State = TState::Running;
    bool ExitPending = false;  // a script error during a run: exit once the run has ended
    uint64_t PollCount = 0;  // detection polls seen, counted after the poll's own handler
    // Owns the `after` timers and the poll counter's connection for one run.
    std::unique_ptr<QObject> TimerOwner;
    // The run records of `records PATH`; its queued records are written when the runner ends.
    std::unique_ptr<TStationRecorder> Recorder;
};

// The whole of a script run on the operator window: creates the window, hands it to Prepare
// (the station's settings, when the script is run with them), shows it, runs Text, and
// destroys the window; returns what Run returned. QApplication and the device library must be
// set up.
int RunScriptOnOperatorWindow(TSimBench& Bench, const std::string& Name, std::string_view Text,
                              std::ostream& Out, std::ostream& Err,
                              TScriptExit Exit = ExitProcessNow,
                              const std::function<void(TMainForm&)>& Prepare = {});
