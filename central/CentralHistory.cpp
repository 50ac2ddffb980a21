/*
 * Turns the central database's runs into a terminal report: a table of runs, then yield figures
 * and failing sections. WriteCentralHistory reads from the database inside one transaction:
 * figures first, then the listing, fetched page by page through ListRuns and printed as it comes
 * through a TCentralRunsTable. FormatCentralHistory builds the same kind of report from records
 * already in memory. Both paths share CentralHistoryRow for a run's cells and CentralFiguresText
 * for what follows the listing. The column order of the listing query, the row cells and the title
 * lists are tied to each other by position, so they change together.
 */
#include "central/CentralHistory.h"

#include "central/CentralRows.h"
#include "records/History.h"
#include "records/TerminalText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <optional>
#include <ostream>

namespace {
// Rows the history holds at once while it lists a range.
constexpr int ListingPageRows = 1000;

QString PidText(const TBoardRecord& Board)
{
    const std::string text = ProductIdText(Board);
    return text.empty() ? QStringLiteral("-") : QString::fromStdString(text);
}

// Value is already a percentage, not a fraction: 37.5 gives "37.5%".
QString Percent(double Value) { return QString::number(Value, 'f', 1) + QLatin1Char('%'); }

// A group that judged no board has no yield: "-", as the views' NULL.
QStringList Figures(const TYieldRow& Row)
{
    // The order must match FigureTitles, and the last three cells must stay the board figures, as
    // CentralFiguresText cuts them out with mid(4).
    return {QString::number(Row.Runs),     QString::number(Row.Passes),
            QString::number(Row.Failures), QString::number(Row.Aborted),
            QString::number(Row.Boards),
            Row.Boards ? Percent(Row.FirstPassYield()) : QStringLiteral("-"),
            Row.Boards ? Percent(Row.FinalYield()) : QStringLiteral("-")};
}

const QStringList FigureTitles{QStringLiteral("Runs"),    QStringLiteral("Pass"),
                               QStringLiteral("Fail"),    QStringLiteral("Aborted"),
                               QStringLiteral("Boards"),  QStringLiteral("First-pass yield"),
                               QStringLiteral("Final yield")};

// One title for each cell of CentralHistoryRow. TCentralRunsTable sizes its widths by this list,
// so a row with more cells would index past them.
const QStringList RunTitles{QStringLiteral("Time (UTC)"), QStringLiteral("Station"),
                            QStringLiteral("Serial"),     QStringLiteral("PID"),
                            QStringLiteral("Verdict"),    QStringLiteral("Failed sections")};

// A fixed English locale keeps the grouping the same on each machine: 12345 gives "12,345".
QString Count(int64_t N) { return QLocale(QLocale::English).toString(static_cast<qlonglong>(N)); }

// Under a listing that shows fewer runs than the tables count.
QString CutLine(int64_t Listed, int64_t Total, int Limit)
{
    QString line = QStringLiteral("The %1 most recent of %2 runs are listed")
                       .arg(Count(Listed), Count(Total));
    // A Limit of 0 means that the cap came from the default window, so the text suggests options
    // instead of quoting one.
    if (Limit > 0)
        return line + QStringLiteral(" (--limit %1); the tables count them all.").arg(Limit);
    return line + QStringLiteral("; the tables count them all. --limit N or --since/--until "
                                 "lists others.");
}

// Runs a statement without results, here the transaction's BEGIN, COMMIT and ROLLBACK. Error is
// written only on failure.
bool Exec(QSqlDatabase& Db, const QString& Sql, QString* Error)
{
    QSqlQuery query(Db);
    if (query.exec(Sql))
        return true;
    *Error = query.lastError().text();
    return false;
}

// The listing's columns of the runs of Selection, and the names of their failed sections in run
// order; nothing else of a run is read. A run's sections share its month's partition.
QString ListingColumns(bool Partitioned)
{
    // RowOf and ListRuns read these columns by number, 0 (id) to 8 (the exact start time as text),
    // so a new one belongs at the end. "WHERE true" lets the caller append conditions that each
    // begin with AND.
    return QStringLiteral(
               "SELECT r.id, r.start_time, r.station, r.serial, r.uut_pid, r.verdict, r.reason,"
               " (SELECT json_agg(s.name ORDER BY s.position) FROM brenlo.sections s"
               "  WHERE s.run_id = r.id%1 AND s.verdict = 'FAIL'),"
               // The page's key exactly, to the microsecond, which a QDateTime would round.
               " CAST(r.start_time AS text)"
               " FROM brenlo.runs r WHERE true")
        .arg(Partitioned ? QStringLiteral(" AND s.run_start = r.start_time") : QString());
}

QStringList RowOf(const QSqlQuery& Query)
{
    // Going through a record lets the database listing use the same CentralHistoryRow as records
    // in memory.
    TRunRecord r;  // only what the row shows
    r.StartUtc = Query.value(1).toDateTime().toUTC();
    r.Station = TextFromCentral(Query.value(2).toString()).toStdString();
    if (!Query.value(3).isNull())
        r.Serial = TextFromCentral(Query.value(3).toString()).toStdString();
    // Read as 64 bits before narrowing, since the upper half of the uint32_t range does not fit a
    // signed 32-bit integer.
    if (!Query.value(4).isNull())
        r.UnderTest.ProductId = static_cast<uint32_t>(Query.value(4).toLongLong());
    RunVerdictFromText(Query.value(5).toString().toStdString(), &r.Verdict);
    r.Reason = TextFromCentral(Query.value(6).toString()).toStdString();
    // json_agg over no rows is NULL, which arrives here as empty text, parses to no document and
    // so adds no section. The verdict can be set to svFail outright because the subquery picks
    // failed sections only.
    for (const auto& name : QJsonDocument::fromJson(Query.value(7).toString().toUtf8()).array()) {
        TSectionRecord s;
        s.Name = TextFromCentral(name.toString()).toStdString();
        s.Verdict = svFail;
        r.Sections.push_back(std::move(s));
    }
    return CentralHistoryRow(r);
}

// Lists up to Cap runs (0: all) of Filter a page at a time, by the position of the last row
// read (start_time, id), so that each page is a short index scan however long the listing.
bool ListRuns(QSqlDatabase& Db, const THistoryFilter& Filter, bool OldestFirst, int64_t Cap,
              TCentralRunsTable& Table, int64_t* Listed, QString* Error)
{
    const TCentralSelection selection = CentralSelectionOf(Filter);
    const bool partitioned = CentralPartitioned(Db);
    // Start time and id of the last row read. The time stays text so that it goes back to the
    // server with its microseconds intact.
    std::optional<std::pair<QString, qlonglong>> after;
    // One board's runs read in time order: the cut keeps the most recent, so the listing
    // starts at the Cap-th most recent run.
    std::optional<std::pair<QString, qlonglong>> from;
    // Example: with Cap 3 and five runs t1 to t5, OFFSET 2 from the newest finds t3, and the
    // listing then reads t3, t4, t5. With fewer than Cap runs no row comes back, from stays empty
    // and the listing starts at the oldest run.
    if (OldestFirst && Cap > 0) {
        QSqlQuery first(Db);
        first.setForwardOnly(true);
        if (!first.prepare(QStringLiteral("SELECT CAST(r.start_time AS text), r.id FROM brenlo.runs r WHERE true%1"
                                          " ORDER BY r.start_time DESC, r.id DESC OFFSET ? LIMIT 1")
                               .arg(selection.Where)))
            return *Error = first.lastError().text(), false;
        for (const QVariant& value : selection.Values)
            first.addBindValue(value);
        first.addBindValue(static_cast<qlonglong>(Cap - 1));
        if (!first.exec())
            return *Error = first.lastError().text(), false;
        if (first.next())
            from = std::pair{first.value(0).toString(), first.value(1).toLongLong()};
    }
    *Listed = 0;
    for (;;) {
        // With Cap 2500 the pages ask for 1000, 1000 and 500 rows; the next round wants 0 and ends
        // the loop.
        const int64_t want = Cap > 0 ? std::min<int64_t>(ListingPageRows, Cap - *Listed)
                                     : ListingPageRows;
        if (want <= 0)
            return true;
        QString sql = ListingColumns(partitioned) + selection.Where;
        // Later pages compare strictly, as the last row was already shown, while the first page
        // from the cut uses >= because that row belongs to the listing. The id in the comparison
        // separates runs that started at the same microsecond, so none is skipped or repeated at a
        // page border.
        if (after)
            sql += OldestFirst ? QStringLiteral(" AND r.start_time >= CAST(? AS timestamptz)"
                                                " AND (r.start_time, r.id) > (CAST(? AS timestamptz), ?)")
                               : QStringLiteral(" AND r.start_time <= CAST(? AS timestamptz)"
                                                " AND (r.start_time, r.id) < (CAST(? AS timestamptz), ?)");
        else if (from)
            sql += QStringLiteral(" AND r.start_time >= CAST(? AS timestamptz)"
                                  " AND (r.start_time, r.id) >= (CAST(? AS timestamptz), ?)");
        // The sort must use the same two columns and direction as the position comparison above,
        // or pages would overlap or leave gaps.
        sql += OldestFirst ? QStringLiteral(" ORDER BY r.start_time, r.id LIMIT ?")
                           : QStringLiteral(" ORDER BY r.start_time DESC, r.id DESC LIMIT ?");
        QSqlQuery page(Db);
        page.setForwardOnly(true);
        if (!page.prepare(sql))
            return *Error = page.lastError().text(), false;
        // Values are bound by position, so they follow the order of the question marks: the
        // filter's, then the start time twice and the id, then the limit.
        for (const QVariant& value : selection.Values)
            page.addBindValue(value);
        if (const auto& at = after ? after : from) {
            page.addBindValue(at->first);
            page.addBindValue(at->first);
            page.addBindValue(at->second);
        }
        page.addBindValue(static_cast<qlonglong>(want));
        if (!page.exec())
            return *Error = page.lastError().text(), false;
        std::vector<QStringList> rows;
        while (page.next()) {
            rows.push_back(RowOf(page));
            after = std::pair{page.value(8).toString(), page.value(0).toLongLong()};
        }
        // next() returns false at the end of the rows and on an error alike; without this check a
        // broken read would pass for a complete listing.
        if (page.lastError().isValid())
            return *Error = page.lastError().text(), false;
        Table.Write(rows);
        *Listed += static_cast<int64_t>(rows.size());
        // A short page means that the runs are exhausted. When the count is an exact multiple of
        // the page size, one more, empty page ends the loop.
        if (static_cast<int64_t>(rows.size()) < want)
            return true;
    }
}
}  // namespace

