/*
 * Turns run records into one HTML page, returned as UTF-8 bytes, with its charts drawn as SVG
 * elements inside the page. The records are first reduced to two things: yield and failure
 * figures, and a list of failed runs, each with the outcome of its board's last judged run. The
 * page is then built as text from top to bottom, with the section tables of the failed runs
 * gathered on the side and appended last. Links in the failed-board table reach those section
 * tables through ids that both places build the same way. The failed-run list holds pointers into
 * the caller's records, so these must stay in place until the page is made.
 */
#include "records/Report.h"

#include "records/History.h"
#include "records/RecordJson.h"

#include <QBuffer>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStringList>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {
const QColor FinalColor(0x2E, 0x7D, 0x32);   // final yield: green
const QColor FirstColor(0x15, 0x65, 0xC0);   // first-pass yield: blue
const QColor FailColor(0xC6, 0x28, 0x28);    // failures: red
const QColor GridColor(0xD0, 0xD0, 0xD0);

// Escapes double quotes as well as angle brackets and ampersands, so the result also fits inside a
// double-quoted attribute such as aria-label.
QString Esc(const QString& Text) { return Text.toHtmlEscaped(); }
QString Esc(const std::string& Text) { return QString::fromStdString(Text).toHtmlEscaped(); }

// Paints with Draw on an SVG canvas of Width x Height and returns the <svg> element.
QString Svg(const QString& Id, const QString& Title, int Width, int Height,
            const std::function<void(QPainter&)>& Draw)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(Width, Height));
    generator.setViewBox(QRect(0, 0, Width, Height));
    generator.setTitle(Title);
    {
        // The block ends the painter before the bytes are read: the generator writes its document
        // to the buffer only when painting ends, so reading them earlier would give an incomplete
        // picture.
        QPainter painter(&generator);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font(QStringLiteral("Liberation Sans"));
        // A size in pixels, not points, keeps the text in step with the fixed boxes of 14 to 16
        // pixels that the charts draw it in, whatever resolution the generator reports.
        font.setPixelSize(12);
        painter.setFont(font);
        Draw(painter);
    }
    QString svg = QString::fromUtf8(bytes);
    svg = svg.mid(svg.indexOf(QLatin1String("<svg")));  // no XML prologue inside HTML
    // Adds the id and the accessible name to the root element, which the generator has no setting
    // for.
    svg.replace(QRegularExpression(QStringLiteral("<svg ")),
                QStringLiteral("<svg id=\"%1\" role=\"img\" aria-label=\"%2\" ")
                    .arg(Id, Esc(Title)));
    return svg;
}

