#include "central/CentralAggregates.h"

#include "central/CentralRows.h"

#include <QDate>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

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

// Texts and the day come back in the server's order and collation; the tables are in YieldBy's
// (QString's), whatever the database's locale.
void SortByKey(std::vector<TYieldRow>& Rows)
{
    std::sort(Rows.begin(), Rows.end(),
              [](const TYieldRow& A, const TYieldRow& B) { return A.Key < B.Key; });
}

// Which table a row of the grouping sets below belongs to: grouping(station, day,
// reference_board), a bit for each column the row is not grouped by.
enum TYieldSet { ysStationDay = 1, ysStationBoard = 2, ysStation = 3, ysDay = 5, ysAll = 7 };
}  // namespace

TCentralSelection CentralSelectionOf(const THistoryFilter& Filter)
{
    TCentralSelection s;
    if (Filter.Since) {
        s.Where += QStringLiteral(" AND r.start_time >= ?");
        s.Values.emplace_back(Filter.Since->toUTC());
    }
    if (Filter.Until) {
        s.Where += QStringLiteral(" AND r.start_time < ?");
        s.Values.emplace_back(Filter.Until->toUTC());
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
    // aborted runs have windows of their own and judge nothing. Every table is then a grouping
    // set of the same rows, so the board counts where its first judged run is, in each table.
    // A run without a serial is a board alone (its id stands in). The board's key sorts
    // bytewise: equal is equal in every deterministic collation, and "C" sorts fastest.
    const QString sql = QStringLiteral(
        "SELECT grouping(b.station, b.day, b.reference_board), b.station, b.day,"
        " b.reference_board, count(*),"
        " count(*) FILTER (WHERE b.verdict = 'PASS'),"
        " count(*) FILTER (WHERE b.verdict = 'FAIL'),"
        " count(*) FILTER (WHERE b.verdict = 'ABORTED'),"
        " count(*) FILTER (WHERE b.first),"
        " count(*) FILTER (WHERE b.first AND b.verdict = 'PASS'),"
        " count(*) FILTER (WHERE b.first AND b.final = 'PASS'),"
        " bool_or(b.reference_board IS NOT NULL)"
        " FROM (SELECT r.station, r.reference_board,"
        "  CAST(r.start_time AT TIME ZONE 'UTC' AS date) AS day, r.verdict,"
        "  r.verdict <> 'ABORTED' AND row_number() OVER board = 1 AS first,"
        "  last_value(r.verdict) OVER (board ROWS BETWEEN UNBOUNDED PRECEDING"
        "   AND UNBOUNDED FOLLOWING) AS final"
        "  FROM brenlo.runs r WHERE true%1"
        "  WINDOW board AS (PARTITION BY r.verdict = 'ABORTED', r.serial COLLATE \"C\","
        "   CASE WHEN r.serial IS NULL THEN r.id END ORDER BY r.start_time, r.id)) b"
        " GROUP BY GROUPING SETS ((b.station, b.day), (b.station), (b.day),"
        "  (b.station, b.reference_board), ())")
                            .arg(selection.Where);
    QSqlQuery query(Db);
    if (!Run(query, sql, selection, Error))
        return false;
    TCentralYields yields;
    while (query.next()) {
        TYieldRow row;
        row.Runs = query.value(4).toInt();
        row.Passes = query.value(5).toInt();
        row.Failures = query.value(6).toInt();
        row.Aborted = query.value(7).toInt();
        row.Boards = query.value(8).toInt();
        row.FirstPass = query.value(9).toInt();
        row.FinalPass = query.value(10).toInt();
        const QString station = TextFromCentral(query.value(1).toString());
        const QString day = query.value(2).toDate().toString(Qt::ISODate);
        switch (query.value(0).toInt()) {
        case ysStationDay:
            row.Key = StationDayKey(station, day);
            yields.StationDays.push_back(row);
            break;
        case ysStation:
            row.Key = station;
            yields.Stations.push_back(row);
            break;
        case ysDay:
            row.Key = day;
            yields.Days.push_back(row);
            break;
        case ysStationBoard:
            row.Key = station + QStringLiteral(" / ") +
                      (query.value(3).isNull() ? QStringLiteral("(not named)")
                                               : TextFromCentral(query.value(3).toString()));
            yields.ReferenceBoards.push_back(row);
            break;
        case ysAll:
            yields.All = row;
            yields.AnyReferenceBoard = query.value(11).toBool();
            break;
        default:
            break;
        }
    }
    if (query.lastError().isValid())
        return Fail(query, Error);
    // Two stations whose names differ only in the text rule's marker cannot meet: the rule is
    // one-to-one, so the server's groups are the stations' own.
    for (auto* rows :
         {&yields.StationDays, &yields.Stations, &yields.Days, &yields.ReferenceBoards})
        SortByKey(*rows);
    *Yields = std::move(yields);
    return true;
}

bool SelectCentralPareto(QSqlDatabase& Db, const THistoryFilter& Filter,
                         std::vector<TParetoRow>* Rows, QString* Error)
{
    const TCentralSelection selection = CentralSelectionOf(Filter);
    const QString sql = QStringLiteral(
        "SELECT s.name, count(*) FROM brenlo.runs r"
        " JOIN brenlo.sections s ON s.run_id = r.id"
        " WHERE r.verdict <> 'ABORTED' AND s.verdict = 'FAIL' AND s.name <> 'Fast DIO'%1"
        " GROUP BY s.name")
                            .arg(selection.Where);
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