// Gives a run's cells in the order of RunTitles, unescaped; a missing serial or product ID shows
// as "-".
QStringList CentralHistoryRow(const TRunRecord& Record)
{
    return {Record.StartUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            QString::fromStdString(Record.Station),
            Record.Serial ? QString::fromStdString(*Record.Serial) : QStringLiteral("-"),
            PidText(Record.UnderTest), HistoryVerdictText(Record), FailedSectionsText(Record)};
}

// Only a reference is kept, so the stream must outlive the table.
TCentralRunsTable::TCentralRunsTable(std::ostream& Out_) : Out(Out_) {}

// Prints one page at once and keeps the column widths for the next. Widths only grow: a longer
// station name on page two widens the column from there on, while the lines already written stay
// as they are.
void TCentralRunsTable::Write(const std::vector<QStringList>& Rows)
{
    // Cells hold stored text: escaped for the terminal first, and measured as they show.
    std::vector<QStringList> shown;
    // The titles go out with the first call, even when it brings no rows, and count towards the
    // widths.
    if (!Titled)
        shown.push_back(RunTitles);
    Titled = true;
    for (const auto& row : Rows)
        shown.push_back(row);
    for (auto& row : shown)
        for (auto& cell : row)
            cell = TerminalText(cell);
    Widths.resize(RunTitles.size(), 0);
    for (const auto& row : shown)
        for (qsizetype i = 0; i < row.size(); ++i)
            Widths[i] = std::max(Widths[i], row[i].size());
    QString out;
    for (const auto& row : shown) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += (i > 0 ? QStringLiteral("  ") : QString()) + row[i].leftJustified(Widths[i]);
        // Padding of the last cells is dropped, so that lines do not end in blanks.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    Out << out.toStdString();
}

