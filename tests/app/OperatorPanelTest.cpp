// The operator panel of station mode, read by its fields' names after real runs on the
// simulated bench: the verdict's serial, reason and next step, the shift's counts and last
// failures, the result log scrolled to the failure, the prompts, and the window's columns left
// where they are without the panel.
#include "tests/ProgramRun.h"
#include "tests/WindowBenchFixture.h"

#include "app/OperatorPanel.h"
#include "app/StationRecorder.h"
#include "app/StationWindow.h"
#include "board/PerfCounter.h"
#include "records/RecordStore.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const PanelFields[] = {"VerdictSerial", "VerdictReason", "NextStep", "ShiftCounts",
                                   "RecentFailures"};

// The window on the bench with run records in a fresh folder; the plan lists Tests 2 and 0.
class OperatorPanelTest : public TWindowBenchFixture {
protected:
    void SetUp() override
    {
        TWindowBenchFixture::SetUp();
        ASSERT_TRUE(Dir.isValid());
        Settings.Plan = TStationPlan{{2, 0}, false, false, false, 1, false, {}};
        Recorder = std::make_unique<TStationRecorder>(QStringLiteral("station"));
        ASSERT_TRUE(Recorder->Open(Dir.filePath(QStringLiteral("runs.sqlite"))).isEmpty());
        Recorder->SetOperator(std::string("Ann"));
        // A disconnection leaves the next fast test waiting for its 4-second notice; the
        // counter runs fast so that it comes at once.
        SetCounterSpeed(100);
    }
    void TearDown() override
    {
        Form.reset();  // before the recorder it reports to
        Recorder.reset();
        SetCounterSpeed(1);
        TWindowBenchFixture::TearDown();
    }
    void Attach()
    {
        AttachStation(*Form, Recorder.get(), {}, Settings);
        Form->show();
    }
    // A run of the listed steps on the board Serial, as after the serial prompt.
    void RunBoard(const std::string& Serial)
    {
        Tick();
        FindOperatorPanel(*Form)->SetNextSerial(Serial);
        Run();
    }
    QString Text(const char* Name) { return NamedControl<QLabel>(*Form, Name).text(); }
    std::vector<std::string> Failures()
    {
        const auto& list = NamedControl<QListWidget>(*Form, "RecentFailures");
        std::vector<std::string> items;
        for (int row = 0; row < list.count(); ++row)
            items.push_back(list.item(row)->text().toStdString());
        return items;
    }
    std::string StoredReason()
    {
        Recorder->Flush();
        TRecordStore store;
        EXPECT_TRUE(store.Open(Dir.filePath(QStringLiteral("runs.sqlite"))).Ok);
        std::vector<TRunRecord> runs;
        QString error;
        EXPECT_TRUE(store.Query(THistoryFilter{}, &runs, &error)) << error.toStdString();
        return runs.empty() ? std::string("(no record)") : runs.front().Reason;  // newest first
    }

    QTemporaryDir Dir;
    TStationSettings Settings;
    std::unique_ptr<TStationRecorder> Recorder;
};

const std::vector<std::string> Corrupted = {"stream-xor", "5", "0x0200"};
const std::string CorruptedReason = "Test 2 failed: Mismatch @ 5: 0255 <> 0055";

struct TBoardRun {
    std::string Serial;
    std::vector<std::string> Fault;  // on the board under test, for this run only
};

struct TPanelCase {
    const char* Name;
    std::vector<TBoardRun> Runs;
    // The fields after the last run.
    std::string Reason;
    std::string Step;
    std::string Counts;
    std::vector<std::string> Failures;
    bool Repeated;       // the first failure line is the highlighted one
    std::string TopLine;  // the result log's top line after the run; empty: not scrolled
};

void PrintTo(const TPanelCase& Case, std::ostream* Out) { *Out << Case.Name; }

class OperatorPanelRuns : public OperatorPanelTest,
                          public ::testing::WithParamInterface<TPanelCase> {};

