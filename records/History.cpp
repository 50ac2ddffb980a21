/*
 * Turns a list of run records into terminal text: a table of runs, optional tables of failures and
 * plans, yield tables, and a ranking of failing sections. FormatHistory drives it: it fills rows
 * of cells, takes its figures from YieldBy and FailurePareto, and hands the rows to Table, which
 * escapes, measures and pads them. YieldBy takes the grouping as a function, so that DayKey,
 * StationKey and ReferenceBoardKey share one way of counting. No state is kept between calls, and
 * the records are only read.
 */
#include "records/History.h"

#include "records/TerminalText.h"

#include <QStringList>

#include <algorithm>
#include <map>

namespace {
QString PidText(const TBoardRecord& Board)
{
    const std::string text = ProductIdText(Board);
    return text.empty() ? QStringLiteral("-") : QString::fromStdString(text);
}

// Pads each column to its widest cell; no line ends in blanks. Cells hold stored text, so each
// is escaped for the terminal first (and measured as it shows): a CR or LF in a serial must not
// split its run's row.
QString Table(const std::vector<QStringList>& Rows, const std::vector<bool>& RightAligned)
{
    // A copy, so that the widths below are taken from the escaped cells and not from the stored
    // ones, whose lengths can differ.
    std::vector<QStringList> shown = Rows;
    for (auto& row : shown)
        for (auto& cell : row)
            cell = TerminalText(cell);
    // The first row sets the number of columns. Rows must therefore hold at least one row, no row
    // may have more cells than the first, and RightAligned needs an entry for each column.
    std::vector<qsizetype> widths(shown.front().size(), 0);
    for (const auto& row : shown)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString out;
    for (const auto& row : shown) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                line += QStringLiteral("  ");
            if (RightAligned[i])
                line += row[i].rightJustified(widths[i]);
            else
                line += row[i].leftJustified(widths[i]);
        }
        // Padding leaves blanks after a left-aligned last cell, or after an empty one; they are
        // cut here, once the whole line is built.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}

// One decimal, rounded: 66.666 shows as "66.7%".
QString Percent(double Value) { return QString::number(Value, 'f', 1) + QLatin1Char('%'); }

QString YieldTable(const QString& KeyTitle, const std::vector<TYieldRow>& Rows)
{
    // The header is an ordinary row of the table, so a column is never narrower than its title.
    std::vector<QStringList> table{{KeyTitle, QStringLiteral("Runs"), QStringLiteral("Pass"),
                                    QStringLiteral("Fail"), QStringLiteral("Aborted"),
                                    QStringLiteral("Boards"), QStringLiteral("First-pass yield"),
                                    QStringLiteral("Final yield")}};
    for (const auto& row : Rows)
        table.push_back({row.Key, QString::number(row.Runs), QString::number(row.Passes),
                         QString::number(row.Failures), QString::number(row.Aborted),
                         QString::number(row.Boards), Percent(row.FirstPassYield()),
                         Percent(row.FinalYield())});
    return Table(table, {false, true, true, true, true, true, true, true});
}
}  // namespace

// The run's start is moved to UTC before the date is taken: a run begun at 00:30 on 2024-05-01 at
// +02:00 belongs to "2024-04-30". ISO dates sort as text in calendar order, which puts the groups
// of YieldBy in order of time.
QString DayKey(const TRunRecord& Record)
{
    return Record.StartUtc.toUTC().date().toString(Qt::ISODate);
}

QString StationKey(const TRunRecord& Record) { return QString::fromStdString(Record.Station); }

// The station is part of the key, so one board name used at two stations makes two groups.
QString ReferenceBoardKey(const TRunRecord& Record)
{
    return QString::fromStdString(Record.Station) + QStringLiteral(" / ") +
           (Record.ReferenceBoard ? QString::fromStdString(*Record.ReferenceBoard)
                                  : QStringLiteral("(not named)"));
}

bool AnyReferenceBoard(const std::vector<TRunRecord>& Records)
{
    return std::any_of(Records.begin(), Records.end(),
                       [](const TRunRecord& R) { return R.ReferenceBoard.has_value(); });
}

// Builds the text from whichever parts the record has. A digest alone gives "(no name) (DIGEST)",
// a name and a lock give "NAME, locked", and a lock with neither name nor digest gives just
// "locked".
QString PlanText(const TRunRecord& Record)
{
    if (!Record.PlanName && !Record.PlanDigest)
        return Record.PlanLocked ? QStringLiteral("locked") : QStringLiteral("-");
    QString text = Record.PlanName ? QString::fromStdString(*Record.PlanName)
                                   : QStringLiteral("(no name)");
    if (Record.PlanDigest)
        text += QStringLiteral(" (%1)").arg(QString::fromStdString(*Record.PlanDigest));
    if (Record.PlanLocked)
        text += QStringLiteral(", locked");
    return text;
}

