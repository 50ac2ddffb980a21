#pragma once
// The central database's history as text for a terminal.
#include "central/CentralAggregates.h"
#include "records/HistoryFilter.h"
#include "records/RunRecord.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <iosfwd>
#include <vector>

// Without a range or --limit the history lists this many runs, the most recent; its tables
// still count every run.
inline constexpr int CentralHistoryRecentRuns = 100;

// One row of the listing: Time (UTC), Station, Serial, PID, Verdict, Failed sections.
QStringList CentralHistoryRow(const TRunRecord& Record);

// The runs' table, written a page at a time: each column as wide as its widest cell so far, so
// that a listing of any length needs only the page in memory (a later, wider cell widens its
// column from its page on).
class TCentralRunsTable {
public:
    explicit TCentralRunsTable(std::ostream& Out);
    void Write(const std::vector<QStringList>& Rows);

private:
    std::ostream& Out;
    std::vector<qsizetype> Widths;
    bool Titled = false;
};

// The tables under the listing: the yield per station and day (UTC), per station and over every
// station, and the failing sections, most frequent first. A group that judged no board shows
// "-" for its yields. Begins with a blank line.
QString CentralFiguresText(const TCentralYields& Yields, const std::vector<TParetoRow>& Pareto);

// The central database's history of every station from records in hand: one row per run with
// its station, in the order given, then CentralFiguresText as YieldBy and FailurePareto count
// them (the same figures as the central views brenlo.yield_by_station_day,
// brenlo.first_pass_yield and brenlo.failures_by_section).
QString FormatCentralHistory(const std::vector<TRunRecord>& Records);
// The figures of records in hand, as the server counts them.
TCentralYields CentralYieldsOf(const std::vector<TRunRecord>& Records);

// --central --history: the figures counted on the server for Filter's range, and the runs of
// the range (one board's in time order with Filter.Serial, otherwise the latest first) read a
// page at a time with only the listing's columns; without a range or a limit the
// CentralHistoryRecentRuns most recent. A line under the listing says when it shows fewer runs
// than the tables count. In one read-only snapshot, so that the listing and the tables agree.
// False with the server's Error (part of the history may have been written).
bool WriteCentralHistory(QSqlDatabase& Db, const THistoryFilter& Filter, std::ostream& Out,
                         QString* Error);
