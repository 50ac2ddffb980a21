#include "app/AppStart.h"
#include "app/MainForm.h"
#include "tests/FormControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QEventLoop>
#include <QImage>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form = std::make_unique<TMainForm>();
        Form->show();  // a hidden widget gets its resize events only when shown
    }
    void TearDown() override { Form.reset(); }

    std::unique_ptr<TMainForm> Form;
};

TEST_F(MainFormTest, WindowAtStart)
{
    TMainForm& f = *Form;
    const TFormControls c(f);
    EXPECT_EQ(f.windowTitle(), "Brenlo Fast Production Test");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Brenlo Fast Production Test");
    // The menu entry's icon on the window, and the entry's name for the desktop to match.
    EXPECT_FALSE(f.windowIcon().pixmap(32).isNull());
    EXPECT_EQ(QGuiApplication::desktopFileName(), "brenlo-fast-test-sim");
    EXPECT_EQ(f.size(), QSize(972, 444));
    EXPECT_EQ(c.DetectGroup->title(), "Detection");
    EXPECT_EQ(c.DetRefLabel->text(), "DetRefLabel");
    EXPECT_EQ(c.DetTestLabel->text(), "DetTestLabel");
    EXPECT_EQ(c.PassFailLabel->text(), "");
    EXPECT_EQ(f.Status(), tsIdle);
    // Blank in the button-face colour from the start, before any SetStatus call.
    EXPECT_EQ(c.PassFailLabel->palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(c.Label4->text(), "1 MHz");
    EXPECT_EQ(c.BlurbLabel->text(),
              "Plug in the reference board and a board to test, connect them with a 1:1 cable, "
              "and click one of the Test buttons.");
    EXPECT_EQ(c.ResultMemo->LineCount(), 0);
    EXPECT_EQ(c.Memo1->Lines(), std::vector<std::string>{"Memo1"});
    EXPECT_TRUE(c.ResultMemo->isReadOnly());
    EXPECT_FALSE(c.Memo1->isReadOnly());
    for (QCheckBox* box : {c.CheckFifoSize, c.CheckDioConfig, c.CheckSlowDio})
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_EQ(c.CheckSlowDio->text(), "Check Slow DIO");
    EXPECT_EQ(c.TestNumber->value(), 0);
    EXPECT_EQ(c.TestNumber->minimum(), 0);
    EXPECT_EQ(c.TestNumber->maximum(), 3);
    EXPECT_EQ(c.TrackBar1->minimum(), 1);
    EXPECT_EQ(c.TrackBar1->maximum(), 40);
    EXPECT_EQ(c.TrackBar1->value(), 1);
    EXPECT_EQ(c.TestsList->count(), 4);
    EXPECT_EQ(c.RunList->count(), 0);
    EXPECT_TRUE(c.CheckTime->isActive());
    EXPECT_EQ(c.CheckTime->interval(), 100);
    EXPECT_EQ(f.font().pointSize(), 8);
    EXPECT_EQ(c.PassFailLabel->font().pointSize(), 16);
    EXPECT_EQ(c.TestNewButton->font().pointSize(), 8);
}

// Every control of the window with its name.
std::vector<std::pair<QWidget*, const char*>> NamedControls(const TFormControls& c)
{
    return {{c.Panel1, "Panel1"}, {c.ResultMemo, "ResultMemo"}, {c.Memo1, "Memo1"},
            {c.DetectGroup, "DetectGroup"}, {c.Label1, "Label1"}, {c.DetRefLabel, "DetRefLabel"},
            {c.Label2, "Label2"}, {c.DetTestLabel, "DetTestLabel"},
            {c.PassFailLabel, "PassFailLabel"}, {c.BlurbPanel, "BlurbPanel"},
            {c.BlurbLabel, "BlurbLabel"}, {c.Label6, "Label6"}, {c.Label5, "Label5"},
            {c.TestsList, "TestsList"}, {c.AddButton, "AddButton"}, {c.SubButton, "SubButton"},
            {c.RunList, "RunList"}, {c.TrackBar1, "TrackBar1"}, {c.Label4, "Label4"},
            {c.Label3, "Label3"}, {c.ClearRefFIFO, "ClearRefFIFO"},
            {c.ClearUutFIFO, "ClearUutFIFO"}, {c.ClrRefHard, "ClrRefHard"},
            {c.ClrUUTHard, "ClrUUTHard"}, {c.TestNewButton, "TestNewButton"},
            {c.CheckFifoSize, "CheckFifoSize"}, {c.CheckDioConfig, "CheckDioConfig"},
            {c.CheckSlowDio, "CheckSlowDio"}, {c.TestNumber, "TestNumber"},
            {c.RunSingleTest, "RunSingleTest"}};
}

TEST_F(MainFormTest, EveryControlCarriesItsNameAndEveryCaptionFits)
{
    TMainForm& f = *Form;
    const TFormControls c(f);
    // Each control was found by its name (TFormControls). Every widget the window places in
    // itself or in its panels carries a name, and those names are the controls' names: nothing
    // the window shows is out of a script's reach.
    std::set<QString> expected, placed;
    for (const auto& [widget, name] : NamedControls(c))
        expected.insert(QString::fromLatin1(name));
    for (QWidget* container : {static_cast<QWidget*>(&f), static_cast<QWidget*>(c.Panel1),
                               static_cast<QWidget*>(c.BlurbPanel),
                               static_cast<QWidget*>(c.DetectGroup)})
        for (QWidget* w : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_FALSE(w->objectName().isEmpty()) << w->metaObject()->className();
            placed.insert(w->objectName());
        }
    EXPECT_EQ(placed, expected);
    EXPECT_EQ(f.findChild<QTimer*>("CheckTime"), c.CheckTime);
    // A caption that is wider than its button or box would be cut off on the screen.
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{c.ClearRefFIFO, c.ClearUutFIFO, c.ClrRefHard,
                                                 c.ClrUUTHard, c.TestNewButton, c.RunSingleTest,
                                                 c.AddButton, c.SubButton}) {
        const int textWidth = QFontMetrics(b->font()).horizontalAdvance(b->text());
        EXPECT_LE(textWidth + 4, b->width()) << b->objectName().toStdString();
    }
    for (QCheckBox* box : {c.CheckFifoSize, c.CheckDioConfig, c.CheckSlowDio})
        EXPECT_LE(box->sizeHint().width(), box->width()) << box->objectName().toStdString();
}

