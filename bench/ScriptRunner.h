#pragma once
// Bench scripts: a line-by-line command language that drives the operator window and the
// simulated bench the way a person at the bench would, and prints what the window shows.
// Events are processed only where a person's action would let them be: inside `tick` and
// `wait`, inside `after` timers and inside the window's own handlers.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class TSimBench;

// Exit statuses of a script run.
constexpr int ScriptCompleted = 0;  // ran to its end, or to `close`
constexpr int ScriptFailed = 2;     // a script error, an unreadable file, a bad command line

// Runs scripts against MainForm (which must exist and be shown) and Bench. Window thread only.
// A script error ends the process: it is written to Err as FILE:LINE: reason, both streams and
// the C streams are flushed, and the process exits with ScriptFailed at once, from wherever the
// error arose (an `after` command inside a run included), because a worker may be hung and
// nothing may wait for it.
class TScriptRunner {
public:
    TScriptRunner(TSimBench& Bench, std::ostream& Out, std::ostream& Err);
    ~TScriptRunner();
    TScriptRunner(const TScriptRunner&) = delete;
    TScriptRunner& operator=(const TScriptRunner&) = delete;

    // Executes Text one line at a time; Name is the file name that error messages start with.
    // Returns when the script has run to its end or the window has closed (a script error does
    // not return). Timers of `after` commands that have not fired then are dropped.
    void Run(const std::string& Name, std::string_view Text);

private:
    enum class TState { Running, Closed };
    enum class TWaitEnd { Done, TimedOut, Ended };

    struct TWord {
        std::string Text;
        size_t End;  // offset just past the word (and its closing quote) in the line
    };
    struct TLine {
        std::string Text;  // without its comment and trailing blanks
        std::vector<TWord> Words;
    };

    bool ParseLine(std::string_view Raw, TLine& Line);
    // Executes the command that begins at word First of Line; false after reporting an error.
    bool Execute(const TLine& Line, size_t First);
    // Reports the error and ends the process; bool only so that callers can `return Fail(...)`.
    [[noreturn]] bool Fail(const std::string& Reason);
    bool CheckArgs(const TLine& Line, size_t First, size_t Min, size_t Max, const char* Usage);

    bool ExecPlug(const TLine& Line, size_t First);
    bool ExecPrint(const TLine& Line, size_t First);
    bool ExecAfter(const TLine& Line, size_t First);
    bool ExecSetValue(const TLine& Line, size_t First, const char* Control);
    bool PrintControl(const std::string& Name);

    bool ParseIndex(const std::string& Word, uint32_t& Index);
    bool ParseUnsigned(const std::string& Word, uint64_t Max, uint64_t& Value);
    bool ParseDecimal(const std::string& Word, double& Value);
    QObject* FindControl(const std::string& Name);
    // The control as a T; anything else is a script error naming Kind ("a button").
    template <typename T>
    T* ControlAs(const std::string& ControlName, const char* Kind);

    // Processes events until Done() holds, the window closed, or Ms passed.
    template <typename TDone>
    TWaitEnd ProcessEventsUntil(TDone Done, int64_t Ms);
    // Notes a window closed by anything that ran; true when the script is to end.
    bool Ended();

    TSimBench& Bench;
    std::ostream& Out;
    std::ostream& Err;
    std::string Name;
    int CurrentLine = 0;
    TState State = TState::Running;
    uint64_t PollCount = 0;  // detection polls seen, counted after the poll's own handler
    // Owns the `after` timers and the poll counter's connection for one run.
    std::unique_ptr<QObject> TimerOwner;
};

// Reads a whole script file; false with the system's reason when it cannot be read.
bool ReadScriptFile(const std::string& FileName, std::string& Text, std::string& Reason);

// Prepares the environment of the simulated bench program before QApplication exists:
// offscreen unless Show, and a private runtime folder when XDG_RUNTIME_DIR is unset or unusable
// (Qt warns on every offscreen start otherwise). Returns that folder, or "" when none was made.
std::string PrepareSimEnvironment(bool Show);
// Removes the folder PrepareSimEnvironment made, once nothing uses it any more.
void RemovePrivateRuntimeDir(const std::string& Dir);

// The whole of a script run on the operator window: creates MainForm, shows it, runs Text,
// and destroys the window; returns ScriptCompleted (a script error ends the process with
// ScriptFailed). QApplication and the device library must be set up.
int RunScriptOnOperatorWindow(TSimBench& Bench, const std::string& Name, std::string_view Text,
                              std::ostream& Out, std::ostream& Err);
