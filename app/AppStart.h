#pragma once
// Program start shared by both programs: the application's titles, fonts and the operator window.
class QApplication;

// Sets the start-up title, the font substitutions, the window-wide font, the window icon and
// the name of the program's desktop entry (DesktopFileName, without ".desktop"), by which a
// desktop finds the entry's name and icon for the window.
void InitialiseApplication(QApplication& App, const char* DesktopFileName);
// Creates MainForm (its creation ends with FormCreate); the caller shows it.
void CreateMainForm();
// Shows MainForm and centres it on the screen.
void ShowMainFormCentred();
// Shows MainForm centred on the screen and runs the message loop until it is closed; then
// destroys it. Returns the loop's exit code.
int RunOperatorWindow(QApplication& App);
// Destroys MainForm (FormDestroy); lines still queued are dropped.
void DestroyMainForm();