// Axes and horizontal grid lines of a chart area, with the left axis labelled by Label(step).
void Grid(QPainter& P, const QRectF& Area, int Steps, const std::function<QString(int)>& Label)
{
    for (int i = 0; i <= Steps; ++i) {
        const double y = Area.bottom() - Area.height() * i / Steps;
        P.setPen(QPen(i == 0 ? Qt::black : GridColor, 1));
        P.drawLine(QPointF(Area.left(), y), QPointF(Area.right(), y));
        P.setPen(Qt::black);
        // The label is right-aligned in the margin left of the area and centred on its line, so
        // Area.left() has to leave room for the longest label.
        P.drawText(QRectF(0, y - 8, Area.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   Label(i));
    }
    P.drawLine(Area.bottomLeft(), Area.topLeft());
}

// X and Y are the top left corner of a 12-pixel colour square. Text drawn at a point sits on its
// baseline, hence Y + 11 to line it up with the bottom of the square.
void Legend(QPainter& P, double X, double Y, const QColor& Color, const QString& Text)
{
    P.fillRect(QRectF(X, Y, 12, 12), Color);
    P.setPen(Qt::black);
    P.drawText(QPointF(X + 16, Y + 11), Text);
}

QString YieldChart(const std::vector<TYieldRow>& Days)
{
    // Each day adds 70 pixels, with a floor of 480: five days would need 440 and get 480, ten days
    // get 790.
    const int width = std::max(480, 90 + static_cast<int>(Days.size()) * 70);
    const int height = 300;
    return Svg(QStringLiteral("yield-chart"), QStringLiteral("Yield and first-pass yield per day"),
               width, height, [&](QPainter& p) {
                   const QRectF area(56, 36, width - 76, height - 90);
                   Grid(p, area, 4, [](int i) { return QString::number(i * 25) + '%'; });
                   // The divisor is at least 1, so an empty period still gives a chart, with grid
                   // and legend but no bars.
                   const double slot = area.width() / std::max<size_t>(Days.size(), 1);
                   // A day has two bars, and a third of the slot for each leaves a gap to the next
                   // day. With ten days the slot is 71.4 wide and a bar 23.8; with five, 80.8 / 3
                   // is cut to 24.
                   const double bar = std::min(24.0, slot / 3);
                   for (size_t i = 0; i < Days.size(); ++i) {
                       const double x = area.left() + slot * i + slot / 2;
                       const double values[] = {Days[i].FinalYield(), Days[i].FirstPassYield()};
                       const QColor colors[] = {FinalColor, FirstColor};
                       for (int k = 0; k < 2; ++k) {
                           const double h = area.height() * values[k] / 100.0;
                           // The final yield stands left of the slot's centre and the first-pass
                           // yield right of it. Each is drawn 2 pixels narrower than its share so
                           // that the pair does not touch.
                           const QRectF r(x - bar + k * bar, area.bottom() - h, bar - 2, h);
                           p.fillRect(r, colors[k]);
                           p.setPen(Qt::black);
                           p.drawText(QRectF(r.left() - 8, r.top() - 16, bar + 14, 14),
                                      Qt::AlignHCenter | Qt::AlignBottom,
                                      QString::number(values[k], 'f', 0) + '%');
                       }
                       p.drawText(QRectF(x - slot / 2, area.bottom() + 4, slot, 16),
                                  Qt::AlignHCenter | Qt::AlignTop, Days[i].Key);
                   }
                   Legend(p, area.left(), height - 26, FinalColor, QStringLiteral("Final yield"));
                   Legend(p, area.left() + 130, height - 26, FirstColor,
                          QStringLiteral("First-pass yield"));
               });
}

QString ParetoChart(const std::vector<TParetoRow>& Rows)
{
    const int width = std::max(480, 90 + static_cast<int>(Rows.size()) * 90);
    // Twenty pixels more than the yield chart: the plotted area is as high in both, and the extra
    // goes to the second line of a section name.
    const int height = 320;
    int total = 0;
    // Starts at 1, not 0, so that steps and top below are at least 1 and nothing divides by zero
    // when no section failed.
    int most = 1;
    for (const auto& row : Rows) {
        total += row.Failures;
        most = std::max(most, row.Failures);
    }
    const int steps = std::min(most, 5);
    // Rounds the axis up to a multiple of steps so that every grid line falls on a whole number of
    // failures. With most = 7, steps is 5 and top is 2 * 5 = 10, labelled 0, 2, 4 up to 10; with
    // most = 3, both are 3. The cast matters: an integer division would round down before ceil
    // sees it.
    const int top = static_cast<int>(std::ceil(static_cast<double>(most) / steps)) * steps;
    return Svg(QStringLiteral("pareto-chart"), QStringLiteral("Failing sections (Pareto)"), width,
               height, [&](QPainter& p) {
                   // The area ends 54 pixels short of the right edge, which leaves room for the
                   // 100% label of the cumulative line.
                   const QRectF area(56, 36, width - 110, height - 110);
                   Grid(p, area, steps, [&](int i) { return QString::number(top * i / steps); });
                   const double slot = area.width() / std::max<size_t>(Rows.size(), 1);
                   QPainterPath line;
                   int cumulative = 0;
                   for (size_t i = 0; i < Rows.size(); ++i) {
                       const double x = area.left() + slot * i + slot / 2;
                       const double h = area.height() * Rows[i].Failures / top;
                       const QRectF r(x - slot * 0.3, area.bottom() - h, slot * 0.6, h);
                       p.fillRect(r, FailColor);
                       p.setPen(Qt::black);
                       p.drawText(QRectF(r.left(), r.top() - 16, r.width(), 14),
                                  Qt::AlignHCenter | Qt::AlignBottom,
                                  QString::number(Rows[i].Failures));
                       // Two lines for a long name ("Write ABC, Read D").
                       p.drawText(QRectF(x - slot / 2 + 2, area.bottom() + 4, slot - 4, 32),
                                  Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                                  Rows[i].Section);
                       cumulative += Rows[i].Failures;
                       // The line has a scale of its own, where the top of the area is all
                       // failures, while the bars are measured against top. For failures of 6, 3
                       // and 3 its points lie at 50, 75 and 100 percent, although the first bar
                       // reaches 6 of 10. The rows are taken in the order given, so the curve
                       // flattens only if the most frequent come first.
                       const QPointF point(x, area.bottom() -
                                                  area.height() * cumulative / std::max(total, 1));
                       if (i == 0)
                           line.moveTo(point);
                       else
                           line.lineTo(point);
                   }
                   p.setPen(QPen(Qt::black, 2));
                   p.drawPath(line);
                   p.setPen(Qt::black);
                   p.drawText(QRectF(area.right() + 6, area.top() - 8, 50, 16),
                              Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("100%"));
                   Legend(p, area.left(), height - 26, FailColor,
                          QStringLiteral("Failures per section"));
                   p.setPen(QPen(Qt::black, 2));
                   p.drawLine(QPointF(area.left() + 190, height - 20),
                              QPointF(area.left() + 206, height - 20));
                   p.setPen(Qt::black);
                   p.drawText(QPointF(area.left() + 212, height - 15),
                              QStringLiteral("Cumulative share"));
               });
}

// Id and KeyTitle go into the page unescaped, so pass plain literals as ReportHtml does; the row
// keys are escaped here. Without rows the table keeps its header line.
QString YieldTableHtml(const QString& Id, const QString& KeyTitle,
                       const std::vector<TYieldRow>& Rows)
{
    QString html = QStringLiteral("<table id=\"%1\"><tr><th>%2</th><th>Runs</th><th>Pass</th>"
                                  "<th>Fail</th><th>Aborted</th><th>Boards</th>"
                                  "<th>First-pass yield</th><th>Final yield</th></tr>\n")
                       .arg(Id, KeyTitle);
    for (const auto& r : Rows)
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td>"
                               "<td>%6</td><td>%7%</td><td>%8%</td></tr>\n")
                    .arg(Esc(r.Key))
                    .arg(r.Runs)
                    .arg(r.Passes)
                    .arg(r.Failures)
                    .arg(r.Aborted)
                    .arg(r.Boards)
                    .arg(QString::number(r.FirstPassYield(), 'f', 1),
                         QString::number(r.FinalYield(), 'f', 1));
    return html + QStringLiteral("</table>\n");
}

