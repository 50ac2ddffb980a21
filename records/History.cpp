#include "records/History.h"

#include <QStringList>

#include <map>

namespace {
struct TDayCount {
    int Runs = 0;
    int Passes = 0;
    int Failures = 0;
    int Aborted = 0;
};

QString ProductIdText(const TBoardRecord& Board)
{
    if (Board.Index < 0)
        return QStringLiteral("-");
    return QString::number(Board.ProductId, 16).toUpper();
}

// Pads each column to its widest cell; no line ends in blanks.
QString Table(const std::vector<QStringList>& Rows, const std::vector<bool>& RightAligned)
{
    std::vector<qsizetype> widths(Rows.front().size(), 0);
    for (const auto& row : Rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString out;
    for (const auto& row : Rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                line += QStringLiteral("  ");
            if (RightAligned[i])
                line += row[i].rightJustified(widths[i]);
            else
                line += row[i].leftJustified(widths[i]);
        }
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}
}  // namespace

QString TextTable(const std::vector<QStringList>& Rows, const std::vector<bool>& RightAligned)
{
    return Table(Rows, RightAligned);
}

QString FormatHistory(const std::vector<TRunRecord>& Records)
{
    if (Records.empty())
        return QStringLiteral("No runs recorded.\n");
    std::vector<QStringList> runs{{QStringLiteral("Time (UTC)"), QStringLiteral("Serial"),
                                   QStringLiteral("PID"), QStringLiteral("Verdict"),
                                   QStringLiteral("Failed sections")}};
    std::map<QDate, TDayCount> days;
    for (const auto& r : Records) {
        QStringList failed;
        for (const auto& name : FailedSectionNames(r))
            failed << QString::fromStdString(name);
        QString verdict = QString::fromLatin1(RunVerdictText(r.Verdict));
        if (r.Verdict == rvAborted && !r.Reason.empty())
            verdict += QStringLiteral(" (%1)").arg(QString::fromStdString(r.Reason));
        runs.push_back({r.StartUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        r.Serial ? QString::fromStdString(*r.Serial) : QStringLiteral("-"),
                        ProductIdText(r.UnderTest), verdict, failed.join(QStringLiteral(", "))});
        auto& day = days[r.StartUtc.toUTC().date()];
        ++day.Runs;
        day.Passes += r.Verdict == rvPass;
        day.Failures += r.Verdict == rvFail;
        day.Aborted += r.Verdict == rvAborted;
    }
    std::vector<QStringList> yield{{QStringLiteral("Day"), QStringLiteral("Runs"),
                                    QStringLiteral("Pass"), QStringLiteral("Fail"),
                                    QStringLiteral("Aborted"), QStringLiteral("Yield")}};
    for (const auto& [date, count] : days)
        yield.push_back({date.toString(Qt::ISODate), QString::number(count.Runs),
                         QString::number(count.Passes), QString::number(count.Failures),
                         QString::number(count.Aborted),
                         QString::number(100.0 * count.Passes / count.Runs, 'f', 1) +
                             QLatin1Char('%')});
    return Table(runs, {false, false, false, false, false}) + QStringLiteral("\nYield per day (UTC)\n") +
           Table(yield, {false, true, true, true, true, true});
}