TEST_P(OperatorPanelRuns, ShowWhatTheRecordSays)
{
    const TPanelCase& c = GetParam();
    Attach();
    StandardBench();
    for (const TBoardRun& run : c.Runs) {
        Bench->ClearFaults();
        if (!run.Fault.empty())
            Fault(1, run.Fault);
        RunBoard(run.Serial);
    }
    EXPECT_EQ(Text("VerdictSerial").toStdString(), c.Runs.back().Serial);
    EXPECT_EQ(Text("VerdictReason").toStdString(), c.Reason);
    if (!c.Reason.empty()) {
        EXPECT_EQ(c.Reason, StoredReason());
    }
    EXPECT_EQ(Text("NextStep").toStdString(), c.Step);
    EXPECT_EQ(Text("ShiftCounts").toStdString(), c.Counts);
    EXPECT_EQ(Failures(), c.Failures);
    const auto& list = NamedControl<QListWidget>(*Form, "RecentFailures");
    EXPECT_EQ(list.count() > 0 && list.item(0)->background().color() == QColor(255, 0, 0),
              c.Repeated);
    // The verdict's fields wear the indicator's colours.
    const QPalette indicator = Window().PassFailLabel->palette();
    for (const char* name : {"VerdictSerial", "VerdictReason", "NextStep"})
        EXPECT_EQ(NamedControl<QLabel>(*Form, name).palette().color(QPalette::Window),
                  indicator.color(QPalette::Window))
            << name;

    // After a FAIL the failure stands at the top of the result log, which is longer than
    // the view; the log itself holds what it did.
    TLogView& log = ResultLog();
    const std::vector<std::string> lines = log.Lines();
    const auto shown = log.ShownLineRange();
    ASSERT_TRUE(shown.has_value());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.Reason.empty() ? "Overall: PASS" : "Overall: FAIL");
    if (c.TopLine.empty()) {
        EXPECT_EQ(shown->second, log.FirstLine() + static_cast<int64_t>(lines.size()) - 1)
            << "the view follows the end after a PASS";
    } else {
        // At the top, or as near it as the end of the log lets it come.
        const auto at = std::find(lines.begin(), lines.end(), c.TopLine);
        ASSERT_NE(at, lines.end());
        const int64_t line = log.FirstLine() + (at - lines.begin());
        const int64_t last = log.FirstLine() + static_cast<int64_t>(lines.size()) - 1;
        EXPECT_TRUE(shown->first == line || (shown->first < line && shown->second == last))
            << "shown: " << shown->first << ".." << shown->second << ", failure at " << line;
        EXPECT_LE(line, shown->second);
    }
}

const std::string Fail = DefaultOnFail;
const std::string Pass = DefaultOnPass;
const std::string Mismatch = "\tMismatch @ 5: 0255 <> 0055";