TEST_F(MainFormTest, SetStatusShowsTheFourLooksAndLeavesAnUnchangedStatusAlone)
{
    TMainForm& f = *Form;
    const TFormControls c(f);
    struct TLook {
        TTestStatus Status;
        const char* Caption;
        QColor Background;
        QColor Text;
    };
    const QPalette system = QApplication::palette();
    const TLook looks[] = {
        {tsTesting, "Testing...", QColor(0, 0, 255), Qt::white},
        {tsPass, "PASS", QColor(0, 255, 0), Qt::black},
        {tsFail, "FAIL", QColor(255, 0, 0), Qt::white},
        {tsIdle, "", system.color(QPalette::Button), system.color(QPalette::ButtonText)},
    };
    for (const auto& look : looks) {
        f.SetStatus(look.Status);
        EXPECT_EQ(f.Status(), look.Status);
        EXPECT_EQ(c.PassFailLabel->text(), look.Caption);
        EXPECT_EQ(c.PassFailLabel->palette().color(QPalette::Window), look.Background);
        EXPECT_EQ(c.PassFailLabel->palette().color(QPalette::WindowText), look.Text);
    }
    // The same status again must not touch the label: a caption set behind its back stays.
    c.PassFailLabel->setText("untouched");
    f.SetStatus(tsIdle);
    EXPECT_EQ(c.PassFailLabel->text(), "untouched");
}

