/*
 * Shows an operator, in a band of the main window, the current board's serial, the run's verdict
 * and next step, and the shift's counts and recent failures. Run reports arrive through RunStarted
 * and RunEnded, which pass them to the recorder if there is one. RunEnded then turns the report
 * into a record, kept in LastRun and added to Tally. The verdict labels are filled from LastRun
 * only when the window signals a status change, while the shift's half is redrawn as soon as the
 * run ends. Both redraws, and each resize, finish in FitTexts, which picks font sizes for the
 * space available.
 */
#include "app/OperatorPanel.h"

#include "app/MainForm.h"
#include "app/StationRecorder.h"
#include "records/StationSettings.h"
#include "ui/LogView.h"

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
// Set as the object name in the constructor and searched for by FindOperatorPanel; the two must
// agree, or AttachOperatorPanel would build a second panel on its next call.
constexpr const char* PanelName = "OperatorPanel";
constexpr const char* NoSerialText = "no serial";
// ShowShift fills %1 with the failing section and %2 with the number of boards.
constexpr const char* RepeatedText =
    "%1 failed on %2 boards in a row: check the reference board and the cable.";

// Each text's largest size, as a share of the panel's height, and its smallest in pixels: at
// the start size the serial is about 40 pixels high and nothing is under 14, which reads
// from a metre away. A text that does not fit at its largest shrinks, never below its smallest.
struct TTextSize {
    // A fraction of the whole panel's height, not of the label's own: 0.10 in a panel 200 pixels
    // high asks for 20 pixels.
    double Share;
    int Smallest;
};
constexpr TTextSize SerialSize{0.19, 18};
constexpr TTextSize ReasonSize{0.12, 16};
constexpr TTextSize StepSize{0.10, 16};
constexpr TTextSize CountsSize{0.095, 15};
constexpr TTextSize FailuresSize{0.08, 14};
constexpr int Gap = 8;       // between the panel's parts and around them
constexpr int TextMargin = 6;  // inside a label, between its edge and its text

// Only an unset serial becomes the placeholder; one that is set but empty is shown as it is.
std::string SerialText(const std::optional<std::string>& Serial)
{
    return Serial ? *Serial : std::string(NoSerialText);
}

QLabel* PanelLabel(QWidget* Parent, const char* Name, bool Coloured)
{
    auto* label = new QLabel(Parent);
    label->setObjectName(QString::fromLatin1(Name));
    label->setWordWrap(true);
    label->setMargin(TextMargin);
    label->setAlignment(Coloured ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    // A QLabel does not paint its palette's Window colour by itself as a child; without the fill,
    // the colours ShowStatus sets would not appear behind the text.
    label->setAutoFillBackground(Coloured);
    return label;
}

// Whether Text, wrapped at its words, fits Room in Font.
bool Fits(const QFont& Font, const QString& Text, QSize Room)
{
    // The height given is practically unlimited, so the rectangle returned is what the wrapped
    // text really needs. Wrapping breaks only between words, so a single word wider than Room
    // makes the width test fail, which is why width is checked as well as height.
    const QRect needed = QFontMetrics(Font).boundingRect(QRect(0, 0, Room.width(), INT_MAX / 2),
                                                         Qt::TextWordWrap, Text);
    return needed.width() <= Room.width() && needed.height() <= Room.height();
}

// The size to start shrinking from, never under the minimum. With StepSize, a panel 200 pixels
// high gives 20; one 150 high gives 15, raised to 16.
int Largest(const TTextSize& Size, int PanelHeight)
{
    return std::max(Size.Smallest, static_cast<int>(std::lround(Size.Share * PanelHeight)));
}

// Tries sizes from the largest down, one pixel at a time, and stops at the first that fits. The
// smallest is taken without a test, so a very long text can still overflow there. The font starts
// as a copy of the label's own, which keeps the serial bold at every size.
void FitLabel(QLabel& Label, const TTextSize& Size, int PanelHeight)
{
    // contentsRect leaves out the frame but not the label's margin, so the margin is taken off
    // both sides here. A label not yet laid out can give a negative room; nothing fits it, and the
    // smallest size results until the next resize.
    const QSize room = Label.contentsRect().size() - QSize(2 * TextMargin, 2 * TextMargin);
    QFont font = Label.font();
    int px = Largest(Size, PanelHeight);
    for (; px > Size.Smallest; --px) {
        font.setPixelSize(px);
        if (Fits(font, Label.text(), room))
            break;
    }
    font.setPixelSize(px);
    // Setting an unchanged font would cost a needless relayout and repaint, and this runs on every
    // status change and resize.
    if (font != Label.font())
        Label.setFont(font);
}
}  // namespace