// Converts to UTC because the headings of the page promise it; a time that was never set shows as
// a dash.
QString Time(const QDateTime& Time)
{
    return Time.isValid() ? Time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : QStringLiteral("-");
}

// Returns text that is already escaped: insert it as it is, since a second Esc would show the
// entities themselves.
QString SerialText(const TRunRecord& R)
{
    return R.Serial ? Esc(*R.Serial) : QStringLiteral("(no serial)");
}

// The link and the heading it leads to both take their id from here. A section's id adds its
// index, so the fourth section of run 42 is run-42-s3.
QString RunAnchor(const TRunRecord& R) { return QStringLiteral("run-%1").arg(R.Id); }

// Both values are written with the digit count of the section's word, so they can be compared
// digit by digit. Empty when the section recorded no mismatch.
QString FirstMismatchText(const TSectionRecord& S)
{
    if (!S.FirstMismatch)
        return QString();
    const int digits = SectionWordDigits(S);
    return QStringLiteral("@ %1: expected %2, received %3")
        .arg(S.FirstMismatch->Position)
        .arg(QString::fromStdString(HexText(S.FirstMismatch->Expected, digits)),
             QString::fromStdString(HexText(S.FirstMismatch->Received, digits)));
}

// One line per measurement, the failed ones marked by the fail class. The units "mask" and "flag"
// are left out of the text; the value then stands alone. The result is finished HTML and must not
// be escaped again.
QString MeasurementsHtml(const TSectionRecord& S)
{
    QStringList items;
    for (const auto& m : S.Measurements) {
        QString text =
            Esc(m.Name) + QStringLiteral(" ") + Esc(MeasurementValueText(m, SectionWordDigits(S)));
        if (m.Unit != "mask" && m.Unit != "flag")
            text += QLatin1Char(' ') + Esc(m.Unit);
        const QString cls = m.Outcome == moFail ? QStringLiteral(" class=\"fail\"") : QString();
        items << QStringLiteral("<span%1>%2</span>").arg(cls, text);
    }
    return items.join(QStringLiteral("<br>"));
}
}  // namespace