TEST_F(MainFormTest, ResizingKeepsColumnWidthsAndTheButtonsProportion)
{
    TMainForm& f = *Form;
    const TFormControls c(f);
    EXPECT_EQ(c.Panel1->geometry(), QRect(0, 0, 193, 444));
    EXPECT_EQ(c.ResultMemo->geometry(), QRect(193, 0, 488, 444));
    EXPECT_EQ(c.Memo1->geometry(), QRect(681, 0, 291, 444));
    EXPECT_EQ(c.BlurbPanel->geometry(), QRect(0, 105, 193, 339));
    EXPECT_EQ(c.TestNewButton->geometry(), QRect(0, 192, 177, 17));
    EXPECT_EQ(c.CheckFifoSize->geometry(), QRect(96, 232, 97, 16));
    EXPECT_EQ(c.RunSingleTest->geometry(), QRect(8, 344, 177, 25));
    EXPECT_EQ(c.ClrUUTHard->geometry(), QRect(88, 296, 97, 25));

    f.resize(972, 888);  // twice as tall
    EXPECT_EQ(c.Panel1->geometry(), QRect(0, 0, 193, 888));
    EXPECT_EQ(c.ResultMemo->geometry(), QRect(193, 0, 488, 888));
    EXPECT_EQ(c.Memo1->geometry(), QRect(681, 0, 291, 888));
    // Its centre was at 200.5 of 444; now at 401 of 888, to the nearest pixel.
    const QRect button = c.TestNewButton->geometry();
    EXPECT_EQ(button.size(), QSize(177, 17));
    EXPECT_EQ(button.x(), 0);
    EXPECT_NEAR(button.y() + 17 / 2.0, 401.0, 0.5);
    // The check boxes under it came down by as much, so it never reaches them.
    EXPECT_EQ(c.CheckFifoSize->y() - button.y(), 232 - 192);
    EXPECT_EQ(c.RunSingleTest->y() - button.y(), 344 - 192);

    f.resize(1400, 444);  // wider: only Memo1 grows
    EXPECT_EQ(c.ResultMemo->geometry(), QRect(193, 0, 488, 444));
    EXPECT_EQ(c.Memo1->geometry(), QRect(681, 0, 719, 444));
    EXPECT_EQ(c.TestNewButton->geometry(), QRect(0, 192, 177, 17));

    f.resize(800, 300);  // smaller than at the start would cut controls off
    EXPECT_EQ(f.size(), QSize(972, 444));
}

