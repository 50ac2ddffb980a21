/*
 * Turns the report of a finished run and the text of two log views into one run record and waits
 * until the store has taken it. The helpers at the top find, in the result log, the line that best
 * explains a failed run; RecordFromReport copies the report and uses them only when the report
 * brings no reason of its own. The recorder keeps the state between runs: serial, operator,
 * station plan and the reference board's run count. Open comes before StartForwarding, which needs
 * the database path, and RunStarted before RunEnded, which consumes the detail lines and serial
 * set aside there.
 */
#include "app/StationRecorder.h"

#include "app/Version.h"
#include "ui/LogView.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>
#include <QTimeZone>

#include <algorithm>
#include <string_view>

namespace {
// Converts through whole milliseconds, so any finer part of the time is dropped.
QDateTime Utc(std::chrono::system_clock::time_point Time)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Lines of the result log that tell a failure, as the sections write them (after the leading
// blanks and tabs): checked operations' and transfers' errors, mismatches, stuck bits,
// lock-ups, the FIFO check's own lines.
bool IsFailureLine(std::string_view Line)
{
    // Blanks and tabs alone give npos and are no failure; leaving here also keeps remove_prefix
    // within the line.
    const size_t first = Line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return false;
    Line.remove_prefix(first);
    // The match is on the start of the text and is case-sensitive: a line that mentions a mismatch
    // further along does not count.
    for (const std::string_view start :
         {"Error", "Mismatch", "More mismatches", "Bits that may be stuck", "Bits with more complex",
          "DIO write thread locked up", "DIO read thread locked up", "Both DIO threads locked up",
          "FIFO check:"})
        if (Line.substr(0, start.size()) == start)
            return true;
    return false;
}

// Where a section's lines begin: its heading ("Write ABC, Read D: FAIL", "Test 2 => ...",
// "Fast DIO: FAIL"); the start of the log when it has none of its own.
size_t SectionStart(const std::string& Name, const std::vector<std::string>& ResultLog)
{
    // The character after the name must be a colon or a blank, so that one name does not match a
    // longer one: "Test 1" is rejected for "Test 10 => ..." because index 6 holds '0'. The size
    // test comes first and keeps that index inside the line. The first matching line wins.
    for (size_t i = 0; i < ResultLog.size(); ++i) {
        const std::string& line = ResultLog[i];
        if (line.size() > Name.size() && line.compare(0, Name.size(), Name) == 0 &&
            (line[Name.size()] == ':' || line[Name.size()] == ' '))
            return i;
    }
    return 0;
}

TSectionVerdict SectionVerdict(TSectionOutcome Outcome)
{
    switch (Outcome) {
    case soPass: return svPass;
    case soFail: return svFail;
    case soSkipped: return svSkipped;
    }
    // Reached only by a value outside the three cases; it counts as a failure, so that an unknown
    // outcome cannot pass a board.
    return svFail;
}
}  // namespace

// Takes the first section with a failed verdict and scans from its heading, the heading included,
// to the end of the log. Passed and skipped sections are ignored, and an empty section list gives
// nothing.
std::optional<size_t> FailureLine(const std::vector<TSectionRecord>& Sections,
                                  const std::vector<std::string>& ResultLog)
{
    const auto failed = std::find_if(Sections.begin(), Sections.end(),
                                     [](const TSectionRecord& s) { return s.Verdict == svFail; });
    if (failed == Sections.end())
        return std::nullopt;
    for (size_t i = SectionStart(failed->Name, ResultLog); i < ResultLog.size(); ++i)
        if (IsFailureLine(ResultLog[i]))
            return i;
    return std::nullopt;
}

// Falls back in steps: a general sentence when no section failed, the section's name alone when
// the log has no failure line for it, else the name with that line's text.
std::string FailureReason(const std::vector<TSectionRecord>& Sections,
                          const std::vector<std::string>& ResultLog)
{
    const auto failed = std::find_if(Sections.begin(), Sections.end(),
                                     [](const TSectionRecord& s) { return s.Verdict == svFail; });
    if (failed == Sections.end())
        return "The run failed.";
    const std::optional<size_t> line = FailureLine(Sections, ResultLog);
    if (!line)
        return failed->Name + " failed.";
    const std::string& text = ResultLog[*line];
    // find_first_not_of cannot return npos here, since IsFailureLine has already refused blank
    // lines; substr would throw on it.
    return failed->Name + " failed: " + text.substr(text.find_first_not_of(" \t\r"));
}

// Takes both logs by value, so a caller that moves them in pays for no copy. The order inside
// matters: the sections and the verdict must be filled in before a reason can be derived from
// them.
TRunRecord RecordFromReport(const TRunReport& Report, const std::string& Station,
                            const std::optional<std::string>& Serial,
                            const std::optional<std::string>& Operator,
                            std::vector<std::string> ResultLog,
                            std::vector<std::string> DetailLines)
{
    TRunRecord record;
    record.Station = Station;
    record.Host = QSysInfo::machineHostName().toStdString();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    record.TimeZone = zone.id().toStdString();
    record.Serial = Serial;
    record.Operator = Operator;
    record.ToolVersion = BrenloVersion;
    record.StartUtc = Utc(Report.Start);
    record.EndUtc = Utc(Report.End);
    // The offset is the one in force when the run started, so a daylight saving change during the
    // run does not alter it.
    record.UtcOffsetSeconds = zone.offsetFromUtc(record.StartUtc);
    record.Reference.Index = static_cast<int32_t>(Report.ReferenceIndex);
    record.UnderTest.Index = static_cast<int32_t>(Report.UutIndex);
    record.UnderTest.ProductId = Report.UutProductId;
    // Only what the run read: detection finds the reference board by its tag, not its ID.
    record.Reference.ProductId = Report.ReferenceProductId;
    // A rate unit is 2^20 Hz: rate 1 gives 1048576 and rate 40 gives 41943040. The cast comes
    // before the shift, so the shift is done in 64 bits.
    record.ClockHz = static_cast<int64_t>(Report.Rate) << 20;
    record.CheckDioConfig = Report.CheckDioConfig;
    record.CheckSlowDio = Report.CheckSlowDio;
    record.CheckFifoSize = Report.CheckFifoSize;
    record.SingleTest = Report.SingleTest;
    record.RunOrder = Report.RunOrder;
    // A disconnection outranks the result: the run is aborted even if the report's result is a
    // pass or a fail.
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
        section.StartUtc = Utc(s.Start);
        section.EndUtc = Utc(s.End);
        section.ClockHz = s.ClockHz;
        if (s.FirstMismatch)
            section.FirstMismatch = TFirstMismatch{s.FirstMismatch->Position,
                                                   s.FirstMismatch->Expected,
                                                   s.FirstMismatch->Received};
        // Computed from the section record itself, so it has to follow the assignments above.
        section.Measurements = SectionMeasurements(section);
        record.Sections.push_back(std::move(section));
    }
    // A reason from the report is kept. This must run before ResultLog is moved into the record
    // below, or there would be no lines left to search.
    if (record.Verdict == rvFail && record.Reason.empty())
        record.Reason = FailureReason(record.Sections, ResultLog);
    record.ResultLog = std::move(ResultLog);
    record.DetailLines = std::move(DetailLines);
    return record;
}

