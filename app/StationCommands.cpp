/*
 * Serves the station's windowless commands: reading recorded runs and doing one test run.
 * RunRecordsCommands opens the store for reading, prints the history if asked, then hands
 * WriteSelection two callbacks onto that store, so the export and report code does not depend on
 * where the runs come from. RunOnce instead builds the log boxes, station and controls as locals,
 * hooks the recorder to them, runs the detection and the test, and unhooks everything before the
 * locals go. Each function returns the process's exit status and writes through the two streams it
 * is given.
 */
#include "app/StationCommands.h"

#include "app/ExitStatus.h"
#include "app/StationRecorder.h"
#include "engine/RunDriver.h"
#include "engine/StationControls.h"
#include "ui/LogView.h"
#include "logcore/Logs.h"
#include "plan/Detection.h"
#include "plan/TestPlan.h"
#include "records/Export.h"
#include "records/History.h"
#include "records/RecordJson.h"
#include "records/Report.h"
#include "records/RecordStore.h"
#include "records/TerminalText.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QObject>

#include <ostream>
#include <vector>

namespace {
// What a selection asked for, for an empty result: "No runs for serial X since 2024-05-01."
QString NothingFound(const THistoryFilter& Filter)
{
    // A limit is not looked at: it cannot be why a selection is empty, so a filter with only a
    // limit gets the plain sentence.
    if (!Filter.Serial && !Filter.Station && !Filter.Since && !Filter.Until)
        return QStringLiteral("No runs recorded.");
    QString text = QStringLiteral("No runs");
    if (Filter.Serial)
        text += QStringLiteral(" for serial %1").arg(QString::fromStdString(*Filter.Serial));
    if (Filter.Station)
        text += QStringLiteral(" at station %1").arg(QString::fromStdString(*Filter.Station));
    if (Filter.Since)
        text += QStringLiteral(" since %1").arg(UtcText(*Filter.Since));
    if (Filter.Until)
        text += QStringLiteral(" before %1").arg(UtcText(*Filter.Until));
    return text + QLatin1Char('.');
}

QString RunsText(size_t Count)
{
    return QStringLiteral("%1 %2").arg(Count).arg(Count == 1 ? QStringLiteral("run")
                                                             : QStringLiteral("runs"));
}
}  // namespace

int RunRecordsCommands(const TStationRequest& Request, const QString& Path,
                       const std::string& Program, std::ostream& Out, std::ostream& Err)
{
    // Lines quote paths and serials as given: escaped, like every text from outside.
    const auto fail = [&](const QString& Line) {
        Err << Program << ": " << TerminalText(Line).toStdString() << '\n' << std::flush;
        return ExitUsage;
    };
    // A missing file is most often a mistyped path: saying so beats an empty history that
    // looks like a station with no runs. Reading never creates the file. Read-only: reading
    // never changes the file, nor imports records waiting beside it.
    if (!QFileInfo::exists(Path))
        return fail(QStringLiteral("no run records at %1").arg(Path));
    TRecordStore store;
    const TRecordStoreOpen opened = store.OpenForReading(Path);
    if (!opened.Ok)
        return fail(
            QStringLiteral("cannot read the run records in %1: %2").arg(Path, opened.Error));
    const TRunsQuery query = [&](const THistoryFilter& Filter, std::vector<TRunRecord>* Records,
                                 QString* Error) { return store.Query(Filter, Records, Error); };
    const QString nothing = NothingFound(Request.Filter);

    if (Request.History) {
        THistoryFilter filter = Request.Filter;
        // The history is printed without the logs, so they are not read from the store.
        filter.WithLogs = false;
        std::vector<TRunRecord> records;
        QString error;
        if (!query(filter, &records, &error))
            return fail(QStringLiteral("cannot read the run records in %1: %2").arg(Path, error));
        Out << FormatHistory(records, nothing, Request.Filter.Serial.has_value()).toStdString()
            << std::flush;
    }
    const TRunPagesQuery pages = [&](const THistoryFilter& Filter, const TRunPageSink& Sink,
                                     QString* Error) {
        return store.QueryPages(Filter, Sink, Error);
    };
    // Reached after the history as well, so --history with --export prints the table first and
    // then writes the file.
    return WriteSelection(
        Request, query, pages,
        [&](const QString& Error) {
            return fail(QStringLiteral("cannot read the run records in %1: %2").arg(Path, Error));
        },
        Program, Out, Err);
}

