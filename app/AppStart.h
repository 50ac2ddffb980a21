#pragma once
// Program start shared by both programs: the application's titles, fonts and the operator window.
#include <memory>

class QApplication;
class QWidget;
class TMainForm;

// Sets the start-up title, the font substitutions, the window-wide font, the window icon and
// the name of the program's desktop entry (DesktopFileName, without ".desktop"), by which a
// desktop finds the entry's name and icon for the window.
void InitialiseApplication(QApplication& App, const char* DesktopFileName);
// Shows Window and centres it on the screen.
void ShowCentred(QWidget& Window);
// Shows the operator window centred on the screen and runs the message loop until it is
// closed; then destroys it (lines still queued are dropped). Returns the loop's exit code.
int RunOperatorWindow(QApplication& App, std::unique_ptr<TMainForm> Form);