// The values fill TReportFigures by position, so their order has to follow its fields: runs, days,
// stations, reference boards, Pareto rows.
TReportFigures ReportFiguresOf(const std::vector<TRunRecord>& Records)
{
    return {static_cast<int64_t>(Records.size()), YieldBy(Records, DayKey),
            YieldBy(Records, StationKey), YieldBy(Records, ReferenceBoardKey),
            FailurePareto(Records)};
}

// The result points into Records and is valid only while that vector lives and is not changed. It
// keeps the order of Records; ReportHtml sorts it by time.
std::vector<TReportFailedRun> ReportFailedRunsOf(const std::vector<TRunRecord>& Records)
{
    // Whether the board passed later: its serial's last judged run, in time order (of equal
    // starts, the one read last).
    std::vector<const TRunRecord*> byTime;
    for (const auto& r : Records)
        byTime.push_back(&r);
    // The sort is stable so that runs with equal starts stay in reading order, which decides which
    // of them counts as the last.
    std::stable_sort(byTime.begin(), byTime.end(), [](const TRunRecord* A, const TRunRecord* B) {
        return A->StartUtc < B->StartUtc;
    });
    std::map<std::string, const TRunRecord*> last;
    // Later runs overwrite earlier ones, so each serial ends with its last judged run. An aborted
    // run says nothing about the board and must not hide the verdict before it.
    for (const TRunRecord* r : byTime)
        if (r->Serial && r->Verdict != rvAborted)
            last[*r->Serial] = r;
    std::vector<TReportFailedRun> failed;
    for (const auto& r : Records) {
        if (r.Verdict != rvFail)
            continue;
        TReportFailedRun run{&r, std::nullopt};
        // The entry always exists, because this run has a serial and was not aborted, so the
        // lookup never adds a null pointer. LaterPassed stays empty when this run is itself the
        // last one. For a board that failed, passed and failed again, the first failure gets
        // false, as only the last run counts, and the third run gets no value.
        if (r.Serial)
            if (const TRunRecord* finalRun = last[*r.Serial]; finalRun != &r)
                run.LaterPassed = finalRun->Verdict == rvPass;
        failed.push_back(run);
    }
    return failed;
}

QByteArray ReportHtml(const std::vector<TRunRecord>& Records, const TReportPeriod& Period)
{
    return ReportHtml(ReportFiguresOf(Records), ReportFailedRunsOf(Records), Period);
}

