#include "central/CentralAggregates.h"

#include "central/CentralRows.h"
#include "central/CentralSchema.h"

#include <QDate>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <map>

namespace {
bool Fail(const QSqlQuery& Query, QString* Error)
{
    *Error = Query.lastError().text();
    return false;
}

bool Run(QSqlQuery& Query, const QString& Sql, const TCentralSelection& Selection, QString* Error)
{
    Query.setForwardOnly(true);
    if (!Query.prepare(Sql))
        return Fail(Query, Error);
    for (const QVariant& value : Selection.Values)
        Query.addBindValue(value);
    return Query.exec() || Fail(Query, Error);
}

}  // namespace

bool CentralPartitioned(QSqlDatabase& Db)
{
    QString ignored;
    return CentralSchemaOf(Db, &ignored) >= CentralPartitionedSchema;
}

TCentralSelection CentralSelectionOf(const THistoryFilter& Filter, bool Partitioned)
{
    TCentralSelection s;
    if (Filter.Since) {
        s.Where += QStringLiteral(" AND r.start_time >= ?");
        s.Values.emplace_back(Filter.Since->toUTC());
        if (Partitioned) {
            s.SectionsWhere += QStringLiteral(" AND s.run_start >= ?");
            s.SectionValues.emplace_back(Filter.Since->toUTC());
        }
    }
    if (Filter.Until) {
        s.Where += QStringLiteral(" AND r.start_time < ?");
        s.Values.emplace_back(Filter.Until->toUTC());
        if (Partitioned) {
            s.SectionsWhere += QStringLiteral(" AND s.run_start < ?");
            s.SectionValues.emplace_back(Filter.Until->toUTC());
        }
    }
    if (Filter.Serial) {
        s.Where += QStringLiteral(" AND r.serial = ?");
        s.Values.emplace_back(CentralText(QString::fromStdString(*Filter.Serial)));
    }
    if (Filter.Station) {
        s.Where += QStringLiteral(" AND r.station = ?");
        s.Values.emplace_back(CentralText(QString::fromStdString(*Filter.Station)));
    }
    if (Filter.FailedOnly)
        s.Where += QStringLiteral(" AND r.verdict = 'FAIL'");
    return s;
}

QString StationDayKey(const QString& Station, const QString& Day)
{
    // A separator that sorts before any text, so that the station's rows stay together and
    // the key splits back whatever the name holds.
    return Station + QChar(1) + Day;
}

