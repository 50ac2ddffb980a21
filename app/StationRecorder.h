#pragma once
// Keeps a record of every run the station makes: it hears the run's report (engine/RunReport.h),
// adds the result log and the detail lines that run added, and hands the record to the record
// store, which writes it on its own thread.
//
// Which runs are recorded: every run that gets past the presence check, once its verdict is
// shown. A click refused because a board is missing writes nothing: no board was tested, and
// the station would fill with empty records whenever an operator clicks between boards. A run
// cut short by a disconnection is recorded as ABORTED (the board was never judged); every other
// run as PASS or FAIL, as the status indicator showed it, with the reason when it was cut short.
#include "engine/RunReport.h"
#include "records/Forwarder.h"
#include "records/RecordStore.h"
#include "records/RunRecord.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TLogMemo;
class TLogView;

// The record of one run from its report and the logs.
TRunRecord RecordFromReport(const TRunReport& Report, const std::string& Station,
                            const std::optional<std::string>& Serial,
                            std::vector<std::string> ResultLog,
                            std::vector<std::string> DetailLines);

class TStationRecorder final : public TRunReportSink {
public:
    // Registers itself as the run's report sink; the destructor unregisters and writes what
    // is still queued.
    explicit TStationRecorder(QString Station);
    ~TStationRecorder() override;
    TStationRecorder(const TStationRecorder&) = delete;
    TStationRecorder& operator=(const TStationRecorder&) = delete;

    // Opens the database at Path (see TRecordStore::Open). Returns the lines for Memo1: why the
    // database cannot be used, and what was imported from the fallback file; may be empty.
    QStringList Open(const QString& Path);

    // The two text boxes whose lines go into each record. Window thread.
    void SetMemos(TLogMemo* ResultMemo, TLogView* Memo1);
    // The serial of the board the next run tests; used by one run only.
    void SetNextSerial(std::optional<std::string> Serial) { NextSerial = std::move(Serial); }

    // Forwards every stored run to the central database at Uri, on a thread of its own (see
    // TForwarder), after Open. Returns the line for Memo1 when Uri cannot be used; forwarding
    // then stays off and the station records locally as before.
    QString StartForwarding(const QString& Uri);
    // The forwarder, or null when the station does not forward.
    TForwarder* Forwarder() const { return CentralForwarder.get(); }

    TRecordStore& Store() { return RecordStore; }
    // Waits until every record so far is written or kept in the fallback file.
    void Flush() { RecordStore.Flush(); }

    // The window thread's time for the last record, and the longest so far: building the
    // record from the logs and queueing it.
    std::chrono::nanoseconds LastCost() const { return Last; }
    std::chrono::nanoseconds LongestCost() const { return Longest; }

    void RunStarted(const TRunReport& Report) override;
    void RunEnded(const TRunReport& Report) override;

private:
    TRecordStore RecordStore;
    std::unique_ptr<TForwarder> CentralForwarder;  // stops before the store does
    QString Station;
    TLogMemo* ResultMemo = nullptr;
    TLogView* Memo1 = nullptr;
    int64_t DetailMark = 0;
    std::optional<std::string> NextSerial;
    std::optional<std::string> RunSerial;
    std::chrono::nanoseconds Last{0};
    std::chrono::nanoseconds Longest{0};
};