// Works in two passes. The first walks the runs in order of time, counts each in its own group and
// notes every board's first and last judged result. The second adds each board to the group of its
// first judged run. A serial that fails on Monday and passes on Tuesday thus gives Monday one
// board, with FirstPass 0 and FinalPass 1, while Tuesday gets a run and a pass but no board.
std::vector<TYieldRow> YieldBy(const std::vector<TRunRecord>& Records,
                               const std::function<QString(const TRunRecord&)>& Key)
{
    // Pointers into Records, which must outlive this call's sorting; the caller's order stays as
    // it is.
    std::vector<const TRunRecord*> byTime;
    for (const auto& r : Records)
        byTime.push_back(&r);
    // What counts as a board's first or last run depends on this order, not on how the records
    // came in. Runs that started at the same instant are ordered by Id.
    std::stable_sort(byTime.begin(), byTime.end(), [](const TRunRecord* A, const TRunRecord* B) {
        return A->StartUtc < B->StartUtc || (A->StartUtc == B->StartUtc && A->Id < B->Id);
    });
    std::map<QString, TYieldRow> groups;
    struct TBoard {
        QString Group;
        bool FirstPassed = false;
        bool LastPassed = false;
    };
    std::map<std::string, TBoard> boards;
    for (const TRunRecord* r : byTime) {
        // The group is made before the verdict is looked at, so a day with nothing but aborted
        // runs still gets a row, with no boards and both yields 0.0.
        TYieldRow& row = groups[Key(*r)];
        row.Key = Key(*r);
        ++row.Runs;
        row.Passes += r->Verdict == rvPass;
        row.Failures += r->Verdict == rvFail;
        row.Aborted += r->Verdict == rvAborted;
        // Aborted runs are in the run counts by now, but must not become a board's first or last
        // result.
        if (r->Verdict == rvAborted)
            continue;
        // The prefixes keep the two kinds of name apart: a serial that reads like another run's
        // Uid cannot be merged with that run.
        const std::string board = r->Serial ? "serial:" + *r->Serial : "run:" + r->Uid;
        const auto found = boards.find(board);
        // The first judged run fixes the group and FirstPassed. Later ones change LastPassed only,
        // so a board is never counted in two groups.
        if (found == boards.end())
            boards[board] = {row.Key, r->Verdict == rvPass, r->Verdict == rvPass};
        else
            found->second.LastPassed = r->Verdict == rvPass;
    }
    for (const auto& [name, board] : boards) {
        TYieldRow& row = groups[board.Group];
        ++row.Boards;
        row.FirstPass += board.FirstPassed;
        row.FinalPass += board.LastPassed;
    }
    std::vector<TYieldRow> rows;
    // The map is already in key order, and its rows can be moved out because it ends with this
    // function.
    for (auto& [key, row] : groups)
        rows.push_back(std::move(row));
    return rows;
}

std::vector<TParetoRow> FailurePareto(const std::vector<TRunRecord>& Records)
{
    std::map<std::string, int> counts;
    // Counts failed sections, not failed runs: a run with three failing sections adds to three
    // counts, unless one of them is SectionFastDio.
    for (const auto& r : Records)
        for (const auto& s : r.Sections)
            if (r.Verdict != rvAborted && s.Verdict == svFail && s.Name != SectionFastDio)
                ++counts[s.Name];
    std::vector<TParetoRow> rows;
    for (const auto& [name, count] : counts)
        rows.push_back({QString::fromStdString(name), count});
    // The rows arrive in name order from the map, and a stable sort keeps that order among equal
    // counts.
    std::stable_sort(rows.begin(), rows.end(), [](const TParetoRow& A, const TParetoRow& B) {
        return A.Failures > B.Failures;
    });
    return rows;
}

QString HistoryVerdictText(const TRunRecord& Record)
{
    QString verdict = QString::fromLatin1(RunVerdictText(Record.Verdict));
    // An aborted run without a reason shows the bare verdict, with no empty brackets.
    if (Record.Verdict == rvAborted && !Record.Reason.empty())
        verdict += QStringLiteral(" (%1)").arg(QString::fromStdString(Record.Reason));
    return verdict;
}