// With only a name, the plan name, station digest and reference board stay unset: records carry no
// plan name, and no reference board runs are counted.
TStationRecorder::TStationRecorder(QString Station_) : Station(std::move(Station_)) {}

TStationRecorder::TStationRecorder(const TStationSettings& Settings)
    : Station(Settings.StationName), ReferenceBoardWarnAfter(Settings.ReferenceBoardRuns)
{
    if (Settings.Plan) {
        // A plan without a name still gets its digest, but RunEnded compares digests only when
        // there is a name to write.
        if (!Settings.Plan->Name.isEmpty())
            PlanName = Settings.Plan->Name.toStdString();
        StationDigest = StationPlanDigest(*Settings.Plan);
    }
    // An empty setting leaves the optional unset, which is what switches off the counting and the
    // warning.
    if (!Settings.ReferenceBoard.isEmpty())
        ReferenceBoard = Settings.ReferenceBoard.toStdString();
}

TStationRecorder::~TStationRecorder() = default;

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
    // The count needs an open database; otherwise it keeps its initial zero.
    if (ReferenceBoard && opened.Ok) {
        QString error;
        const int64_t stored =
            RecordStore.CountReferenceBoardRuns(Station.toStdString(), *ReferenceBoard, &error);
        if (stored < 0)
            lines << QStringLiteral("The runs of reference board %1 cannot be counted (%2); its "
                                    "records count from this start.")
                         .arg(QString::fromStdString(*ReferenceBoard), error);
        // A negative count means the query failed; it becomes zero so that the runs to come count
        // up from there.
        ReferenceBoardRuns = std::max<int64_t>(stored, 0);
    }
    return lines;
}

QString TStationRecorder::StartForwarding(const QString& Uri, bool AllowUnverified)
{
    TCentralTarget target;
    QString error;
    if (!ParseCentralUri(Uri, &target, &error, AllowUnverified))
        return QStringLiteral("Forwarding to the central database is off: %1. Runs are kept "
                              "here.")
            .arg(error);
    CentralForwarder = std::make_unique<TForwarder>(RecordStore.DatabasePath(), target, Station);
    // Connected before Start, so a record stored once the forwarder is running already wakes it.
    // The forwarder is the receiver, so Qt drops the connection when it is destroyed.
    QObject::connect(&RecordStore, &TRecordStore::RecordStored, CentralForwarder.get(),
                     &TForwarder::Wake);
    CentralForwarder->Start();
    return {};
}

