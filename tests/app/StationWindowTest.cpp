// The station's settings on the operator window: the plan it starts with (and keeps, when
// locked), F5, and the serial prompt with its rules, on a simulated bench with the window.
#include "tests/WindowBenchFixture.h"

#include "app/StationRecorder.h"
#include "app/StationWindow.h"
#include "records/RecordStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Small helpers on top of the shared bench fixture, which supplies the form, its controls and the
// simulated bench. Each test builds a TStationSettings, attaches it to the form and then looks at
// the controls as an operator would find them.
class StationWindowTest : public TWindowBenchFixture {
protected:
    static std::vector<std::string> Items(const QListWidget& List)
    {
        std::vector<std::string> items;
        for (int row = 0; row < List.count(); ++row)
            items.push_back(List.item(row)->text().toStdString());
        return items;
    }
    // sendEvent calls the handlers before it returns, so the effect of a key can be checked on the
    // next line. It also means that a key which opens a modal prompt returns only after that
    // prompt has closed.
    static void PressKey(QWidget* Target, int Key, const QString& Text = {})
    {
        QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
        QCoreApplication::sendEvent(Target, &press);
        QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier, Text);
        QCoreApplication::sendEvent(Target, &release);
    }
    // Compares whole lines; a line that merely contains the text does not count.
    bool HasLine(const std::vector<std::string>& Lines, const std::string& Line)
    {
        return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
    }
};

TEST_F(StationWindowTest, ALockedPlanShowsDisabledAndF5RunsIt)
{
    TMainForm& f = *Form;
    const TFormControls w = Window();
    TStationSettings settings;
    // The checks below show how this plan reads: tests 2 and 0 in that order, the configuration
    // check on, the other two options off, 40 MHz, locked.
    settings.Plan = TStationPlan{{2, 0}, true, false, false, 40, true, {}};
    // A warning from reading the settings must reach the operator in the detail list, word for
    // word.
    settings.Warnings << QStringLiteral("station.ini:3: unknown key SerialPromt in [Station]");
    AttachStation(f, nullptr, {}, settings);

    // The run list keeps the plan's order, 2 before 0, and the tests the plan leaves out stay in
    // the other list.
    EXPECT_EQ(Items(*w.RunList), (std::vector<std::string>{"Test 2", "Test 0"}));
    EXPECT_EQ(Items(*w.TestsList), (std::vector<std::string>{"Test 1", "Test 3"}));
    EXPECT_TRUE(w.CheckDioConfig->isChecked());
    EXPECT_FALSE(w.CheckSlowDio->isChecked());
    EXPECT_FALSE(w.CheckFifoSize->isChecked());
    EXPECT_EQ(w.TrackBar1->value(), 40);
    EXPECT_EQ(w.Label4->text(), "40 MHz");
    EXPECT_TRUE(HasLine(Detail(), "station.ini:3: unknown key SerialPromt in [Station]"));
    for (QWidget* control : std::initializer_list<QWidget*>{
             w.TestsList, w.RunList, w.AddButton, w.SubButton, w.TrackBar1, w.CheckDioConfig,
             w.CheckSlowDio, w.CheckFifoSize, w.RunSingleTest, w.TestNumber})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();

    // The operator's clicks change nothing, and what reaches a control all the same (a
    // program setting it) is undone or refused by its handler.
    w.RunList->setCurrentRow(0);
    // click() does nothing on a disabled control, so these two calls stand for the operator.
    w.SubButton->click();
    w.CheckSlowDio->click();
    // setChecked and setValue work on disabled controls too, and emitting clicked reaches the
    // handler directly. The locked plan must hold there as well, so the handlers have to put back
    // or refuse the change.
    w.CheckSlowDio->setChecked(true);
    w.TrackBar1->setValue(3);
    emit w.SubButton->clicked();
    EXPECT_EQ(Items(*w.RunList), (std::vector<std::string>{"Test 2", "Test 0"}));
    EXPECT_FALSE(w.CheckSlowDio->isChecked());
    EXPECT_EQ(w.TrackBar1->value(), 40);
    EXPECT_EQ(w.Label4->text(), "40 MHz");

    // The bench is set up after the checks on the locked controls; the run below needs the new
    // test button enabled first.
    StandardBench();
    Tick();
    ASSERT_TRUE(w.TestNewButton->isEnabled());
    // The single test starts nothing, even when its handler is reached.
    emit w.RunSingleTest->clicked();
    EXPECT_EQ(f.Status(), tsIdle);
    // Goes to a disabled list and not to the form, and must start the run all the same. The run is
    // over when the call returns, so the status can be read at once.
    PressKey(w.RunList, Qt::Key_F5);
    EXPECT_EQ(f.Status(), tsPass);
    const std::vector<std::string> result = Result();
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result.front(), "Overall: PASS");
    // The plan's order, at the plan's clock, after the basic configuration check.
    const auto at = [&](const std::string& Prefix) {
        return std::find_if(result.begin(), result.end(), [&](const std::string& Line) {
                   return Line.rfind(Prefix, 0) == 0;
               }) - result.begin();
    };
    // The three checks form a chain that also catches a missing line: without "Test 2 =>" its
    // index is the list's size, which is not below that of "Test 0 =>", and the third check
    // requires the last line to exist.
    EXPECT_LT(at("Basic Config: "), at("Test 2 =>"));
    EXPECT_LT(at("Test 2 =>"), at("Test 0 =>"));
    EXPECT_LT(static_cast<size_t>(at("Test 0 =>")), result.size());
    EXPECT_NE(std::find_if(result.begin(), result.end(),
                           [](const std::string& Line) {
                               return Line.find("(40MHz clock source)") != std::string::npos;
                           }),
              result.end());
}

