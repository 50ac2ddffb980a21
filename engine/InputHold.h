#pragma once
// The operator's input held back while a step must not be entered: the FIFO size check waits
// with the window painting and answering, but whatever the operator does meanwhile (a click,
// a key, a list move, the track bar) waits until the check has ended, and is then handled in
// order, as a window that processed no messages during the check would have handled it.
#include <functional>

class QObject;

// Window thread. While one exists, the waits of the window thread process events without the
// operator's input: the window system keeps it queued and hands it on, in order, the first
// time events are processed after the last hold has ended. Process-wide, like the event loop
// whose input it holds.
class TUserInputHold {
public:
    TUserInputHold();
    ~TUserInputHold();
    TUserInputHold(const TUserInputHold&) = delete;
    TUserInputHold& operator=(const TUserInputHold&) = delete;
};

// Window thread: whether a TUserInputHold exists.
bool UserInputHeld();

// Window thread: processes the pending events; while input is held, all but the operator's.
void ProcessWindowEvents();

// Window thread. For what stands for the operator's input without coming from the window
// system (a bench script's timed commands): while input is held, keeps Call and returns true;
// once the last hold has ended, each kept call is posted to its Context, in the order kept, and
// runs the first time events are processed then (not at all once Context has gone). Returns
// false, keeping nothing, while input is not held.
bool KeepWhileUserInputHeld(QObject* Context, std::function<void()> Call);
