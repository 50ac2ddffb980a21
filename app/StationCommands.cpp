#include "app/StationCommands.h"

#include "app/ExitStatus.h"
#include "app/StationRecorder.h"
#include "engine/RunDriver.h"
#include "engine/StationControls.h"
#include "log/LogMemo.h"
#include "log/LogView.h"
#include "log/Logs.h"
#include "plan/Detection.h"
#include "plan/TestPlan.h"
#include "board/PerfCounter.h"
#include "board/Vornex.h"
#include "engine/FastTest.h"
#include "records/Export.h"
#include "records/History.h"
#include "records/RecordStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QObject>

#include <ostream>
#include <vector>

int RunRecordsCommands(const TStationRequest& Request, const QString& Path,
                       const std::string& Program, std::ostream& Out, std::ostream& Err)
{
    const auto fail = [&](const QString& Line) {
        Err << Program << ": " << Line.toStdString() << '\n' << std::flush;
        return ExitUsage;
    };
    // Reading must not leave a new, empty database behind a mistyped path.
    if (!QFileInfo::exists(Path))
        return fail(QStringLiteral("no run records at %1").arg(Path));
    // Read-only: reading never changes the file, nor imports records waiting beside it.
    TRecordStore store;
    const TRecordStoreOpen opened = store.OpenForReading(Path);
    if (!opened.Ok)
        return fail(QStringLiteral("cannot read the run records in %1: %2").arg(Path, opened.Error));

    if (Request.History) {
        THistoryFilter filter = Request.Filter;
        filter.WithLogs = false;
        std::vector<TRunRecord> records;
        QString error;
        if (!store.Query(filter, &records, &error))
            return fail(QStringLiteral("cannot read the run records in %1: %2").arg(Path, error));
        Out << FormatHistory(records).toStdString() << std::flush;
    }
    if (Request.ExportFormat) {
        std::vector<TRunRecord> records;
        QString error;
        if (!store.Query(Request.Filter, &records, &error))
            return fail(QStringLiteral("cannot read the run records in %1: %2").arg(Path, error));
        const QByteArray bytes = *Request.ExportFormat == QLatin1String("csv")
                                     ? ExportCsv(records)
                                     : ExportJson(records);
        if (!WriteExportFile(Request.ExportFile, bytes, &error))
            return fail(error);
        if (!Request.History)
            Out << records.size() << (records.size() == 1 ? " run" : " runs") << " written to "
                << Request.ExportFile.toStdString() << '\n' << std::flush;
    }
    return ExitOk;
}

int RunOnce(const TRunOncePlan& Plan, TStationRecorder* Recorder, std::ostream& Out,
            std::ostream& Err)
{
    // The run's two text boxes exist as in the window, unshown.
    TLogMemo resultMemo;
    resultMemo.setUndoRedoEnabled(false);
    TLogView memo1;
    TLogReceiver receiver;
    SetLogMemos(&resultMemo, &memo1);
    SetLogReceiver(&receiver);
    PerfFrequency = QueryPerformanceFrequency();

    QStringList notStored;
    QObject context;
    if (Recorder) {
        Recorder->SetMemos(&resultMemo, &memo1);
        Recorder->SetNextSerial(Plan.Serial);
        QObject::connect(&Recorder->Store(), &TRecordStore::RecordNotStored, &context,
                         [&notStored](const QString& Line) { notStored << Line; });
    }

    TStationControls controls;
    controls.DioConfig = Plan.DioConfig;
    controls.SlowDio = Plan.SlowDio;
    controls.FifoSize = Plan.FifoSize;
    controls.RunList = Plan.RunList;
    controls.TestNumber = Plan.SingleTest.value_or(0);
    controls.Rate = Plan.Rate;
    ChangeClockRate(Plan.Rate);

    RunDetectionPoll(controls);
    const bool found = RefIndex.load() != NoDevice && UutIndex != NoDevice;
    RunTestButton(controls, Plan.SingleTest.has_value());
    FlushPendingLog();

    for (const std::string& line : resultMemo.Lines())
        Out << line << '\n';
    Out << std::flush;
    if (Recorder) {
        Recorder->Flush();
        for (const QString& line : notStored)
            Err << line.toStdString() << '\n';
        Recorder->SetMemos(nullptr, nullptr);
    }
    Err << std::flush;
    SetLogReceiver(nullptr);
    SetLogMemos(nullptr, nullptr);
    if (!found)
        return ExitBoardsNotFound;
    return controls.Status() == tsPass ? ExitOk : ExitRunFailed;
}