QString CentralFiguresText(const TCentralYields& Yields, const std::vector<TParetoRow>& Pareto)
{
    std::vector<QStringList> days{QStringList{QStringLiteral("Station"), QStringLiteral("Day")} +
                                  FigureTitles};
    // The key ends in a ten-character day after one separator: chopping 11 characters leaves the
    // station, and the right 10 are the day. This must stay in step with StationDayKey.
    for (const auto& row : Yields.StationDays)
        days.push_back(QStringList{row.Key.chopped(11), row.Key.right(10)} + Figures(row));
    std::vector<QStringList> stations{QStringList{QStringLiteral("Station")} + FigureTitles};
    for (const auto& row : Yields.Stations)
        stations.push_back(QStringList{row.Key} + Figures(row));
    QString out = QStringLiteral("\nYield per station and day (UTC)\n") +
                  TextTable(days, {false, false, true, true, true, true, true, true, true}) +
                  QStringLiteral("\nYield per station\n") +
                  TextTable(stations, {false, true, true, true, true, true, true, true});
    if (Yields.All.Boards == 0)
        out += QStringLiteral("\nNo run judged a board: no first-pass yield.\n");
    else
        out += QStringLiteral("\nBoards, every station\n") +
               TextTable({{QStringLiteral("Boards"), QStringLiteral("First-pass yield"),
                           QStringLiteral("Final yield")},
                          Figures(Yields.All).mid(4)},
                         {true, true, true});
    // Without failing sections the text ends here, which also keeps the division below away from
    // an empty total.
    if (Pareto.empty())
        return out;
    int64_t total = 0;
    for (const auto& row : Pareto)
        total += row.Failures;
    std::vector<QStringList> sections{
        {QStringLiteral("Section"), QStringLiteral("Failures"), QStringLiteral("Share")}};
    // The share is of all section failures listed, not of runs: 3 of 8 failures give 37.5%.
    for (const auto& row : Pareto)
        sections.push_back({row.Section, QString::number(row.Failures),
                            Percent(100.0 * row.Failures / total)});
    return out + QStringLiteral("\nFailing sections, most frequent first\n") +
           TextTable(sections, {false, true, true});
}