int WriteSelection(const TStationRequest& Request, const TRunsQuery& Query,
                   const TRunPagesQuery& Pages,
                   const std::function<int(const QString&)>& ReadFailed,
                   const std::string& Program, std::ostream& Out, std::ostream& Err,
                   const TReportQuery& Report)
{
    const QString nothing = NothingFound(Request.Filter);
    // Writing to standard output leaves it to the data: the counts go to standard error.
    const auto say = [&](const QString& File, const QString& Line) {
        // Standard output is recognised by these three spellings of the file name. With "-" the
        // data goes to Out's destination, and a count line mixed into it would spoil JSON or CSV.
        const bool toStdout = File == QLatin1String("-") || File == QLatin1String("/dev/stdout") ||
                              File == QLatin1String("/proc/self/fd/1");
        (toStdout ? Err : Out) << TerminalText(Line).toStdString() << '\n' << std::flush;
    };
    const auto writeFailed = [&](const QString& Line) {
        Err << Program << ": " << TerminalText(Line).toStdString() << '\n' << std::flush;
        return ExitUsage;
    };
    if (Request.ExportFormat) {
        // Only the logs the format writes are read (JSON both, JUnit the result log).
        THistoryFilter filter = Request.Filter;
        // The format can only switch logs off here: a filter that came without logs stays without
        // them.
        filter.WithLogs = filter.WithLogs && ExportHasLogs(*Request.ExportFormat);
        filter.WithDetailLog = ExportHasDetailLog(*Request.ExportFormat);
        size_t written = 0;
        bool readFailed = false;  // the runs' source failed, not the output
        QString error;
        const bool done = WriteExportStream(
            Request.ExportFile,
            [&](QIODevice& File, QString* ReadError) {
                // Begin, the pages and End all write to the same File; a false from any of them
                // makes the whole export fail.
                const auto writer = NewExportWriter(*Request.ExportFormat, &File);
                if (!writer->Begin())
                    return false;
                bool refused = false;
                // Pages calls this once per page. The false it returns on a failed write stops the
                // reading, and refused remembers that the writer was the cause.
                const TRunPageSink page = [&](std::vector<TRunRecord>& Runs, QString*) {
                    written += Runs.size();
                    refused = !writer->Page(Runs);
                    return !refused;
                };
                // Pages returns false both when the source fails and when the sink refused a page.
                // Only without a refusal was it the source, and that choice decides below between
                // ReadFailed and writeFailed.
                if (!Pages(filter, page, ReadError)) {
                    readFailed = !refused;
                    return false;
                }
                return writer->End();
            },
            &error);
        if (!done)
            return readFailed ? ReadFailed(error) : writeFailed(error);
        if (written == 0)
            say(Request.ExportFile, nothing);
        // With --history the table has already been shown, so the count line is left out.
        if (!Request.History)
            say(Request.ExportFile,
                QStringLiteral("%1 written to %2").arg(RunsText(written), Request.ExportFile));
    }
    if (Request.ReportFile) {
        TReportFigures figures;
        std::vector<TReportFailedRun> failed;
        // Declared outside the branches because failed points into these records: they must stay
        // alive and unchanged until ReportHtml has used them.
        std::vector<TRunRecord> records;
        QString error;
        THistoryFilter filter = Request.Filter;
        filter.WithLogs = false;
        if (Report) {
            if (!Report(filter, &figures, &failed, &records, &error))
                return ReadFailed(error);
        } else {
            if (!Query(filter, &records, &error))
                return ReadFailed(error);
            // Without a Report callback the figures are counted here from the records just read,
            // so both branches leave figures and failed filled alike.
            figures = ReportFiguresOf(records);
            failed = ReportFailedRunsOf(records);
        }
        const TReportPeriod period{Request.Filter.Since, Request.Filter.Until,
                                   QDateTime::currentDateTimeUtc()};
        if (!WriteExportFile(*Request.ReportFile, ReportHtml(figures, failed, period), &error))
            return writeFailed(error);
        // An empty selection still writes a report file; this line comes in addition to the one
        // below.
        if (figures.Runs == 0)
            say(*Request.ReportFile, nothing);
        say(*Request.ReportFile, QStringLiteral("Report of %1 written to %2")
                                     .arg(RunsText(static_cast<size_t>(figures.Runs)),
                                          *Request.ReportFile));
    }
    return ExitOk;
}

