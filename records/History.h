#pragma once
// The history of stored runs as text for a terminal: one row per run, the yield and first-pass
// yield per day and per station, and the most frequent failing sections. The figures are also
// what the HTML report draws.
#include "records/RunRecord.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Runs and boards grouped by one key (a day, a station). A board is a serial (a run without
// a serial is a board of its own); it counts in the group of its first run in the selection.
// Aborted runs judge no board: a board's first and last runs are its first and last PASS or
// FAIL.
struct TYieldRow {
    QString Key;
    int Runs = 0;
    int Passes = 0;
    int Failures = 0;
    int Aborted = 0;
    int Boards = 0;      // boards judged, by the group of their first judged run
    int FirstPass = 0;   // of those, boards that passed on their first run
    int FinalPass = 0;   // boards whose last run passed
    double FirstPassYield() const { return Boards ? 100.0 * FirstPass / Boards : 0.0; }
    double FinalYield() const { return Boards ? 100.0 * FinalPass / Boards : 0.0; }
};

// The groups, in key order.
std::vector<TYieldRow> YieldBy(const std::vector<TRunRecord>& Records,
                               const std::function<QString(const TRunRecord&)>& Key);
QString DayKey(const TRunRecord& Record);      // "2024-05-01" (UTC)
QString StationKey(const TRunRecord& Record);  // the station's name
// "Line 1 / REF-0042": the reference board as the station's settings name it, within its
// station (the fixture); "Line 1 / (not named)" for runs of a station that names none.
QString ReferenceBoardKey(const TRunRecord& Record);
// True when any of Records names its reference board.
bool AnyReferenceBoard(const std::vector<TRunRecord>& Records);
// "Production v3 (sha256:…), locked": the station plan a run was made under, "-" for none.
QString PlanText(const TRunRecord& Record);

// The failing sections, most frequent first (ties by name); "Fast DIO", which fails with its
// tests, is left out, and so are aborted runs, which judged no board.
struct TParetoRow {
    QString Section;
    int Failures = 0;
};
std::vector<TParetoRow> FailurePareto(const std::vector<TRunRecord>& Records);

// A run's verdict as the history shows it: "ABORTED (reason)" for an aborted run.
QString HistoryVerdictText(const TRunRecord& Record);
// The run's failed sections in run order, joined by "; " (names have commas of their own,
// "Write ABC, Read D").
QString FailedSectionsText(const TRunRecord& Record);

// The history as text. Runs: Time (UTC), Serial, Operator, PID, Verdict and Failed sections,
// one row per record in the order given; with Details, each failed section's failure below
// its run, and the plan and reference board of each run. Then "Yield per day (UTC)", "Yield
// per station", "Yield per reference board" (when a run names one) and "Failing sections".
// Every line
// ends in "\n". With no records it prints Empty (like "No runs for serial X."). Every stored
// text, and Empty, is shown through TerminalText.
QString FormatHistory(const std::vector<TRunRecord>& Records,
                      const QString& Empty = QStringLiteral("No runs recorded."),
                      bool Details = false);

// Rows as a text table for a terminal: each cell through TerminalText, each column padded to its
// widest cell (right-aligned where asked), two blanks between columns, no line ending in
// blanks, every line ending in "\n".
QString TextTable(const std::vector<QStringList>& Rows, const std::vector<bool>& RightAligned);