// The window must already have its controls, since ShowStatus looks up PassFailLabel at the end of
// this constructor and a missing control ends the program. All four labels and the list must exist
// before that call too, because it goes on to FitTexts, which touches each of them.
TOperatorPanel::TOperatorPanel(TMainForm& Form_, const TStationSettings& Settings)
    : QFrame(&Form_), Form(Form_), OnPass(Settings.OnPass), OnFail(Settings.OnFail),
      OnAborted(Settings.OnAborted), SettingsOperator(Settings.Operator)
{
    setObjectName(QString::fromLatin1(PanelName));
    setFrameShape(QFrame::NoFrame);
    VerdictSerial = PanelLabel(this, "VerdictSerial", true);
    QFont bold = VerdictSerial->font();
    bold.setBold(true);
    VerdictSerial->setFont(bold);
    VerdictReason = PanelLabel(this, "VerdictReason", true);
    NextStep = PanelLabel(this, "NextStep", true);
    ShiftCounts = PanelLabel(this, "ShiftCounts", false);
    RecentFailures = new QListWidget(this);
    RecentFailures->setObjectName(QStringLiteral("RecentFailures"));
    // It only shows: the keys stay the window's (F5), and nothing in it can be chosen.
    RecentFailures->setFocusPolicy(Qt::NoFocus);
    RecentFailures->setSelectionMode(QAbstractItemView::NoSelection);
    RecentFailures->setWordWrap(true);
    RecentFailures->setFrameShape(QFrame::NoFrame);
    RecentFailures->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RecentFailures->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette quiet = RecentFailures->palette();  // on the panel's face, as the labels are
    quiet.setColor(QPalette::Base, palette().color(QPalette::Window));
    RecentFailures->setPalette(quiet);
    connect(&Form, &TMainForm::StatusShown, this, &TOperatorPanel::ShowStatus);
    // StatusShown reports changes only, so the status already on the indicator has to be fetched
    // once by hand.
    ShowStatus(Form.Status());
    ShowShift();
}

void TOperatorPanel::SetRecorder(TStationRecorder* Recorder)
{
    RunRecorder = Recorder;
    ShowShift();  // the recorder's operator is the shift's
}

// Kept here for the panel's own display and given to the recorder as well. An unset Serial is
// passed on too, clearing an earlier one.
void TOperatorPanel::SetNextSerial(std::optional<std::string> Serial)
{
    NextSerial = std::move(Serial);
    if (RunRecorder)
        RunRecorder->SetNextSerial(NextSerial);
}

void TOperatorPanel::StartShift()
{
    Tally.Reset();
    ShowShift();
}

// Moves the waiting serial to the run in progress, so that it serves one run only. LastRun is
// dropped so that no verdict can appear with the previous board's details.
void TOperatorPanel::RunStarted(const TRunReport& Report)
{
    if (RunRecorder)
        RunRecorder->RunStarted(Report);
    RunSerial = std::move(NextSerial);
    // A moved-from optional still holds a value, so without this reset ShowStatus would go on
    // preferring an emptied NextSerial to RunSerial.
    NextSerial.reset();
    LastRun.reset();
}

void TOperatorPanel::RunEnded(const TRunReport& Report)
{
    // The record is stored before the verdict shows; the panel reads the same record.
    if (RunRecorder)
        RunRecorder->RunEnded(Report);
    auto& resultMemo = NamedControl<TLogView>(Form, "ResultMemo");
    const std::vector<std::string> resultLog = resultMemo.Lines();
    const std::optional<std::string> shiftOperator =
        RunRecorder ? RunRecorder->CurrentOperator() : std::nullopt;
    // Built from the log as it stands now, with the serial saved by RunStarted; RunSerial must
    // therefore be cleared only after this and the next line.
    const TRunRecord record = RecordFromReport(Report, {}, RunSerial, shiftOperator, resultLog, {});
    // Does not refresh the verdict labels: they read this when the next StatusShown arrives, so
    // the record has to be in place before the indicator turns to pass or fail.
    LastRun = TShownRun{RunSerial, record.Verdict, record.Reason};
    RunSerial.reset();
    Tally.Add(record);
    ShowShift();
    // After a FAIL the log shows why: its first failing section's first error or mismatch.
    if (record.Verdict != rvPass)
        if (const std::optional<size_t> line = FailureLine(record.Sections, resultLog))
            resultMemo.ScrollToLine(resultMemo.FirstLine() + static_cast<int64_t>(*line));
}