TEST_F(StationWindowTest, AnOpenPlanStaysChangeable)
{
    TMainForm& f = *Form;
    const TFormControls w = Window();
    TStationSettings settings;
    // The counterpart of the locked plan: one test, the opposite options, 7 MHz and no lock. The
    // values must be shown just the same, but the controls stay enabled.
    settings.Plan = TStationPlan{{3}, false, true, true, 7, false, {}};
    AttachStation(f, nullptr, {}, settings);
    EXPECT_EQ(Items(*w.RunList), std::vector<std::string>{"Test 3"});
    EXPECT_TRUE(w.CheckSlowDio->isChecked());
    EXPECT_TRUE(w.CheckFifoSize->isChecked());
    EXPECT_EQ(w.TrackBar1->value(), 7);
    for (QWidget* control : std::initializer_list<QWidget*>{w.RunList, w.SubButton, w.TrackBar1,
                                                            w.CheckSlowDio})
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
}

// A scanner types the serial and presses Enter: the run starts and its record carries the
// serial. Serials the station's rules refuse keep the prompt open with the reason.
TEST_F(StationWindowTest, TheSerialPromptTakesAScanAndRefusesWhatTheRulesRefuse)
{
    TMainForm& f = *Form;
    const TFormControls w = Window();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString records = dir.filePath(QStringLiteral("runs.sqlite"));
    TStationSettings settings;
    settings.SerialPrompt = true;
    // The limit and the pattern are chosen so that each can fail alone: SN-12345678 fits the
    // pattern but has 3 + 8 = 11 characters, while XX-1 is short enough but does not match.
    settings.SerialMaxLength = 10;
    settings.SerialPattern = QStringLiteral("SN-[0-9]+");
    {
        // The recorder lives in this inner block so that it is gone before the store below opens
        // the same file.
        TStationRecorder recorder(QStringLiteral("station"));
        EXPECT_TRUE(recorder.Open(records).isEmpty());
        AttachStation(f, &recorder, {}, settings);
        // These settings carry no plan, so the run list needs a test before F5 can start anything.
        w.RunList->addItem(QStringLiteral("Test 0"));
        StandardBench();
        Tick();

        struct TEntry {
            QString Text;         // set as it stands; typed key by key when Typed
            bool Typed;
            std::string Reason;   // empty: taken
        };
        // Four refused entries and then one that is taken. The order matters: each refusal must
        // leave the prompt open for the next entry.
        const std::vector<TEntry> entries = {
            {QString(), false, "Not taken: the serial is empty."},
            {QStringLiteral("SN-1\t2"), false,
             "Not taken: the serial has a control character (U+0009)."},
            {QStringLiteral("SN-12345678"), false,
             "Not taken: the serial has 11 characters, more than the 10 this station takes "
             "(SerialMaxLength)."},
            {QStringLiteral("XX-1"), false,
             "Not taken: the serial does not match this station's SerialPattern SN-[0-9]+."},
            {QStringLiteral("SN-42"), true, ""},
        };
        std::vector<std::string> reasons;
        size_t next = 0;
        // Each step answers the open prompt once, then looks again on the next pass.
        std::function<void()> answer = [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || next >= entries.size()) {
                if (next < entries.size())
                    QTimer::singleShot(1, answer);
                return;
            }
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("SerialEdit"));
            // Moves on before Enter is pressed, so each entry is used once whatever the prompt
            // does with it.
            const TEntry& entry = entries[next++];
            if (entry.Typed) {
                edit->clear();
                // Qt's key codes for letters and digits equal their upper-case characters, so 's'
                // would be sent as the key S with the text "s". The text is what ends up in the
                // field.
                for (const QChar c : entry.Text)
                    PressKey(edit, c.toUpper().unicode(), QString(c));
            } else {
                edit->setText(entry.Text);
            }
            PressKey(edit, Qt::Key_Return);
            // Still visible after Enter means refused: the reason is kept and the next entry is
            // lined up. A closed prompt ends the chain of timers.
            if (dialog->isVisible()) {
                reasons.push_back(dialog->findChild<QLabel*>(QStringLiteral("SerialReason"))
                                      ->text()
                                      .toStdString());
                QTimer::singleShot(1, answer);
            }
        };
        // Has to be set before F5, because that call does not return until the prompt is answered
        // and the run is over.
        QTimer::singleShot(1, answer);
        PressKey(&f, Qt::Key_F5);
        EXPECT_EQ(next, entries.size());
        EXPECT_EQ(f.Status(), tsPass);
        std::vector<std::string> expected;
        for (const TEntry& entry : entries)
            if (!entry.Reason.empty())
                expected.push_back(entry.Reason);
        EXPECT_EQ(reasons, expected);
        // Has the recorder write out what is pending before the file is read back.
        recorder.Flush();
    }
    TRecordStore store;
    ASSERT_TRUE(store.Open(records).Ok);
    std::vector<TRunRecord> runs;
    QString error;
    ASSERT_TRUE(store.Query(THistoryFilter{}, &runs, &error)) << error.toStdString();
    // Exactly one record: the four refused serials must not have started or recorded a run.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Serial, std::optional<std::string>("SN-42"));
}

}  // namespace
