#pragma once
// What the station does from the command line without its window: the history and export of
// the recorded runs, and one headless test run.
#include "app/StationOptions.h"

#include "records/HistoryFilter.h"
#include "records/Report.h"
#include "records/RunRecord.h"

#include <QString>

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

class TStationRecorder;

// --history, --export and --report on the database at Path. Needs QCoreApplication, and a
// QGuiApplication for --report. An empty selection says what was asked and exits 0. Returns
// the exit status; a database that does not exist ("no run records at PATH"; nothing is
// created) or cannot be read, or an output that cannot be written, is one line on Err and
// ExitUsage.
int RunRecordsCommands(const TStationRequest& Request, const QString& Path,
                       const std::string& Program, std::ostream& Out, std::ostream& Err);

// Where a selection reads its runs from: the station's file or the central database. False
// with Error.
using TRunsQuery = std::function<bool(const THistoryFilter& Filter,
                                      std::vector<TRunRecord>* Records, QString* Error)>;
// The same runs read and handed on in pages (TRunPageSink), for what writes them as they come.
using TRunPagesQuery =
    std::function<bool(const THistoryFilter& Filter, const TRunPageSink& Sink, QString* Error)>;

// Where a report reads what it counts and the failed runs it lists, when not from the records
// Query gives: the central database counts on its server. Failed points into Owner. False with
// Error.
using TReportQuery = std::function<bool(const THistoryFilter& Filter, TReportFigures* Figures,
                                        std::vector<TReportFailedRun>* Failed,
                                        std::vector<TRunRecord>* Owner, QString* Error)>;

// --export and --report of Request over the runs that Query gives (the report's over Report's
// figures when there is one), written by the same writers wherever the runs come from; the
// export reads them a page at a time through Pages and writes each page as it comes. Each file
// is written whole or not at all (a failure midway leaves the old one); "N runs written to
// FILE" and "Report of N runs written to FILE" go to Out, or to Err when FILE is standard
// output. A query that fails returns what ReadFailed makes of its error; a file that cannot be
// written is one line on Err and ExitUsage. Does nothing and returns ExitOk when neither is
// asked.
int WriteSelection(const TStationRequest& Request, const TRunsQuery& Query,
                   const TRunPagesQuery& Pages,
                   const std::function<int(const QString&)>& ReadFailed,
                   const std::string& Program, std::ostream& Out, std::ostream& Err,
                   const TReportQuery& Report = nullptr);

// The headless run: detects the boards once and runs Plan through the window-less station
// controls, the same engine code as a click in the window. Prints the result log to Out as the
// window shows it, and writes the record through Recorder when there is one. Returns ExitOk on
// PASS, ExitRunFailed on FAIL and ExitBoardsNotFound when a board is missing. QApplication and
// the device library must be set up.
int RunOnce(const TRunOncePlan& Plan, TStationRecorder* Recorder, std::ostream& Out,
            std::ostream& Err);