bool SelectCentralYields(QSqlDatabase& Db, const THistoryFilter& Filter, TCentralYields* Yields,
                         QString* Error)
{
    const TCentralSelection selection = CentralSelectionOf(Filter);
    // One pass over the selection: each judged run learns from the window over its board
    // whether it is the board's first judged run and what the board's last judged run gave;
    // aborted runs have windows of their own and judge nothing. A run without a serial is a
    // board alone (its id stands in). The board's key sorts bytewise: equal is equal in every
    // deterministic collation, and "C" sorts fastest. One window, one frame: a second frame
    // would be a second pass over every run.
    const QString sql = QStringLiteral(
        "SELECT b.station, b.day, b.reference_board, count(*),"
        " count(*) FILTER (WHERE b.verdict = 'PASS'),"
        " count(*) FILTER (WHERE b.verdict = 'FAIL'),"
        " count(*) FILTER (WHERE b.verdict = 'ABORTED'),"
        " count(*) FILTER (WHERE b.first),"
        " count(*) FILTER (WHERE b.first AND b.verdict = 'PASS'),"
        " count(*) FILTER (WHERE b.first AND b.final = 'PASS')"
        " FROM (SELECT r.station, r.reference_board,"
        "  CAST(r.start_time AT TIME ZONE 'UTC' AS date) AS day, r.verdict,"
        "  r.verdict <> 'ABORTED' AND row_number() OVER board = 1 AS first,"
        "  last_value(r.verdict) OVER board AS final"
        "  FROM brenlo.runs r WHERE true%1"
        "  WINDOW board AS (PARTITION BY r.verdict = 'ABORTED', r.serial COLLATE \"C\","
        "   CASE WHEN r.serial IS NULL THEN r.id END ORDER BY r.start_time, r.id"
        "   ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)) b"
        " GROUP BY b.station, b.day, b.reference_board")
                            .arg(selection.Where);
    QSqlQuery query(Db);
    if (!Run(query, sql, selection, Error))
        return false;
    // Every figure adds up: a run counts in its own group and a board in its first judged
    // run's, once. So the server groups by station, day and reference board alone, and each
    // table is a sum of those groups, a few thousand rows for a month of a factory.
    std::map<QString, TYieldRow> stationDays;
    std::map<QString, TYieldRow> stations;
    std::map<QString, TYieldRow> days;
    std::map<QString, TYieldRow> boards;
    TCentralYields yields;
    const auto add = [](std::map<QString, TYieldRow>& Table, const QString& Key,
                        const TYieldRow& Row) {
        TYieldRow& sum = Table[Key];
        sum.Key = Key;
        sum.Runs += Row.Runs;
        sum.Passes += Row.Passes;
        sum.Failures += Row.Failures;
        sum.Aborted += Row.Aborted;
        sum.Boards += Row.Boards;
        sum.FirstPass += Row.FirstPass;
        sum.FinalPass += Row.FinalPass;
    };
    std::map<QString, TYieldRow> all;
    while (query.next()) {
        TYieldRow row;
        row.Runs = query.value(3).toInt();
        row.Passes = query.value(4).toInt();
        row.Failures = query.value(5).toInt();
        row.Aborted = query.value(6).toInt();
        row.Boards = query.value(7).toInt();
        row.FirstPass = query.value(8).toInt();
        row.FinalPass = query.value(9).toInt();
        // The text rule is one-to-one, so the server's groups are the stations' own.
        const QString station = TextFromCentral(query.value(0).toString());
        const QString day = query.value(1).toDate().toString(Qt::ISODate);
        const bool named = !query.value(2).isNull();
        add(stationDays, StationDayKey(station, day), row);
        add(stations, station, row);
        add(days, day, row);
        add(boards,
            station + QStringLiteral(" / ") +
                (named ? TextFromCentral(query.value(2).toString()) : QStringLiteral("(not named)")),
            row);
        add(all, QString(), row);
        yields.AnyReferenceBoard = yields.AnyReferenceBoard || named;
    }
    if (query.lastError().isValid())
        return Fail(query, Error);
    // In YieldBy's key order (QString's), whatever the database's collation.
    for (auto [table, rows] : {std::pair{&stationDays, &yields.StationDays},
                               std::pair{&stations, &yields.Stations}, std::pair{&days, &yields.Days},
                               std::pair{&boards, &yields.ReferenceBoards}})
        for (auto& [key, row] : *table)
            rows->push_back(std::move(row));
    if (!all.empty())
        yields.All = all.begin()->second;
    *Yields = std::move(yields);
    return true;
}

bool SelectCentralPareto(QSqlDatabase& Db, const THistoryFilter& Filter,
                         std::vector<TParetoRow>* Rows, QString* Error)
{
    const bool partitioned = CentralPartitioned(Db);
    TCentralSelection selection = CentralSelectionOf(Filter, partitioned);
    // A run's sections share its month: the join keeps to the partitions of the range.
    const QString sql = QStringLiteral(
        "SELECT s.name, count(*) FROM brenlo.runs r"
        " JOIN brenlo.sections s ON s.run_id = r.id%1"
        " WHERE r.verdict <> 'ABORTED' AND s.verdict = 'FAIL' AND s.name <> 'Fast DIO'%2%3"
        " GROUP BY s.name")
                            .arg(partitioned ? QStringLiteral(" AND s.run_start = r.start_time")
                                             : QString(),
                                 selection.Where, selection.SectionsWhere);
    selection.Values.insert(selection.Values.end(), selection.SectionValues.begin(),
                            selection.SectionValues.end());
    QSqlQuery query(Db);
    if (!Run(query, sql, selection, Error))
        return false;
    struct TNamed {
        std::string Name;  // FailurePareto breaks ties by the name's bytes
        TParetoRow Row;
    };
    std::vector<TNamed> named;
    while (query.next()) {
        const QString name = TextFromCentral(query.value(0).toString());
        named.push_back({name.toStdString(), {name, query.value(1).toInt()}});
    }
    if (query.lastError().isValid())
        return Fail(query, Error);
    std::sort(named.begin(), named.end(), [](const TNamed& A, const TNamed& B) {
        return A.Row.Failures != B.Row.Failures ? A.Row.Failures > B.Row.Failures
                                                : A.Name < B.Name;
    });
    Rows->clear();
    for (auto& n : named)
        Rows->push_back(std::move(n.Row));
    return true;
}