void TStationRecorder::SetMemos(TLogView* ResultMemo_, TLogView* Memo1_)
{
    // The old view is detached while its pointer is still known; it would otherwise be left
    // holding the address of RunDetail. The new view is attached at the next RunStarted.
    if (Memo1)
        Memo1->CopyAddedLinesTo(nullptr);
    ResultMemo = ResultMemo_;
    Memo1 = Memo1_;
}

void TStationRecorder::RunStarted(const TRunReport&)
{
    RunDetail.clear();
    if (Memo1)
        Memo1->CopyAddedLinesTo(&RunDetail);
    // Claims the serial for this run, so one set while the run is in progress belongs to the next.
    RunSerial = std::move(NextSerial);
    // A moved-from optional still holds a value, so without the reset the next run would appear to
    // have a serial.
    NextSerial.reset();
}

void TStationRecorder::RunEnded(const TRunReport& Report)
{
    const auto begin = std::chrono::steady_clock::now();
    // Copying ends before RunDetail is moved into the record, so lines added to the view later do
    // not leak into it.
    if (Memo1)
        Memo1->CopyAddedLinesTo(nullptr);
    TRunRecord record = RecordFromReport(
        Report, Station.toStdString(), RunSerial, Operator,
        ResultMemo ? ResultMemo->Lines() : std::vector<std::string>{}, std::move(RunDetail));
    RunDetail.clear();
    RunSerial.reset();
    // The digest is of the plan as the run had it; the station plan's name only where that
    // is the station's plan, marked as changed where the operator changed it.
    record.PlanLocked = Report.PlanLocked;
    record.PlanDigest = ::PlanDigest(record.RunOrder, record.SingleTest, record.CheckDioConfig,
                                     record.CheckSlowDio, record.CheckFifoSize, Report.Rate,
                                     record.PlanLocked);
    // A station plan named "Final" is recorded as "Final" when the digests agree and as "Final
    // (changed)" when they differ.
    if (PlanName)
        record.PlanName = record.PlanDigest == StationDigest ? *PlanName
                                                             : *PlanName + " (changed)";
    record.ReferenceBoard = ReferenceBoard;
    // Incremented first, so the record's number includes this run: after 41 earlier runs it says
    // 42.
    if (ReferenceBoard)
        record.ReferenceBoardRuns = ++ReferenceBoardRuns;
    // A worn connector or cable on the fixture fails good boards: past the station's bound
    // the operator is told once.
    if (ReferenceBoard && ReferenceBoardWarnAfter > 0 && !ReferenceBoardWarned &&
        ReferenceBoardRuns > ReferenceBoardWarnAfter) {
        ReferenceBoardWarned = true;
        if (Notice)
            Notice(QStringLiteral("Reference board %1 has made %2 runs on this station, more "
                                  "than the %3 of ReferenceBoardRuns: check its connector and "
                                  "the cable, or replace it.")
                       .arg(QString::fromStdString(*ReferenceBoard))
                       .arg(ReferenceBoardRuns)
                       .arg(ReferenceBoardWarnAfter));
    }
    // The verdict shows once this returns: the record is on disk by then. A slow disk or
    // another station's lock keeps the window answering meanwhile; the run is still in
    // progress, so a click starts nothing and a close waits.
    std::chrono::nanoseconds answering{0};  // spent processing events: the window answered
    auto stretchStart = begin;                 // since the window last processed events
    LastStretchTime = std::chrono::nanoseconds{0};
    // The callback closes the current stretch, processes events and opens a new one. For example,
    // 5 ms of work, 20 ms of events and 3 ms more give a longest stretch of 5 ms and a cost of 28
    // - 20 = 8 ms.
    RecordStore.WriteStored(std::move(record), [&] {
        const auto start = std::chrono::steady_clock::now();
        LastStretchTime = std::max<std::chrono::nanoseconds>(LastStretchTime, start - stretchStart);
        QCoreApplication::processEvents();
        stretchStart = std::chrono::steady_clock::now();
        answering += stretchStart - start;
    });
    const auto end = std::chrono::steady_clock::now();
    // The stretch after the last callback is counted here; if the callback never ran, it is the
    // whole time since begin.
    LastStretchTime = std::max<std::chrono::nanoseconds>(LastStretchTime, end - stretchStart);
    Last = end - begin - answering;
    Longest = std::max(Longest, Last);
}