// Statuses other than testing, pass and fail leave the three texts empty and change just the
// colours; so does a pass or fail with no LastRun.
void TOperatorPanel::ShowStatus(TTestStatus Status)
{
    // The indicator's own colours.
    const QPalette look = NamedControl<QLabel>(Form, "PassFailLabel").palette();
    for (QLabel* label : {VerdictSerial, VerdictReason, NextStep}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, look.color(QPalette::Window));
        palette.setColor(QPalette::WindowText, look.color(QPalette::WindowText));
        label->setPalette(palette);
    }
    QString serial, reason, step;
    if (Status == tsTesting) {
        // Works whether the status turns to testing before RunStarted, when the serial is still in
        // NextSerial, or after it, when it has moved to RunSerial.
        serial = QString::fromStdString(SerialText(NextSerial ? NextSerial : RunSerial));
    } else if ((Status == tsPass || Status == tsFail) && LastRun) {
        serial = QString::fromStdString(SerialText(LastRun->Serial));
        reason = QString::fromStdString(LastRun->Reason);
        // Chosen by the record's verdict, not the indicator's status: a run recorded as neither
        // pass nor fail gets the aborted step even while the indicator shows tsFail.
        step = LastRun->Verdict == rvPass ? OnPass
               : LastRun->Verdict == rvFail ? OnFail
                                            : OnAborted;
        if (LastRun->Verdict == rvPass)
            reason.clear();
    }
    VerdictSerial->setText(serial);
    VerdictReason->setText(reason);
    NextStep->setText(step);
    FitTexts();
}

// Rebuilds the counts and the list from Tally each time. With a recorder its operator is used even
// if unset; the settings' operator counts only without one. With no boards and one aborted run the
// text reads "This shift: no boards tested yet; 1 run aborted."
void TOperatorPanel::ShowShift()
{
    const std::optional<std::string> name =
        RunRecorder ? RunRecorder->CurrentOperator()
                    : (SettingsOperator.isEmpty() ? std::nullopt
                                                  : std::optional(SettingsOperator.toStdString()));
    QString counts = name ? QStringLiteral("Shift of %1: ").arg(QString::fromStdString(*name))
                          : QStringLiteral("This shift: ");
    const int boards = Tally.Boards();
    if (boards == 0)
        counts += QStringLiteral("no boards tested yet");
    else
        counts += QStringLiteral("%1 %2 tested, %3 passed, %4 failed, first-pass yield %5%")
                      .arg(boards)
                      .arg(boards == 1 ? QStringLiteral("board") : QStringLiteral("boards"))
                      .arg(Tally.Passed())
                      .arg(Tally.Failed())
                      .arg(Tally.FirstPassYield().value_or(0));
    if (const int aborted = Tally.Aborted(); aborted > 0)
        counts += QStringLiteral("; %1 %2 aborted")
                      .arg(aborted)
                      .arg(aborted == 1 ? QStringLiteral("run") : QStringLiteral("runs"));
    ShiftCounts->setText(counts + QLatin1Char('.'));

    RecentFailures->clear();
    // Added before the single failures so that it heads the list; with the scroll bars off, rows
    // at the bottom are the ones cut when space runs out.
    if (const std::optional<TRepeatedFailure> repeated = Tally.Repeated()) {
        auto* item = new QListWidgetItem(
            QString::fromLatin1(RepeatedText)
                .arg(QString::fromStdString(repeated->Section))
                .arg(repeated->Boards),
            RecentFailures);
        // In the indicator's FAIL colours: the fixture, not the board, may be at fault.
        item->setBackground(QColor(255, 0, 0));
        item->setForeground(QColor(Qt::white));
    }
    for (const TShiftFailure& failure : Tally.RecentFailures())
        new QListWidgetItem(QString::fromStdString(SerialText(failure.Serial) + ": " +
                                                   failure.Reason),
                            RecentFailures);
    FitTexts();
}

void TOperatorPanel::resizeEvent(QResizeEvent* Event)
{
    QFrame::resizeEvent(Event);
    LayOut();
}