INSTANTIATE_TEST_SUITE_P(
    Runs, OperatorPanelRuns,
    ::testing::Values(
        TPanelCase{"Pass", {{"SN-1", {}}}, "", Pass,
                   "Shift of Ann: 1 board tested, 1 passed, 0 failed, first-pass yield 100%.",
                   {}, false, ""},
        TPanelCase{"FailWithAMismatch", {{"SN-2", Corrupted}}, CorruptedReason, Fail,
                   "Shift of Ann: 1 board tested, 0 passed, 1 failed, first-pass yield 0%.",
                   {"SN-2: " + CorruptedReason}, false, Mismatch},
        TPanelCase{"Disconnection",
                   {{"SN-3", {"unplug-after", "DIO_StreamSetClocks", "0"}}},
                   "Board under test disconnected during Test 2.", DefaultOnAborted,
                   "Shift of Ann: no boards tested yet; 1 run aborted.",
                   {"SN-3: Board under test disconnected during Test 2."}, false,
                   "Error 1617 setting clocks on board under test."},
        // Tested again, a board counts once, as passed, but not as passed the first time.
        TPanelCase{"RetestedBoardPasses", {{"SN-4", Corrupted}, {"SN-4", {}}}, "", Pass,
                   "Shift of Ann: 1 board tested, 1 passed, 0 failed, first-pass yield 0%.",
                   {"SN-4: " + CorruptedReason}, false, ""},
        TPanelCase{"OneSectionOnThreeBoardsInARow",
                   {{"SN-5", Corrupted}, {"SN-6", Corrupted}, {"SN-7", Corrupted}},
                   CorruptedReason, Fail,
                   "Shift of Ann: 3 boards tested, 0 passed, 3 failed, first-pass yield 0%.",
                   {"Test 2 failed on 3 boards in a row: check the reference board and the "
                    "cable.",
                    "SN-7: " + CorruptedReason, "SN-6: " + CorruptedReason,
                    "SN-5: " + CorruptedReason},
                   true, Mismatch},
        // One board failing three times is that board, not the fixture; a pass ends a row.
        TPanelCase{"OneBoardThreeTimesIsNoRow",
                   {{"SN-8", Corrupted}, {"SN-8", Corrupted}, {"SN-8", Corrupted}},
                   CorruptedReason, Fail,
                   "Shift of Ann: 1 board tested, 0 passed, 1 failed, first-pass yield 0%.",
                   {"SN-8: " + CorruptedReason, "SN-8: " + CorruptedReason,
                    "SN-8: " + CorruptedReason},
                   false, Mismatch},
        TPanelCase{"APassEndsTheRow",
                   {{"SN-9", Corrupted}, {"SN-10", Corrupted}, {"SN-11", {}},
                    {"SN-12", Corrupted}},
                   CorruptedReason, Fail,
                   "Shift of Ann: 4 boards tested, 1 passed, 3 failed, first-pass yield 25%.",
                   {"SN-12: " + CorruptedReason, "SN-10: " + CorruptedReason,
                    "SN-9: " + CorruptedReason},
                   false, Mismatch}),
    [](const ::testing::TestParamInfo<TPanelCase>& Info) { return std::string(Info.param.Name); });

// The verdict's fields go blank with the indicator when the boards change.
TEST_F(OperatorPanelTest, TheVerdictClearsWithTheIndicator)
{
    Attach();
    StandardBench();
    Fault(1, Corrupted);
    RunBoard("SN-1");
    ASSERT_EQ(Form->Status(), tsFail);
    ASSERT_EQ(Text("VerdictReason").toStdString(), CorruptedReason);
    std::string error;
    ASSERT_TRUE(Bench->Unplug(1, error)) << error;
    Tick();
    EXPECT_EQ(Form->Status(), tsIdle);
    for (const char* name : {"VerdictSerial", "VerdictReason", "NextStep"})
        EXPECT_EQ(Text(name), QString()) << name;
    EXPECT_EQ(Failures(), std::vector<std::string>{"SN-1: " + CorruptedReason});
}