bool SelectCentralFailedRuns(QSqlDatabase& Db, const THistoryFilter& Filter,
                             TCentralFailedRuns* Failed, QString* Error)
{
    THistoryFilter failed = Filter;
    failed.FailedOnly = true;
    failed.WithLogs = false;
    failed.Limit = 0;
    TCentralFailedRuns out;
    if (!SelectCentralRuns(Db, failed, false, &out.Runs, Error))
        return false;
    // The last judged run of each failed run's serial within the selection, as the report
    // finds it among the records (the latest start; of equal starts, the first stored).
    const TCentralSelection selection = CentralSelectionOf(failed);
    THistoryFilter range = Filter;
    range.FailedOnly = false;
    const TCentralSelection same = CentralSelectionOf(range);
    QString later = same.Where;
    later.replace(QStringLiteral("r."), QStringLiteral("l."));
    const QString sql = QStringLiteral(
        "SELECT r.id, last.id, last.verdict FROM brenlo.runs r"
        " CROSS JOIN LATERAL (SELECT l.id, l.verdict FROM brenlo.runs l"
        "  WHERE l.serial = r.serial AND l.verdict <> 'ABORTED'%1"
        "  ORDER BY l.start_time DESC, l.id LIMIT 1) last"
        " WHERE r.serial IS NOT NULL%2")
                            .arg(later, selection.Where);
    TCentralSelection both;
    both.Values = same.Values;
    both.Values.insert(both.Values.end(), selection.Values.begin(), selection.Values.end());
    QSqlQuery query(Db);
    if (!Run(query, sql, both, Error))
        return false;
    while (query.next())
        if (query.value(0).toLongLong() != query.value(1).toLongLong())
            out.LaterPassed[query.value(0).toLongLong()] =
                query.value(2).toString() == QLatin1String("PASS");
    if (query.lastError().isValid())
        return Fail(query, Error);
    *Failed = std::move(out);
    return true;
}

bool SelectCentralReport(QSqlDatabase& Db, const THistoryFilter& Filter, TReportFigures* Figures,
                         std::vector<TReportFailedRun>* Failed, std::vector<TRunRecord>* Owner,
                         QString* Error)
{
    QSqlQuery begin(Db);
    if (!begin.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")))
        return Fail(begin, Error);
    TCentralYields yields;
    TReportFigures figures;
    TCentralFailedRuns failed;
    const bool ok = SelectCentralYields(Db, Filter, &yields, Error) &&
                    SelectCentralPareto(Db, Filter, &figures.Pareto, Error) &&
                    SelectCentralFailedRuns(Db, Filter, &failed, Error);
    QSqlQuery end(Db);
    if (!ok) {
        end.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    if (!end.exec(QStringLiteral("COMMIT")))
        return Fail(end, Error);
    figures.Runs = yields.All.Runs;
    figures.Days = std::move(yields.Days);
    figures.Stations = std::move(yields.Stations);
    figures.ReferenceBoards = std::move(yields.ReferenceBoards);
    *Figures = std::move(figures);
    *Owner = std::move(failed.Runs);
    Failed->clear();
    for (const auto& run : *Owner) {
        TReportFailedRun f{&run, std::nullopt};
        if (const auto later = failed.LaterPassed.find(run.Id); later != failed.LaterPassed.end())
            f.LaterPassed = later->second;
        Failed->push_back(f);
    }
    return true;
}