int RunOnce(const TRunOncePlan& Plan, TStationRecorder* Recorder, std::ostream& Out,
            std::ostream& Err)
{
    // The run's two text boxes exist as in the window, unshown.
    TLogView resultMemo;
    TLogView memo1;
    TLogReceiver receiver;
    // The memos and the receiver are locals that the log now refers to, so the way out must pass
    // the resets at the end of this function.
    SetLogMemos(&resultMemo, &memo1);
    SetLogReceiver(&receiver);
    TStation station;  // the station without a window

    QStringList notStored;
    bool lost = false;
    // Receiver object for the two connections below. It is declared after notStored and lost, so
    // it is destroyed first, and its end drops the connections whose lambdas refer to them.
    QObject context;
    if (Recorder) {
        Recorder->SetMemos(&resultMemo, &memo1);
        station.Run.ReportSink = Recorder;
        Recorder->SetNextSerial(Plan.Serial);
        QObject::connect(&Recorder->Store(), &TRecordStore::RecordNotStored, &context,
                         [&notStored](const QString& Line) { notStored << Line; });
        QObject::connect(&Recorder->Store(), &TRecordStore::RecordLost, &context,
                         [&lost] { lost = true; });
        Recorder->Notice = [&notStored](const QString& Line) { notStored << Line; };
    }

    TStationControls controls;
    controls.DioConfig = Plan.DioConfig;
    controls.SlowDio = Plan.SlowDio;
    controls.FifoSize = Plan.FifoSize;
    controls.RunList = Plan.RunList;
    // 0 stands both for test 0 and for no single test; the has_value() passed to RunTestButton
    // tells the two apart.
    controls.TestNumber = Plan.SingleTest.value_or(0);
    controls.Rate = Plan.Rate;
    ChangeClockRate(station, Plan.Rate);
    if (Plan.Locked)
        station.Run.LockedPlan =
            TLockedPlan{Plan.RunList, Plan.DioConfig, Plan.SlowDio, Plan.FifoSize, Plan.Rate};

    // Detection comes first, since found is read from its result. The test button is run even when
    // a board is missing, so the log and the record are still produced.
    RunDetectionPoll(station, controls);
    const bool found = station.BoardsFound();
    RunTestButton(station, controls, Plan.SingleTest.has_value());
    // Log text still pending must reach resultMemo before its lines are printed below.
    FlushPendingLog();

    for (const std::string& line : resultMemo.Lines())
        Out << line << '\n';
    Out << std::flush;
    if (Recorder) {
        // Flushed before notStored is printed and lost is tested, so that a failure reported
        // during the flush still counts.
        Recorder->Flush();
        for (const QString& line : notStored)
            Err << TerminalText(line).toStdString() << '\n';
        // The recorder outlives this call: its pointers to the local memos and the Notice that
        // captures notStored are cleared before those locals end.
        Recorder->SetMemos(nullptr, nullptr);
        Recorder->Notice = nullptr;
    }
    Err << std::flush;
    SetLogReceiver(nullptr);
    SetLogMemos(nullptr, nullptr);
    // The order sets which status wins: a missing board hides a lost record, and a lost record
    // hides the verdict, so a passing run whose record was lost does not return ExitOk.
    if (!found)
        return ExitBoardsNotFound;
    if (lost)
        return ExitRecordLost;
    // Refused before any board was touched (a plan that tests nothing): no verdict.
    if (controls.Status() == tsIdle)
        return ExitUsage;
    return controls.Status() == tsPass ? ExitOk : ExitRunFailed;
}