// Needs the full records of the failed runs only; everything else comes from Figures. Each Run
// pointer in Failed must be valid during the call, and Failed may be in any order.
QByteArray ReportHtml(const TReportFigures& Figures, const std::vector<TReportFailedRun>& Failed,
                      const TReportPeriod& Period)
{
    const auto& days = Figures.Days;
    const auto& stations = Figures.Stations;
    const auto& pareto = Figures.Pareto;
    // The policy still lets the inline style block apply, and the charts need no permission
    // because they are elements of the page itself. An image, script or font added by reference
    // would be blocked.
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        // Nothing may load from anywhere: the file must open the same on an air-gapped PC.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">\n"
        "<title>Production test report</title>\n<style>\n"
        "body{font-family:'Liberation Sans',Arial,sans-serif;margin:24px;color:#222}\n"
        "table{border-collapse:collapse;margin:8px 0 20px}\n"
        "th,td{border:1px solid #bbb;padding:3px 8px;text-align:left;vertical-align:top}\n"
        "th{background:#eee}\n.fail{color:#b71c1c;font-weight:bold}\n"
        ".pass{color:#1b5e20;font-weight:bold}\nsvg{display:block;margin:8px 0 20px}\n"
        "</style></head><body>\n<h1>Production test report</h1>\n");
    html += QStringLiteral("<p>Runs started from %1 until %2 (UTC); %3 runs. Generated %4.</p>\n")
                .arg(Period.Since ? Time(*Period.Since) : QStringLiteral("the first record"),
                     Period.Until ? Time(*Period.Until) : QStringLiteral("the last record"))
                .arg(Figures.Runs)
                .arg(Time(Period.Generated));
    // The headings, charts and tables below are still written for an empty period, so the page
    // keeps the same structure.
    if (Figures.Runs == 0)
        html += QStringLiteral("<p id=\"no-runs\">No runs in this period.</p>\n");

    html += QStringLiteral("<h2>Yield and first-pass yield per day (UTC)</h2>\n") +
            YieldChart(days) + YieldTableHtml(QStringLiteral("days"), QStringLiteral("Day"), days);
    html += QStringLiteral("<h2>Failing sections, most frequent first</h2>\n") +
            ParetoChart(pareto);
    html += QStringLiteral("<h2>Stations</h2>\n") +
            YieldTableHtml(QStringLiteral("stations"), QStringLiteral("Station"), stations);
    // A fixture fault shows as one reference board's yield below the others'.
    html += QStringLiteral("<h2>Reference boards</h2>\n") +
            YieldTableHtml(QStringLiteral("reference-boards"),
                           QStringLiteral("Station / reference board"),
                           Figures.ReferenceBoards);

    // Failed boards: every run that failed, oldest first, and whether the board passed later.
    std::vector<const TReportFailedRun*> byTime;
    for (const auto& f : Failed)
        byTime.push_back(&f);
    // Sorts pointers, which leaves the caller's list as it is; runs with equal starts keep their
    // order in Failed.
    std::stable_sort(byTime.begin(), byTime.end(),
                     [](const TReportFailedRun* A, const TReportFailedRun* B) {
                         return A->Run->StartUtc < B->Run->StartUtc;
                     });
    html += QStringLiteral("<h2>Failed boards</h2>\n<table id=\"failed-boards\"><tr><th>Serial</th>"
                           "<th>Time (UTC)</th><th>Station</th><th>Operator</th><th>PID</th>"
                           "<th>Failed sections</th><th>First mismatch</th><th>Reason</th>"
                           "<th>Plan</th><th>Reference board</th><th>Later</th></tr>\n");
    // Filled in the same loop as the table rows but appended after the table is closed, so both
    // list the runs in the same order.
    QString details;
    for (const TReportFailedRun* f : byTime) {
        const TRunRecord* r = f->Run;
        QStringList links;
        QString first;
        for (size_t i = 0; i < r->Sections.size(); ++i) {
            const auto& s = r->Sections[i];
            if (s.Verdict != svFail)
                continue;
            // The index counts all sections of the run, not just the failed ones, and must match
            // the ids written in the second loop below. If sections 1 and 2 of three failed, the
            // links end in -s1 and -s2.
            links << QStringLiteral("<a href=\"#%1-s%2\">%3</a>")
                         .arg(RunAnchor(*r))
                         .arg(i)
                         .arg(Esc(s.Name));
            // Takes the first failed section that has a mismatch to show; one that failed without
            // any, for instance on a measurement, is passed over.
            if (first.isEmpty() && s.FirstMismatch)
                first = Esc(s.Name) + QLatin1Char(' ') + FirstMismatchText(s);
        }
        // The dash stays for a run without a serial and for one that is the last judged run of its
        // board.
        QString later = QStringLiteral("-");
        if (f->LaterPassed)
            later = *f->LaterPassed
                        ? QStringLiteral("<span class=\"pass\">passed on retest</span>")
                        : QStringLiteral("<span class=\"fail\">failed again</span>");
        // All nine texts go into one arg call, which replaces the markers in a single pass: a
        // percent sign and digit inside a reason or a name is not taken for a marker. The last
        // three cells are a string of their own, numbered from 1 again.
        html += QStringLiteral("<tr><td><a href=\"#%1\">%2</a></td><td>%3</td><td>%4</td>"
                               "<td>%5</td><td>%6</td><td>%7</td><td>%8</td><td>%9</td>")
                    .arg(RunAnchor(*r), SerialText(*r), Time(r->StartUtc), Esc(r->Station),
                         r->Operator ? Esc(*r->Operator) : QStringLiteral("-"),
                         Esc(ProductIdText(r->UnderTest)), links.join(QStringLiteral(", ")),
                         first, Esc(r->Reason)) +
                QStringLiteral("<td>%1</td><td>%2</td><td>%3</td></tr>\n")
                    .arg(Esc(PlanText(*r)),
                         r->ReferenceBoard
                             ? Esc(*r->ReferenceBoard) +
                                   (r->ReferenceBoardRuns
                                        ? QStringLiteral(" (run %1)").arg(*r->ReferenceBoardRuns)
                                        : QString())
                             : QStringLiteral("-"),
                         later);

        details += QStringLiteral("<h3 id=\"%1\">%2, %3 UTC, station %4</h3>\n<table><tr>"
                                  "<th>Section</th><th>Verdict</th><th>Start</th><th>End</th>"
                                  "<th>Clock (Hz)</th><th>Measurements</th>"
                                  "<th>First mismatch</th></tr>\n")
                       .arg(RunAnchor(*r), SerialText(*r), Time(r->StartUtc), Esc(r->Station));
        // Lists every section, also those that passed, so that a failure can be seen among the
        // steps around it.
        for (size_t i = 0; i < r->Sections.size(); ++i) {
            const auto& s = r->Sections[i];
            const bool failed = s.Verdict == svFail;
            details += QStringLiteral("<tr id=\"%1-s%2\"><td>%3</td><td class=\"%4\">%5</td>"
                                      "<td>%6</td><td>%7</td><td>%8</td><td>%9</td>")
                           .arg(RunAnchor(*r))
                           .arg(i)
                           .arg(Esc(s.Name), failed ? QStringLiteral("fail") : QStringLiteral("pass"),
                                QString::fromLatin1(SectionVerdictText(s.Verdict)),
                                Time(s.StartUtc), Time(s.EndUtc),
                                s.ClockHz ? QString::number(*s.ClockHz) : QStringLiteral("-"),
                                MeasurementsHtml(s)) +
                       QStringLiteral("<td>%1</td></tr>\n").arg(FirstMismatchText(s));
        }
        details += QStringLiteral("</table>\n");
    }
    html += QStringLiteral("</table>\n<h2>Sections of the failed runs</h2>\n") + details +
            QStringLiteral("</body></html>\n");
    return html.toUtf8();
}
