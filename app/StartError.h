#pragma once
// A start that cannot go on: one line on standard error and, where a person sees a screen,
// the same text in a message box. Never waits for input without a screen.
#include <string>

struct TDisplay;

// Before QApplication exists: writes "PROGRAM: Message", shows it in a message box when the
// display Found is reachable, and returns Status.
int ReportStartError(const char* Program, const std::string& Message, const TDisplay& Found,
                     int Status);

// While QApplication exists: the same, with a box unless the platform shows nothing.
int ReportStartErrorInApp(const char* Program, const std::string& Message, int Status);
