#pragma once
// What the station does from the command line without its window: the history and export of
// the recorded runs, and one headless test run.
#include "app/StationOptions.h"

#include <QString>

#include <iosfwd>
#include <string>

class TStationRecorder;

// --history, --export and --report on the database at Path. Needs QCoreApplication, and a
// QGuiApplication for --report. An empty selection says what was asked and exits 0. Returns
// the exit status; a database that does not exist ("no run records at PATH"; nothing is
// created) or cannot be read, or an output that cannot be written, is one line on Err and
// ExitUsage.
int RunRecordsCommands(const TStationRequest& Request, const QString& Path,
                       const std::string& Program, std::ostream& Out, std::ostream& Err);

// The headless run: detects the boards once and runs Plan through the window-less station
// controls, the same engine code as a click in the window. Prints the result log to Out as the
// window shows it, and writes the record through Recorder when there is one. Returns ExitOk on
// PASS, ExitRunFailed on FAIL and ExitBoardsNotFound when a board is missing. QApplication and
// the device library must be set up.
int RunOnce(const TRunOncePlan& Plan, TStationRecorder* Recorder, std::ostream& Out,
            std::ostream& Err);