QString FailedSectionsText(const TRunRecord& Record)
{
    QStringList failed;
    for (const auto& name : FailedSectionNames(Record))
        failed << QString::fromStdString(name);
    return failed.join(QStringLiteral("; "));
}

QString TextTable(const std::vector<QStringList>& Rows, const std::vector<bool>& RightAligned)
{
    return Table(Rows, RightAligned);
}

QString FormatHistory(const std::vector<TRunRecord>& Records, const QString& Empty, bool Details)
{
    if (Records.empty())
        return TerminalText(Empty) + QLatin1Char('\n');
    // Starts with the header row, so Table has a first row to take its columns from.
    std::vector<QStringList> runs{{QStringLiteral("Time (UTC)"), QStringLiteral("Serial"),
                                   QStringLiteral("Operator"), QStringLiteral("PID"),
                                   QStringLiteral("Verdict"), QStringLiteral("Failed sections")}};
    // Without a header, unlike the others: it may stay empty, and must then not reach Table, which
    // needs a first row.
    std::vector<QStringList> details;
    std::vector<QStringList> plans{{QStringLiteral("Time (UTC)"), QStringLiteral("Plan"),
                                    QStringLiteral("Reference board"), QStringLiteral("Its run")}};
    for (const auto& r : Records) {
        const QString time = r.StartUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        runs.push_back({time, r.Serial ? QString::fromStdString(*r.Serial) : QStringLiteral("-"),
                        r.Operator ? QString::fromStdString(*r.Operator) : QStringLiteral("-"),
                        PidText(r.UnderTest), HistoryVerdictText(r), FailedSectionsText(r)});
        if (Details)
            plans.push_back({time, PlanText(r),
                             r.ReferenceBoard ? QString::fromStdString(*r.ReferenceBoard)
                                              : QStringLiteral("-"),
                             r.ReferenceBoardRuns ? QString::number(*r.ReferenceBoardRuns)
                                                  : QStringLiteral("-")});
        if (Details)
            for (const auto& s : r.Sections)
                if (s.Verdict == svFail && !s.Measurements.empty())
                    details.push_back({time, QString::fromStdString(s.Name) + QLatin1Char(':'),
                                       QString::fromStdString(SectionFailureText(s))});
    }
    QString out = Table(runs, {false, false, false, false, false, false});
    if (!details.empty())
        out += QStringLiteral("\nFailures\n") + Table(details, {false, false, false});
    // Records of older tools know neither: the table shows only where a run names one.
    const bool planned = std::any_of(Records.begin(), Records.end(), [](const TRunRecord& R) {
        // A lock alone does not bring the table up; once it is shown, it has a row for every run,
        // with "-" where nothing is known.
        return R.PlanName || R.PlanDigest || R.ReferenceBoard;
    });
    if (Details && planned)
        out += QStringLiteral("\nPlans and reference boards\n") +
               Table(plans, {false, false, false, true});
    out += QStringLiteral("\nYield per day (UTC)\n") +
           YieldTable(QStringLiteral("Day"), YieldBy(Records, DayKey)) +
           QStringLiteral("\nYield per station\n") +
           YieldTable(QStringLiteral("Station"), YieldBy(Records, StationKey));
    // A worn reference board or cable fails good boards at one fixture: its yield stands out
    // beside the others', where a bad batch lowers every fixture's.
    if (AnyReferenceBoard(Records))
        out += QStringLiteral("\nYield per reference board\n") +
               YieldTable(QStringLiteral("Station / reference board"),
                          YieldBy(Records, ReferenceBoardKey));
    const auto pareto = FailurePareto(Records);
    if (!pareto.empty()) {
        // Each row stands for at least one failure, so total is above zero when it divides below.
        int total = 0;
        for (const auto& row : pareto)
            total += row.Failures;
        std::vector<QStringList> table{{QStringLiteral("Section"), QStringLiteral("Failures"),
                                        QStringLiteral("Share"), QStringLiteral("Cumulative")}};
        int cumulative = 0;
        // Failures of 6, 3 and 1 make a total of 10: the shares are 60.0%, 30.0% and 10.0%, the
        // cumulative column 60.0%, 90.0% and 100.0%.
        for (const auto& row : pareto) {
            cumulative += row.Failures;
            table.push_back({row.Section, QString::number(row.Failures),
                             Percent(100.0 * row.Failures / total),
                             Percent(100.0 * cumulative / total)});
        }
        out += QStringLiteral("\nFailing sections, most frequent first\n") +
               Table(table, {false, true, true, true});
    }
    return out;
}
