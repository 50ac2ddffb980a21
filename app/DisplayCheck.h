#pragma once
// Whether the window can reach a screen, found out before the window toolkit starts: Qt ends
// the process with an abort when none of its platforms starts, so the programs ask first and
// say what is wrong instead.
#include <string>

struct TDisplay {
    enum TState {
        Reachable,    // a screen a person sees: the window and message boxes can show
        Headless,     // the caller chose a platform that shows nothing (offscreen, minimal)
        Unreachable,  // no screen: Reason says why
    };
    TState State = Unreachable;
    std::string Reason;     // for Unreachable: one line, such as "the X display :99 ..."
    std::string Platforms;  // for Reachable without a caller's choice: the platforms to try
};

// Looks at QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY and connects to the display they
// name: an X display through xcb, as Qt's own xcb platform does first (so an unreachable
// server and a refused authorisation both count), and a Wayland display through its socket.
// A named platform whose plugin Qt cannot find counts as unreachable; other platforms than
// these and the headless ones are trusted to start.
TDisplay FindDisplay();

// Before QApplication exists: when the caller set no QT_QPA_PLATFORM, lets Qt try exactly the
// platforms FindDisplay reached, then "offscreen", so that a display that goes away between
// the check and the start gives the offscreen platform instead of an abort.
void UseDisplay(const TDisplay& Found);

// After QApplication exists: whether it started on a screen, as UseDisplay asked. False when
// it fell back to offscreen.
bool StartedOnDisplay(const TDisplay& Found);

// Whether Qt's platform shows nothing to a person ("offscreen", "minimal").
bool OnHeadlessPlatform();
