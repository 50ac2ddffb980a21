#include "app/StationRecorder.h"

#include "app/Version.h"
#include "log/LogMemo.h"
#include "log/LogView.h"

#include <QDateTime>

#include <algorithm>

namespace {
QDateTime Utc(std::chrono::system_clock::time_point Time)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

TSectionVerdict SectionVerdict(TSectionOutcome Outcome)
{
    switch (Outcome) {
    case soPass: return svPass;
    case soFail: return svFail;
    case soSkipped: return svSkipped;
    }
    return svFail;
}
}  // namespace

TRunRecord RecordFromReport(const TRunReport& Report, const std::string& Station,
                            const std::optional<std::string>& Serial,
                            std::vector<std::string> ResultLog,
                            std::vector<std::string> DetailLines)
{
    TRunRecord record;
    record.Station = Station;
    record.Serial = Serial;
    record.ToolVersion = BrenloVersion;
    record.StartUtc = Utc(Report.Start);
    record.EndUtc = Utc(Report.End);
    record.Reference.Index = static_cast<int32_t>(Report.ReferenceIndex);
    record.UnderTest.Index = static_cast<int32_t>(Report.UutIndex);
    record.UnderTest.ProductId = Report.UutProductId;
    record.ClockHz = static_cast<int64_t>(Report.Rate) << 20;
    record.CheckDioConfig = Report.CheckDioConfig;
    record.CheckSlowDio = Report.CheckSlowDio;
    record.CheckFifoSize = Report.CheckFifoSize;
    record.SingleTest = Report.SingleTest;
    record.RunOrder = Report.RunOrder;
    record.Verdict = Report.Disconnection ? rvAborted : (Report.Result == tsPass ? rvPass : rvFail);
    record.Reason = Report.Reason;
    for (const TSectionReport& s : Report.Sections) {
        TSectionRecord section;
        section.Name = s.Name;
        section.Verdict = SectionVerdict(s.Outcome);
        section.Mismatches = s.Mismatches;
        section.StuckHigh = s.StuckHigh;
        section.StuckLow = s.StuckLow;
        section.ComplexBits = s.ComplexBits;
        section.BytesShort = s.BytesShort;
        section.FifoMeasured = s.FifoMeasured;
        section.FifoExpected = s.FifoExpected;
        section.NoticeGiven = s.NoticeGiven;
        section.LockUp = s.LockUp;
        record.Sections.push_back(std::move(section));
    }
    record.ResultLog = std::move(ResultLog);
    record.DetailLines = std::move(DetailLines);
    return record;
}

TStationRecorder::TStationRecorder(QString Station_) : Station(std::move(Station_))
{
    SetRunReportSink(this);
}

TStationRecorder::~TStationRecorder()
{
    if (RunReportSink() == this)
        SetRunReportSink(nullptr);
}

QStringList TStationRecorder::Open(const QString& Path)
{
    const TRecordStoreOpen opened = RecordStore.Open(Path);
    QStringList lines;
    if (!opened.Ok)
        lines << QStringLiteral("Run records cannot be written to %1 (%2); each run is kept in %3 "
                                "instead.")
                     .arg(Path, opened.Error, RecordStore.FallbackPath());
    if (!opened.ImportMessage.isEmpty())
        lines << opened.ImportMessage;
    return lines;
}

QString TStationRecorder::StartForwarding(const QString& Uri)
{
    TCentralTarget target;
    QString error;
    if (!ParseCentralUri(Uri, &target, &error))
        return QStringLiteral("Forwarding to the central database is off: %1. Runs are kept "
                              "here.")
            .arg(error);
    CentralForwarder = std::make_unique<TForwarder>(RecordStore.DatabasePath(), target);
    QObject::connect(&RecordStore, &TRecordStore::RecordStored, CentralForwarder.get(),
                     &TForwarder::Wake);
    CentralForwarder->Start();
    return {};
}

void TStationRecorder::SetMemos(TLogMemo* ResultMemo_, TLogView* Memo1_)
{
    ResultMemo = ResultMemo_;
    Memo1 = Memo1_;
}

void TStationRecorder::RunStarted(const TRunReport&)
{
    DetailMark = Memo1 ? Memo1->LinesAdded() : 0;
    RunSerial = std::move(NextSerial);
    NextSerial.reset();
}

void TStationRecorder::RunEnded(const TRunReport& Report)
{
    const auto begin = std::chrono::steady_clock::now();
    TRunRecord record = RecordFromReport(
        Report, Station.toStdString(), RunSerial,
        ResultMemo ? ResultMemo->Lines() : std::vector<std::string>{},
        Memo1 ? Memo1->LinesSince(DetailMark) : std::vector<std::string>{});
    RunSerial.reset();
    RecordStore.Write(std::move(record));
    Last = std::chrono::steady_clock::now() - begin;
    Longest = std::max(Longest, Last);
}
