#include "central/CentralHistory.h"
#include "records/History.h"

namespace {
QString PidText(const TBoardRecord& Board)
{
    const std::string text = ProductIdText(Board);
    return text.empty() ? QStringLiteral("-") : QString::fromStdString(text);
}

QString Percent(double Value) { return QString::number(Value, 'f', 1) + QLatin1Char('%'); }

// A group that judged no board has no yield: "-", as the views' NULL.
QStringList Figures(const TYieldRow& Row)
{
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

// The day's ten characters end the key, behind a separator that sorts before any text, so
// that the key splits back whatever the station's name holds.
QString StationDayKey(const TRunRecord& Record)
{
    return StationKey(Record) + QChar(1) + DayKey(Record);
}
}  // namespace

QString FormatCentralHistory(const std::vector<TRunRecord>& Records)
{
    if (Records.empty())
        return QStringLiteral("No runs in the central database.\n");
    std::vector<QStringList> runs{{QStringLiteral("Time (UTC)"), QStringLiteral("Station"),
                                   QStringLiteral("Serial"), QStringLiteral("PID"),
                                   QStringLiteral("Verdict"), QStringLiteral("Failed sections")}};
    for (const auto& r : Records) {
        runs.push_back({r.StartUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        QString::fromStdString(r.Station),
                        r.Serial ? QString::fromStdString(*r.Serial) : QStringLiteral("-"),
                        PidText(r.UnderTest), HistoryVerdictText(r), FailedSectionsText(r)});
    }
    // The station's own definitions (YieldBy): the same figures as the central views
    // brenlo.yield_by_station_day, brenlo.first_pass_yield and brenlo.failures_by_section.
    std::vector<QStringList> days{QStringList{QStringLiteral("Station"), QStringLiteral("Day")} +
                                  FigureTitles};
    for (const auto& row : YieldBy(Records, StationDayKey))
        days.push_back(QStringList{row.Key.chopped(11), row.Key.right(10)} + Figures(row));
    std::vector<QStringList> stations{QStringList{QStringLiteral("Station")} + FigureTitles};
    for (const auto& row : YieldBy(Records, StationKey))
        stations.push_back(QStringList{row.Key} + Figures(row));
    QString out = TextTable(runs, {false, false, false, false, false, false}) +
                  QStringLiteral("\nYield per station and day (UTC)\n") +
                  TextTable(days, {false, false, true, true, true, true, true, true, true}) +
                  QStringLiteral("\nYield per station\n") +
                  TextTable(stations, {false, true, true, true, true, true, true, true});
    const std::vector<TYieldRow> all =
        YieldBy(Records, [](const TRunRecord&) { return QString(); });
    if (all.front().Boards == 0)
        out += QStringLiteral("\nNo run judged a board: no first-pass yield.\n");
    else
        out += QStringLiteral("\nBoards, every station\n") +
               TextTable({{QStringLiteral("Boards"), QStringLiteral("First-pass yield"),
                           QStringLiteral("Final yield")},
                          Figures(all.front()).mid(4)},
                         {true, true, true});
    const std::vector<TParetoRow> pareto = FailurePareto(Records);
    if (pareto.empty())
        return out;
    int total = 0;
    for (const auto& row : pareto)
        total += row.Failures;
    std::vector<QStringList> sections{
        {QStringLiteral("Section"), QStringLiteral("Failures"), QStringLiteral("Share")}};
    for (const auto& row : pareto)
        sections.push_back({row.Section, QString::number(row.Failures),
                            Percent(100.0 * row.Failures / total)});
    return out + QStringLiteral("\nFailing sections, most frequent first\n") +
           TextTable(sections, {false, true, true});
}