// The shift's prompt starts a new shift; the serial prompt refuses in plain words, wrapped,
// under a title it is wide enough to show whole.
TEST_F(OperatorPanelTest, TheOperatorPromptStartsTheShiftAndThePromptsFit)
{
    Settings.SerialPrompt = true;
    Settings.OperatorPromptHours = 8;
    Settings.SerialPattern = QStringLiteral("SN-[0-9]{5}");
    Settings.SerialHint = QStringLiteral("SN-12345");
    Settings.OnPass = QStringLiteral("Into the green crate.");
    Attach();
    StandardBench();
    RunBoard("SN-00001");
    RunBoard("SN-00002");
    ASSERT_EQ(Text("ShiftCounts").toStdString(),
              "Shift of Ann: 2 boards tested, 2 passed, 0 failed, first-pass yield 100%.");

    struct TSeen {
        QString Title;
        int Width = 0;
        int TitleWidth = 0;  // the whole title bar text, program name and all, in bold
        QString Refusal;
        bool RefusalWhole = false;
    };
    std::vector<TSeen> seen;
    std::vector<QString> answers = {QStringLiteral("Bea"), QStringLiteral("XX-1"),
                                    QStringLiteral("SN-00003")};
    size_t next = 0;
    std::function<void()> answer = [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || next >= answers.size()) {
            if (next < answers.size())
                QTimer::singleShot(1, answer);
            return;
        }
        QFont bold = dialog->font();
        bold.setBold(true);
        const QString title = dialog->windowTitle() + QStringLiteral(" \u2014 ") +
                              QGuiApplication::applicationDisplayName();
        TSeen look{dialog->windowTitle(), dialog->width(),
                   QFontMetrics(bold).horizontalAdvance(title), {}, false};
        auto* edit = dialog->findChild<QLineEdit*>();
        edit->setText(answers[next++]);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(edit, &enter);
        if (dialog->isVisible()) {
            const auto* reason = dialog->findChild<QLabel*>(QStringLiteral("SerialReason"));
            look.Refusal = reason->text();
            const QRect at(reason->mapTo(dialog, QPoint(0, 0)), reason->size());
            look.RefusalWhole = dialog->rect().contains(at) &&
                                reason->heightForWidth(reason->width()) <= reason->height();
        }
        seen.push_back(look);
        QTimer::singleShot(1, answer);
    };
    QTimer::singleShot(1, answer);
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QCoreApplication::sendEvent(Form.get(), &f5);

    EXPECT_EQ(next, answers.size());
    ASSERT_EQ(Form->Status(), tsPass);
    EXPECT_EQ(Text("VerdictSerial"), QStringLiteral("SN-00003"));
    EXPECT_EQ(Text("NextStep"), QStringLiteral("Into the green crate."));
    EXPECT_EQ(Text("ShiftCounts").toStdString(),
              "Shift of Bea: 1 board tested, 1 passed, 0 failed, first-pass yield 100%.");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Title, QStringLiteral("Operator"));
    EXPECT_EQ(seen[1].Title, QStringLiteral("Board serial"));
    for (const TSeen& look : seen)
        EXPECT_GE(look.Width, look.TitleWidth) << look.Title.toStdString();
    EXPECT_EQ(seen[1].Refusal, QStringLiteral("Not taken: the serial must look like SN-12345."));
    EXPECT_TRUE(seen[1].RefusalWhole);
}