void TOperatorPanel::LayOut()
{
    // The verdict's fields on the left, one block in the indicator's colours; the shift on
    // the right.
    const int w = width();
    const int h = height();
    const int left = w / 2;
    // Multiplied before dividing, as 3 / 10 alone is 0 in integers. At h = 205 the serial gets 61
    // and the reason 82; the next step takes the remaining 62, so rounding leaves no uncoloured
    // strip.
    const int serialHeight = h * 3 / 10;
    const int reasonHeight = h * 4 / 10;
    VerdictSerial->setGeometry(0, 0, left, serialHeight);
    VerdictReason->setGeometry(0, serialHeight, left, reasonHeight);
    NextStep->setGeometry(0, serialHeight + reasonHeight, left, h - serialHeight - reasonHeight);
    const int right = left + Gap;
    // At w = 801, left is 400, right 408 and this 385. The lower bound keeps a very narrow panel
    // from asking for a negative width.
    const int rightWidth = std::max(0, w - right - Gap);
    const int countsHeight = h * 3 / 10;
    ShiftCounts->setGeometry(right, 0, rightWidth, countsHeight);
    RecentFailures->setGeometry(right, countsHeight, rightWidth,
                                std::max(0, h - countsHeight - Gap));
    FitTexts();
}

void TOperatorPanel::FitTexts()
{
    const int h = height();
    FitLabel(*VerdictSerial, SerialSize, h);
    FitLabel(*VerdictReason, ReasonSize, h);
    FitLabel(*NextStep, StepSize, h);
    FitLabel(*ShiftCounts, CountsSize, h);

    // The failures: every line whole, at one size for all.
    const int width = std::max(1, RecentFailures->viewport()->width() - 2 * TextMargin);
    const int room = RecentFailures->viewport()->height();
    QFont font = RecentFailures->font();
    // Total height of all rows at Px, with 2 pixels of spacing per row, the same as the size hints
    // set below. It changes the captured font as a side effect.
    const auto heightAt = [&](int Px) {
        font.setPixelSize(Px);
        int total = 0;
        for (int row = 0; row < RecentFailures->count(); ++row)
            total += QFontMetrics(font)
                         .boundingRect(QRect(0, 0, width, INT_MAX / 2), Qt::TextWordWrap,
                                       RecentFailures->item(row)->text())
                         .height() +
                     2;
        return total;
    };
    int px = Largest(FailuresSize, h);
    while (px > FailuresSize.Smallest && heightAt(px) > room)
        --px;
    // The search leaves font at the last size it tried, or at the list's old size if it tried
    // none, so the chosen size is set again before measuring the rows.
    font.setPixelSize(px);
    if (font != RecentFailures->font())
        RecentFailures->setFont(font);
    for (int row = 0; row < RecentFailures->count(); ++row) {
        QListWidgetItem* item = RecentFailures->item(row);
        const int textHeight = QFontMetrics(font)
                                   .boundingRect(QRect(0, 0, width, INT_MAX / 2),
                                                 Qt::TextWordWrap, item->text())
                                   .height();
        item->setSizeHint(QSize(width, textHeight + 2));
    }
    // Laid out now, not on the list's next pass of the event loop: a screenshot taken before
    // it would show the list empty.
    RecentFailures->doItemsLayout();
}

// On a later call the existing panel stays and Settings is ignored; only the recorder is replaced.
// The window owns the panel as its child, but the panel merely points to Recorder, which must stay
// alive while it is set.
TOperatorPanel& AttachOperatorPanel(TMainForm& Form, TStationRecorder* Recorder,
                                    const TStationSettings& Settings)
{
    TOperatorPanel* panel = FindOperatorPanel(Form);
    if (!panel) {
        panel = new TOperatorPanel(Form, Settings);
        Form.SetStationPanel(panel);
        // A child added to a window that is already visible stays hidden until it is shown
        // explicitly.
        panel->show();
    }
    panel->SetRecorder(Recorder);
    Form.Station().Run.ReportSink = panel;
    return *panel;
}

// Matches both type and name among the window's immediate children, so the panel must stay
// parented directly to Form to be found.
TOperatorPanel* FindOperatorPanel(const TMainForm& Form)
{
    return Form.findChild<TOperatorPanel*>(QString::fromLatin1(PanelName),
                                           Qt::FindDirectChildrenOnly);
}
