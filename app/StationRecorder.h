#pragma once
// Keeps a record of every run the station makes: it hears the run's report (engine/RunReport.h),
// adds the result log and the detail lines that run added, and hands the record to the record
// store, which writes it on its own thread.
//
// Which runs are recorded: every run that gets past the presence check. Its record is stored
// (committed, or synced to a fallback file) before its verdict is shown. A click refused because a board is missing writes nothing: no board was tested, and
// the station would fill with empty records whenever an operator clicks between boards. A run
// cut short by a disconnection is recorded as ABORTED (the board was never judged); every other
// run as PASS or FAIL, as the status indicator showed it, with the reason when it was cut short.
#include "central/Forwarder.h"
#include "engine/RunReport.h"
#include "records/RecordStore.h"
#include "records/RunRecord.h"
#include "records/StationSettings.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TLogView;

// Why a run failed, for its record: the first failing section and the first line of the
// result log after its heading that tells a failure ("Test 2 failed: Mismatch @ 5: 0255 <>
// 0055").
std::string FailureReason(const std::vector<TSectionRecord>& Sections,
                          const std::vector<std::string>& ResultLog);
// The index in ResultLog of that line: the first failing section's first error or mismatch
// line; nothing when no failed section has one.
std::optional<size_t> FailureLine(const std::vector<TSectionRecord>& Sections,
                                  const std::vector<std::string>& ResultLog);

// The record of one run from its report and the logs.
TRunRecord RecordFromReport(const TRunReport& Report, const std::string& Station,
                            const std::optional<std::string>& Serial,
                            const std::optional<std::string>& Operator,
                            std::vector<std::string> ResultLog,
                            std::vector<std::string> DetailLines);

class TStationRecorder final : public TRunReportSink {
public:
    // The station's runs reach it once it is their report sink (TRunState::ReportSink); the
    // destructor writes what is still queued.
    explicit TStationRecorder(QString Station);
    // A station of these settings: its name, the plan its records name (each record has the
    // digest of the plan it ran, and the station plan's name where that is the plan) and its
    // reference board, whose runs it counts (warning once past Settings.ReferenceBoardRuns).
    explicit TStationRecorder(const TStationSettings& Settings);
    ~TStationRecorder() override;
    TStationRecorder(const TStationRecorder&) = delete;
    TStationRecorder& operator=(const TStationRecorder&) = delete;

    // Opens the database at Path (see TRecordStore::Open). Returns the lines for Memo1: why the
    // database cannot be used, and what was imported from the fallback file; may be empty.
    QStringList Open(const QString& Path);

    // The two text boxes whose lines go into each record. Window thread.
    void SetMemos(TLogView* ResultMemo, TLogView* Memo1);
    // The serial of the board the next run tests; used by one run only.
    void SetNextSerial(std::optional<std::string> Serial) { NextSerial = std::move(Serial); }
    // Who runs the tests from now on (settings, --operator or the shift's prompt); empty: unknown.
    void SetOperator(std::optional<std::string> Name) { Operator = std::move(Name); }
    const std::optional<std::string>& CurrentOperator() const { return Operator; }

    // Forwards every stored run to the central database at Uri, on a thread of its own (see
    // TForwarder), after Open. Returns the line for Memo1 when Uri cannot be used; forwarding
    // then stays off and the station records locally as before.
    QString StartForwarding(const QString& Uri, bool AllowUnverified);
    // The forwarder, or null when the station does not forward.
    TForwarder* Forwarder() const { return CentralForwarder.get(); }

    TRecordStore& Store() { return RecordStore; }
    // Where the recorder's own lines go (the reference board's wear warning): Memo1 in the
    // window, standard error without one. Window thread.
    std::function<void(const QString&)> Notice;
    // Waits until every record so far is written or kept in the fallback file.
    void Flush() { RecordStore.Flush(); }

    // The window thread's time for the last record, and the longest so far: building the
    // record from the logs and waiting until it is stored, less the time it processed events
    // meanwhile (a commit that takes longer than a few milliseconds lets the window answer).
    std::chrono::nanoseconds LastCost() const { return Last; }
    std::chrono::nanoseconds LongestCost() const { return Longest; }
    // The longest time within the last record's that the window processed no events.
    std::chrono::nanoseconds LastStretch() const { return LastStretchTime; }

    void RunStarted(const TRunReport& Report) override;
    void RunEnded(const TRunReport& Report) override;

private:
    TRecordStore RecordStore;
    std::unique_ptr<TForwarder> CentralForwarder;  // stops before the store does
    QString Station;
    TLogView* ResultMemo = nullptr;
    TLogView* Memo1 = nullptr;
    std::vector<std::string> RunDetail;  // the lines the run in progress added to Memo1
    std::optional<std::string> NextSerial;
    std::optional<std::string> RunSerial;
    std::optional<std::string> Operator;
    std::optional<std::string> PlanName;
    std::optional<std::string> StationDigest;  // of the station's [Plan], when it has one
    std::optional<std::string> ReferenceBoard;
    int64_t ReferenceBoardRuns = 0;  // counted from the database at Open, then by each run
    int ReferenceBoardWarnAfter = 0;
    bool ReferenceBoardWarned = false;
    std::chrono::nanoseconds Last{0};
    std::chrono::nanoseconds Longest{0};
    std::chrono::nanoseconds LastStretchTime{0};
};
