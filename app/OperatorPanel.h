#pragma once
// The operator panel of a station: a band under the window's columns that says, in text large
// enough to read from a metre away, which board the verdict belongs to, why it failed, what to
// do with the board next, and how the operator's shift is going. Only in station mode (station
// settings or run records); without them the window has no panel.
//
// The panel is the station's report sink in the window: it hands each run's report on to the
// recorder (when the station keeps records) and shows what that run's record says, so what
// the operator reads is what was stored.
#include "app/ShiftTally.h"
#include "engine/RunReport.h"
#include "plan/TestStatus.h"

#include <QFrame>
#include <QString>

#include <optional>
#include <string>

class QLabel;
class QListWidget;
class TMainForm;
class TStationRecorder;
struct TStationSettings;

class TOperatorPanel final : public QFrame, public TRunReportSink {
    Q_OBJECT
public:
    // A panel for Form, with the settings' next steps and operator; Form places it.
    TOperatorPanel(TMainForm& Form, const TStationSettings& Settings);

    // Where the reports go on to; null: the station keeps no records.
    void SetRecorder(TStationRecorder* Recorder);
    TStationRecorder* Recorder() const { return RunRecorder; }
    // The serial of the board the next run tests (the prompt's answer); used by one run.
    void SetNextSerial(std::optional<std::string> Serial);
    // The operator answered the shift's prompt: a new shift starts, counted from zero.
    void StartShift();

    const TShiftTally& Shift() const { return Tally; }

    void RunStarted(const TRunReport& Report) override;
    void RunEnded(const TRunReport& Report) override;
    bool KeepsRecords() const override { return RunRecorder != nullptr; }

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    // Follows the indicator: its colours, and the verdict's fields for what it shows.
    void ShowStatus(TTestStatus Status);
    void ShowShift();
    void LayOut();
    // Each text at the largest size, up to its share of the panel's height, at which it fits
    // its place whole.
    void FitTexts();

    TMainForm& Form;
    TStationRecorder* RunRecorder = nullptr;
    QString OnPass;
    QString OnFail;
    QString OnAborted;
    QString SettingsOperator;  // the operator when the station keeps no records
    std::optional<std::string> NextSerial;
    std::optional<std::string> RunSerial;  // of the run in progress
    // What the last run's record said, shown once the indicator shows its verdict.
    struct TShownRun {
        std::optional<std::string> Serial;
        TRunVerdict Verdict = rvPass;
        std::string Reason;
    };
    std::optional<TShownRun> LastRun;
    TShiftTally Tally;

    QLabel* VerdictSerial;
    QLabel* VerdictReason;
    QLabel* NextStep;
    QLabel* ShiftCounts;
    QListWidget* RecentFailures;
};

// The window's operator panel, created and placed on the first call; its reports go on to
// Recorder (null: no records). The station's runs report to it from then on.
TOperatorPanel& AttachOperatorPanel(TMainForm& Form, TStationRecorder* Recorder,
                                    const TStationSettings& Settings);
// The window's operator panel; null without station mode.
TOperatorPanel* FindOperatorPanel(const TMainForm& Form);
