#include "central/CentralHistory.h"
#include "records/History.h"

#include <map>
#include <utility>

namespace {
struct TCount {
    int Runs = 0;
    int Passes = 0;
    int Failures = 0;
    int Aborted = 0;
};

QString PidText(const TBoardRecord& Board)
{
    const std::string text = ProductIdText(Board);
    return text.empty() ? QStringLiteral("-") : QString::fromStdString(text);
}

QString Percent(int Part, int Whole)
{
    return QString::number(100.0 * Part / Whole, 'f', 1) + QLatin1Char('%');
}
}  // namespace

QString FormatCentralHistory(const std::vector<TRunRecord>& Records)
{
    if (Records.empty())
        return QStringLiteral("No runs in the central database.\n");
    std::vector<QStringList> runs{{QStringLiteral("Time (UTC)"), QStringLiteral("Station"),
                                   QStringLiteral("Serial"), QStringLiteral("PID"),
                                   QStringLiteral("Verdict"), QStringLiteral("Failed sections")}};
    std::map<std::pair<QString, QDate>, TCount> days;
    // Per serial: the start and verdict of its first and of its last run.
    struct TSerial {
        QDateTime FirstStart, LastStart;
        bool FirstPassed = false, LastPassed = false;
    };
    std::map<std::string, TSerial> serials;
    for (const auto& r : Records) {
        QStringList failed;
        for (const auto& name : FailedSectionNames(r))
            failed << QString::fromStdString(name);
        QString verdict = QString::fromLatin1(RunVerdictText(r.Verdict));
        if (r.Verdict == rvAborted && !r.Reason.empty())
            verdict += QStringLiteral(" (%1)").arg(QString::fromStdString(r.Reason));
        const QString station = QString::fromStdString(r.Station);
        runs.push_back({r.StartUtc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        station,
                        r.Serial ? QString::fromStdString(*r.Serial) : QStringLiteral("-"),
                        PidText(r.UnderTest),
                        verdict, failed.join(QStringLiteral(", "))});
        auto& day = days[{station, r.StartUtc.toUTC().date()}];
        ++day.Runs;
        day.Passes += r.Verdict == rvPass;
        day.Failures += r.Verdict == rvFail;
        day.Aborted += r.Verdict == rvAborted;
        if (!r.Serial || r.Serial->empty())
            continue;
        const bool passed = r.Verdict == rvPass;
        auto [it, fresh] = serials.try_emplace(*r.Serial);
        TSerial& s = it->second;
        if (fresh || r.StartUtc < s.FirstStart) {
            s.FirstStart = r.StartUtc;
            s.FirstPassed = passed;
        }
        if (fresh || r.StartUtc >= s.LastStart) {
            s.LastStart = r.StartUtc;
            s.LastPassed = passed;
        }
    }
    std::vector<QStringList> yield{{QStringLiteral("Station"), QStringLiteral("Day"),
                                    QStringLiteral("Runs"), QStringLiteral("Pass"),
                                    QStringLiteral("Fail"), QStringLiteral("Aborted"),
                                    QStringLiteral("Yield")}};
    for (const auto& [key, count] : days)
        yield.push_back({key.first, key.second.toString(Qt::ISODate), QString::number(count.Runs),
                         QString::number(count.Passes), QString::number(count.Failures),
                         QString::number(count.Aborted), Percent(count.Passes, count.Runs)});
    QString out = TextTable(runs, {false, false, false, false, false, false}) +
                  QStringLiteral("\nYield per station and day (UTC)\n") +
                  TextTable(yield, {false, false, true, true, true, true, true});
    if (serials.empty())
        return out + QStringLiteral("\nNo run has a serial: no first-pass yield.\n");
    int firstPassed = 0;
    int lastPassed = 0;
    for (const auto& [serial, s] : serials) {
        firstPassed += s.FirstPassed;
        lastPassed += s.LastPassed;
    }
    const int boards = static_cast<int>(serials.size());
    return out + QStringLiteral("\nBoards with a serial\n") +
           TextTable({{QStringLiteral("Serials"), QStringLiteral("First-pass yield"),
                       QStringLiteral("Final yield")},
                      {QString::number(boards), Percent(firstPassed, boards),
                       Percent(lastPassed, boards)}},
                     {true, true, true});
}