// From the start size to a maximised window, every control stays whole and usable: none
// covers another, each lies inside the window, the instruction text fits the place it is
// given, and the verdict's captions fit it as it grows.
TEST_F(MainFormTest, NoControlCoversAnotherAtAnySize)
{
    TMainForm& f = *Form;
    const TFormControls c(f);
    c.TrackBar1->setValue(40);  // the widest clock label
    f.SetStatus(tsFail);
    // The containers hold the others and are not checked against them.
    const std::set<QWidget*> containers{c.Panel1, c.BlurbPanel, c.DetectGroup};
    const QSize sizes[] = {{972, 444}, {972, 600}, {1200, 800}, {1920, 1080}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        f.resize(size);
        ASSERT_EQ(f.size(), size);
        std::vector<std::pair<QRect, const char*>> placed;
        for (const auto& [widget, name] : NamedControls(c)) {
            if (containers.count(widget) || !widget->isVisible())
                continue;
            const QRect r(widget->mapTo(&f, QPoint(0, 0)), widget->size());
            EXPECT_FALSE(r.isEmpty()) << name;
            EXPECT_TRUE(f.rect().contains(r)) << name << " lies outside the window";
            for (const auto& [other, otherName] : placed)
                EXPECT_FALSE(r.intersects(other)) << name << " overlaps " << otherName;
            placed.push_back({r, name});
        }
        EXPECT_TRUE(f.rect().contains(
            QRect(c.TestNewButton->mapTo(&f, QPoint(0, 0)), c.TestNewButton->size())));
        EXPECT_LE(c.BlurbLabel->heightForWidth(c.BlurbLabel->width()), c.BlurbLabel->height());
        const QFontMetrics verdict(c.PassFailLabel->font());
        for (const char* caption : {"Testing...", "PASS", "FAIL"}) {
            EXPECT_LE(verdict.horizontalAdvance(caption), c.PassFailLabel->width()) << caption;
            EXPECT_LE(verdict.height(), c.PassFailLabel->height()) << caption;
        }
        EXPECT_GE(c.PassFailLabel->font().pointSize(), 16);
    }
    // Maximised, the verdict has grown and keeps its caption and colours.
    EXPECT_GT(c.PassFailLabel->height(), 24);
    EXPECT_GT(c.PassFailLabel->font().pointSize(), 16);
    EXPECT_EQ(c.PassFailLabel->text(), "FAIL");
    EXPECT_EQ(c.PassFailLabel->palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_EQ(c.PassFailLabel->palette().color(QPalette::WindowText), QColor(Qt::white));
}

// F5 is a click on "Run all steps in listed sequence", wherever the focus is, and nothing
// while that button is not usable.
TEST_F(MainFormTest, F5ClicksTheRunButtonOnlyWhenItIsEnabled)
{
    TMainForm& f = *Form;
    const TFormControls c(f);
    int clicks = 0;
    QObject::connect(c.TestNewButton, &QPushButton::clicked, [&clicks] { ++clicks; });
    c.CheckTime->stop();  // no detection here: the test sets the button itself
    const auto pressF5 = [&](QWidget* Focus) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
        QCoreApplication::sendEvent(Focus, &press);
    };
    c.TestNewButton->setEnabled(false);
    pressF5(&f);
    EXPECT_EQ(clicks, 0);
    c.TestNewButton->setEnabled(true);
    f.BeforeRunClick = [] { return false; };  // the click itself is what is counted
    for (QWidget* focus : std::initializer_list<QWidget*>{&f, c.RunList, c.TestNumber, c.Memo1,
                                                          c.CheckSlowDio})
        pressF5(focus);
    EXPECT_EQ(clicks, 5);
}

TEST_F(MainFormTest, TypingGoesIntoMemo1ButNotIntoResultMemo)
{
    TMainForm& f = *Form;
    const TFormControls c(f);
    auto type = [](QWidget* w, const QString& text) {
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(w, &press);
        }
    };
    type(c.ResultMemo, "typed");
    c.Memo1->moveCursor(QTextCursor::End);
    type(c.Memo1, " typed");
    EXPECT_EQ(c.ResultMemo->LineCount(), 0);
    EXPECT_EQ(c.Memo1->Lines(), std::vector<std::string>{"Memo1 typed"});
}
}  // namespace

namespace {
// What the screen shows of Widget, next to what painting it now would draw.
bool OnScreenAsPainted(QWidget& Widget)
{
    const QPoint at = Widget.mapTo(Widget.window(), QPoint(0, 0));
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(Widget.window()->winId(), at.x(), at.y(), Widget.width(),
                                          Widget.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    return shown == Widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Lets the event loop run, idle as the window is between runs, until Done or a generous bound.
template <typename TDone>
bool RunLoopUntil(TDone Done)
{
    for (int i = 0; i < 200 && !Done(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return Done();
}
}  // namespace

TEST_F(MainFormTest, ChangesMadeBetweenFramesStillReachTheScreen)
{
    TMainForm& f = *Form;
    const TFormControls c(f);
    c.CheckTime->stop();  // no boards here: the idle loop must not poll for them
    ASSERT_TRUE(RunLoopUntil([&] { return OnScreenAsPainted(*c.PassFailLabel); }));
    // A burst of changes, each followed by one pass of the event loop as a run's watch makes:
    // the window paints at most once a frame, but the last look must show without another
    // change to prompt it.
    for (TTestStatus status : {tsTesting, tsFail, tsTesting, tsPass}) {
        f.SetStatus(status);
        c.ResultMemo->AddText("a line");
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(RunLoopUntil([&] {
        return OnScreenAsPainted(*c.PassFailLabel) && OnScreenAsPainted(*c.ResultMemo);
    }));
    EXPECT_EQ(c.PassFailLabel->text(), "PASS");
}