// Computes in memory the yields that SelectCentralYields fetches for WriteCentralHistory, so both
// can feed CentralFiguresText.
TCentralYields CentralYieldsOf(const std::vector<TRunRecord>& Records)
{
    TCentralYields yields;
    yields.StationDays = YieldBy(Records, [](const TRunRecord& R) {
        return StationDayKey(StationKey(R), DayKey(R));
    });
    yields.Stations = YieldBy(Records, StationKey);
    yields.Days = YieldBy(Records, DayKey);
    yields.ReferenceBoards = YieldBy(Records, ReferenceBoardKey);
    // A constant key puts every record into one group, whose row is the overall yield. Without a
    // group, All keeps its default.
    const auto all = YieldBy(Records, [](const TRunRecord&) { return QString(); });
    if (!all.empty())
        yields.All = all.front();
    yields.AnyReferenceBoard = AnyReferenceBoard(Records);
    return yields;
}

// Lists all the records in the order given, with no cap and so no line about a cut.
QString FormatCentralHistory(const std::vector<TRunRecord>& Records)
{
    if (Records.empty())
        return QStringLiteral("No runs in the central database.\n");
    std::vector<QStringList> runs{RunTitles};
    for (const auto& r : Records)
        runs.push_back(CentralHistoryRow(r));
    return TextTable(runs, {false, false, false, false, false, false}) +
           CentralFiguresText(CentralYieldsOf(Records), FailurePareto(Records));
}

bool WriteCentralHistory(QSqlDatabase& Db, const THistoryFilter& Filter, std::ostream& Out,
                         QString* Error)
{
    // Read-only and repeatable: the count under the listing is the tables' count.
    if (!Exec(Db, QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"), Error))
        return false;
    TCentralYields yields;
    std::vector<TParetoRow> pareto;
    // The figures come before the listing because the total number of runs decides between the
    // empty message, the listing and the cut line.
    bool ok = SelectCentralYields(Db, Filter, &yields, Error) &&
              SelectCentralPareto(Db, Filter, &pareto, Error);
    if (ok && yields.All.Runs == 0) {
        Out << "No runs in the central database.\n" << std::flush;
    } else if (ok) {
        // The default window applies only when neither a time range nor a limit is given. A limit
        // of 50 gives a cap of 50; a Since without a limit gives 0, which lists everything in the
        // range.
        const bool window = !Filter.Since && !Filter.Until && Filter.Limit <= 0;
        const int64_t cap = window ? CentralHistoryRecentRuns : std::max(Filter.Limit, 0);
        TCentralRunsTable table(Out);
        int64_t listed = 0;
        // One board's runs read in time order, across stations; otherwise the latest first.
        ok = ListRuns(Db, Filter, Filter.Serial.has_value(), cap, table, &listed, Error);
        if (ok && listed < yields.All.Runs)
            Out << CutLine(listed, yields.All.Runs, window ? 0 : Filter.Limit).toStdString()
                << '\n';
        if (ok)
            Out << CentralFiguresText(yields, pareto).toStdString() << std::flush;
    }
    QString ignored;
    // The rollback's own error goes into a separate string, so that Error still names the failure
    // that led here. Pages written before it remain in Out.
    if (!ok) {
        Exec(Db, QStringLiteral("ROLLBACK"), &ignored);
        return false;
    }
    // A failed COMMIT returns false although the whole report has been written by then.
    return Exec(Db, QStringLiteral("COMMIT"), Error);
}
