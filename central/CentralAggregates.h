#pragma once
// The figures of a selection of central runs, counted by the server: the yield tables and the
// failing sections, each in one statement that reads only the runs of the selection (and their
// failed sections), never the runs themselves into this process. The definitions are those of
// the station's own history (records/History.h, YieldBy and FailurePareto): a board is a
// serial, a run without one a board of its own; aborted runs judge no board; a board counts in
// the group of its first judged run in (start_time, id) order, and its final verdict is its last
// judged run's; "Fast DIO" and aborted runs stay out of the failing sections.
#include "records/History.h"
#include "records/HistoryFilter.h"
#include "records/Report.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <map>
#include <optional>
#include <vector>

// Every table in YieldBy's key order (QString's), with the keys of records/History.h.
struct TCentralYields {
    std::vector<TYieldRow> StationDays;      // Key: StationKey, QChar(1), DayKey
    std::vector<TYieldRow> Stations;         // StationKey
    std::vector<TYieldRow> Days;             // DayKey
    std::vector<TYieldRow> ReferenceBoards;  // ReferenceBoardKey
    TYieldRow All;                           // every run of the selection; Key empty
    bool AnyReferenceBoard = false;          // a run of the selection names its reference board
};

// The selection is Filter's range, serial and station; its Limit and WithLogs do not apply
// (the tables count every run of the range). False with the server's Error.
bool SelectCentralYields(QSqlDatabase& Db, const THistoryFilter& Filter, TCentralYields* Yields,
                         QString* Error);
bool SelectCentralPareto(QSqlDatabase& Db, const THistoryFilter& Filter,
                         std::vector<TParetoRow>* Rows, QString* Error);

// The key of the station and day table, split back by CentralHistory.
QString StationDayKey(const QString& Station, const QString& Day);

// The failed runs of the selection with their sections and measurements (no logs), oldest first,
// as the report lists them; and for each, by its Id, whether the board passed later: the
// verdict of its serial's last judged run in the selection, when that is another run.
struct TCentralFailedRuns {
    std::vector<TRunRecord> Runs;
    std::map<int64_t, bool> LaterPassed;
};
bool SelectCentralFailedRuns(QSqlDatabase& Db, const THistoryFilter& Filter,
                             TCentralFailedRuns* Failed, QString* Error);

// The report of the selection: its figures from the server and its failed runs (Failed points
// into Owner), in one read-only snapshot. The same report as ReportHtml of the selection's
// records.
bool SelectCentralReport(QSqlDatabase& Db, const THistoryFilter& Filter, TReportFigures* Figures,
                         std::vector<TReportFailedRun>* Failed, std::vector<TRunRecord>* Owner,
                         QString* Error);

// The conditions of Filter on brenlo.runs AS r, " AND ..." with a "?" per value, and the values
// in their order; shared by every reading of a selection so that each selects the same runs.
// On a partitioned schema (Partitioned) the range bounds run_start of brenlo.sections AS s as
// well, so that only the months of the range are read: SectionsWhere, then SectionValues.
struct TCentralSelection {
    QString Where;
    std::vector<QVariant> Values;
    QString SectionsWhere;  // empty on schema 4, or without a range
    std::vector<QVariant> SectionValues;
};
TCentralSelection CentralSelectionOf(const THistoryFilter& Filter, bool Partitioned = false);
// True when the database's runs are partitioned by month (schema 5 on); false on schema 4 or
// when the version cannot be read (the plain reading is right on both).
bool CentralPartitioned(QSqlDatabase& Db);