// Every Part of the window but the panel stands where it stands without station mode, in the
// area above the panel's band; at the start size that is the start layout itself. Nothing
// overlaps, and each field's text fits its place.
TEST_F(OperatorPanelTest, ThePanelCoversAndMovesNothingAtAnySize)
{
    Attach();
    StandardBench();
    Fault(1, {"unplug-after", "DIO_StreamSetClocks", "0"});  // the longest texts there are
    RunBoard("SN-1234567890-LONG-SERIAL");
    ASSERT_EQ(Form->Status(), tsFail);
    EXPECT_EQ(Form->size(), QSize(972, 444 + 216));
    auto* panel = &NamedControl<QWidget>(*Form, "OperatorPanel");

    const auto columns = [](QWidget& Window) {
        std::vector<std::pair<std::string, QRect>> placed;
        for (QWidget* w : Window.findChildren<QWidget*>()) {
            if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) ||
                w->window() != &Window || !w->isVisible())
                continue;
            bool inPanel = false;
            for (QWidget* p = w; p && p != &Window; p = p->parentWidget())
                inPanel = inPanel || p->objectName() == QLatin1String("OperatorPanel");
            if (!inPanel)
                placed.push_back({w->objectName().toStdString(),
                                  QRect(w->mapTo(&Window, QPoint(0, 0)), w->size())});
        }
        return placed;
    };
    for (const QSize size : {QSize(972, 660), QSize(1024, 768), QSize(1920, 1080)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        Form->resize(size);
        ASSERT_EQ(Form->size(), size);
        const int area = panel->y();
        EXPECT_EQ(panel->geometry(), QRect(0, area, size.width(), size.height() - area));
        TMainForm plain;  // no station mode
        plain.show();
        plain.resize(size.width(), area);
        ASSERT_EQ(plain.size(), QSize(size.width(), area));
        const auto station = columns(*Form);
        EXPECT_EQ(station, columns(plain));
        if (size == QSize(972, 660)) {
            EXPECT_EQ(area, 444) << "the start layout, as without station mode";
        }

        std::vector<std::pair<const char*, QRect>> fields;
        for (const char* name : PanelFields) {
            auto& field = NamedControl<QWidget>(*Form, name);
            const QRect r(field.mapTo(Form.get(), QPoint(0, 0)), field.size());
            EXPECT_TRUE(QRect(0, area, size.width(), size.height() - area).contains(r)) << name;
            for (const auto& [other, at] : fields)
                EXPECT_FALSE(r.intersects(at)) << name << " overlaps " << other;
            for (const auto& [control, at] : station)
                EXPECT_FALSE(r.intersects(at)) << name << " covers " << control;
            fields.push_back({name, r});
            if (auto* label = qobject_cast<QLabel*>(&field)) {
                EXPECT_LE(label->heightForWidth(label->width()), label->height()) << name;
                EXPECT_GE(label->font().pixelSize(), 14) << name;
            }
        }
        const auto& list = NamedControl<QListWidget>(*Form, "RecentFailures");
        ASSERT_EQ(list.count(), 1);
        EXPECT_TRUE(list.viewport()->rect().contains(list.visualItemRect(list.item(0))));
        EXPECT_GE(list.font().pixelSize(), 14);
    }
    // Maximised, the verdict's texts have grown with the window.
    EXPECT_GT(NamedControl<QLabel>(*Form, "VerdictSerial").font().pixelSize(), 40);
}

// A bench script with records prints the panel's fields as the window shows them.
TEST(OperatorPanelScript, PrintsThePanelsFields)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray script =
        "records runs.sqlite\n"
        "plug 0 0x800F reference\nplug 1 0x800C\ncable 0 1\n"
        "select TestsList \"Test 2\"\nclick AddButton\ntick\n"
        "click TestNewButton\n"
        "print control VerdictSerial\nprint control VerdictReason\nprint control NextStep\n"
        "fault 1 stream-xor 5 0x0200\n"
        "click TestNewButton\nclick TestNewButton\nclick TestNewButton\n"
        "print control VerdictSerial\nprint control VerdictReason\nprint control NextStep\n"
        "print control ShiftCounts\nprint control RecentFailures\n";
    const TProgramResult run =
        RunProgram(QStringLiteral(SIM_PROGRAM), {QStringLiteral("--script"), QStringLiteral("-")},
                   dir.path(), script);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out,
              "control| VerdictSerial text=\"no serial\" enabled=yes\n"
              "control| VerdictReason text=\"\" enabled=yes\n"
              "control| NextStep text=\"Put the board in the PASS tray.\" enabled=yes\n"
              "control| VerdictSerial text=\"no serial\" enabled=yes\n"
              "control| VerdictReason text=\"Test 2 failed: Mismatch @ 5: 0255 <> 0055\" "
              "enabled=yes\n"
              "control| NextStep text=\"Put the board in the FAIL tray and call the test "
              "engineer.\" enabled=yes\n"
              "control| ShiftCounts text=\"This shift: 4 boards tested, 1 passed, 3 failed, "
              "first-pass yield 25%.\" enabled=yes\n"
              "control| RecentFailures enabled=yes items=\"Test 2 failed on 3 boards in a row: "
              "check the reference board and the cable.\",\"no serial: Test 2 failed: Mismatch "
              "@ 5: 0255 <> 0055\",\"no serial: Test 2 failed: Mismatch @ 5: 0255 <> 0055\","
              "\"no serial: Test 2 failed: Mismatch @ 5: 0255 <> 0055\" selected=none\n");
}

}  // namespace
