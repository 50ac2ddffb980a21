#include "ui/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {
using Lines = std::vector<std::string>;

void Key(QWidget* Target, int KeyCode, Qt::KeyboardModifiers Modifiers = Qt::NoModifier,
         const QString& Text = {})
{
    QKeyEvent press(QEvent::KeyPress, KeyCode, Modifiers, Text);
    QCoreApplication::sendEvent(Target, &press);
    QKeyEvent release(QEvent::KeyRelease, KeyCode, Modifiers, Text);
    QCoreApplication::sendEvent(Target, &release);
}

void Type(QWidget* Target, const QString& Text)
{
    for (const QChar ch : Text)
        Key(Target, 0, Qt::NoModifier, QString(ch));
}

void Mouse(QWidget* Target, QEvent::Type Type, QPoint At, Qt::MouseButtons Buttons)
{
    QMouseEvent event(Type, QPointF(At), Target->mapToGlobal(QPointF(At)), Qt::LeftButton,
                      Buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(Target, &event);
}

QString Clipboard() { return QGuiApplication::clipboard()->text(); }

// The detail log as the operator meets it: a window of its own, shown offscreen.
class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        View.resize(291, 444);
        View.AddText("Memo1");
        View.AddTexts({"alpha beta\r\ngamma", "delta"});
        View.show();
        View.setFocus();
        QCoreApplication::processEvents();
    }
    TLogView View;
};

TEST_F(LogViewTest, TheOperatorTypesSelectsCopiesAndFinds)
{
    // Typing at the end of the text, and Enter starting a new line.
    View.moveCursor(QTextCursor::End);
    Type(&View, " typed");
    Key(&View, Qt::Key_Return);
    Type(&View, "new");
    Key(&View, Qt::Key_Backspace);
    EXPECT_EQ(View.Lines(), (Lines{"Memo1", "alpha beta", "gamma", "delta typed", "ne"}));

    // A mouse drag along the first line selects it; Ctrl+C copies it.
    QWidget* area = View.viewport();
    Mouse(area, QEvent::MouseButtonPress, {2, 2}, Qt::LeftButton);
    Mouse(area, QEvent::MouseMove, {area->width() - 2, 2}, Qt::LeftButton);
    Mouse(area, QEvent::MouseButtonRelease, {area->width() - 2, 2}, Qt::NoButton);
    Key(&View, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), QStringLiteral("Memo1"));

    // Typing over a selection replaces it; Shift+arrows select from the keyboard.
    Key(&View, Qt::Key_Home);
    Key(&View, Qt::Key_Right, Qt::ShiftModifier);
    Key(&View, Qt::Key_Right, Qt::ShiftModifier);
    Type(&View, "N");
    EXPECT_EQ(View.Lines().front(), "Nmo1");

    // Select all, copy: every line, joined by line feeds.
    Key(&View, Qt::Key_A, Qt::ControlModifier);
    Key(&View, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), QStringLiteral("Nmo1\nalpha beta\ngamma\ndelta typed\nne"));

    // Ctrl+F opens the find strip; Enter finds the next match, ignoring case, wrapping round.
    View.AddText("GAMMA again");
    Key(&View, Qt::Key_Home, Qt::ControlModifier);
    Key(&View, Qt::Key_F, Qt::ControlModifier);
    auto* findText = View.findChild<QLineEdit*>(QStringLiteral("FindText"));
    ASSERT_NE(findText, nullptr);
    EXPECT_TRUE(findText->isVisible());
    Type(findText, "gamma");
    Key(findText, Qt::Key_Return);
    EXPECT_EQ(View.SelectedText(), QStringLiteral("gamma"));
    Key(findText, Qt::Key_Return);
    EXPECT_EQ(View.SelectedText(), QStringLiteral("GAMMA"));
    Key(findText, Qt::Key_Return);  // past the last match: round to the first again
    EXPECT_EQ(View.SelectedText(), QStringLiteral("gamma"));
    Key(findText, Qt::Key_Return, Qt::ShiftModifier);  // previous, round the start
    EXPECT_EQ(View.SelectedText(), QStringLiteral("GAMMA"));
    // A text that is nowhere says so and keeps the selection; typing again clears the sign.
    auto* status = View.findChild<QLabel*>(QStringLiteral("FindStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->isVisible());
    findText->selectAll();
    Type(findText, "absent");
    Key(findText, Qt::Key_Return);
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("Not found"));
    EXPECT_EQ(View.SelectedText(), QStringLiteral("GAMMA"));
    findText->selectAll();
    Type(findText, "gamma");
    EXPECT_FALSE(status->isVisible());
    Key(findText, Qt::Key_Escape);
    EXPECT_FALSE(findText->isVisible());
    Key(&View, Qt::Key_F3, Qt::ShiftModifier);  // previous match from the log itself
    EXPECT_EQ(View.SelectedText(), QStringLiteral("gamma"));
    Key(&View, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), QStringLiteral("gamma"));
    int finished = 0;
    QObject::connect(&View, &TLogView::FindFinished, &View, [&](bool Found) {
        ++finished;
        EXPECT_FALSE(Found);
    });
    View.Find(QStringLiteral("absent"));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(View.SelectedText(), QStringLiteral("gamma"));
}

// A search through a long log goes on in slices while events are processed, wrapping round
// either end; a change that renumbers lines, closing the find bar or a new search cancels
// it; lines added at the end or dropped by the bound meanwhile, or a mark within its line
// (a verdict added to a section line during a run), do not.
struct TLongFindCase {
    const char* Name;
    bool Backward;
    std::function<void(TLogView&)> Meanwhile;  // after the first slice
    QString Selected;                          // empty: the search was cancelled
};

TEST(LogViewFind, ALongSearchGoesOnInSlicesUntilFoundOrCancelled)
{
    const QString needle = QStringLiteral("needle");
    const QString found = QStringLiteral("Needle");  // as the line has it: case is ignored
    const std::vector<TLongFindCase> cases = {
        {"forward", false, {}, found},
        {"backward, round the start", true, {}, found},
        {"lines added at the end meanwhile", false, [](TLogView& V) { V.AddText("more"); },
         found},
        {"older lines dropped by the bound meanwhile", false,
         [](TLogView& V) { V.SetMaxLines(10000); }, found},
        {"the log emptied", false, [](TLogView& V) { V.ClearLines(); }, {}},
        {"a line marked", false,
         [](TLogView& V) { V.AppendToLine(V.FirstLine() + 1, "PASS"); }, found},
        {"a suffix that adds lines", false,
         [](TLogView& V) { V.AppendToLine(V.FirstLine() + 1, "PASS\r\nmore"); }, {}},
        {"the find bar closed", false,
         [](TLogView& V) {
             V.OpenFindBar();
             Key(V.findChild<QLineEdit*>(QStringLiteral("FindText")), Qt::Key_Escape);
         },
         {}},
        {"a new search", false, [](TLogView& V) { V.Find(QStringLiteral("LINE 7")); },
         QStringLiteral("line 7")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogView view;
        view.SetFindSliceTime(std::chrono::microseconds(0));
        std::vector<std::string> lines;
        for (int i = 0; i < 20000; ++i)
            lines.push_back(i == 15000 ? "the Needle" : "line " + std::to_string(i));
        view.AddTexts(std::vector<std::string_view>(lines.begin(), lines.end()));
        view.moveCursor(QTextCursor::Start);
        std::vector<bool> outcomes;
        QObject::connect(&view, &TLogView::FindFinished, &view,
                         [&](bool Found) { outcomes.push_back(Found); });

        view.Find(needle, c.Backward);
        ASSERT_TRUE(view.Finding());
        if (c.Meanwhile)
            c.Meanwhile(view);
        for (int pass = 0; pass < 100000 && view.Finding(); ++pass)
            QCoreApplication::processEvents();
        EXPECT_FALSE(view.Finding());
        EXPECT_EQ(view.SelectedText(), c.Selected);
        EXPECT_EQ(outcomes, c.Selected.isEmpty() ? std::vector<bool>{} : std::vector<bool>{true});
    }
}

TEST_F(LogViewTest, TheScrollBarFollowsTheEndOnlyWhileItIsThere)
{
    QScrollBar* bar = View.verticalScrollBar();
    EXPECT_EQ(bar->minimum(), bar->maximum());  // lines that fit leave nothing to scroll
    std::vector<std::string_view> many(500, "a line long enough to wrap at this width, twice over "
                                            "and more, so that rows and lines differ");
    View.AddTexts(many);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(bar->maximum(), View.LineCount() - 1);

    const int up = bar->minimum() + 10;
    bar->setValue(up);  // the operator scrolls up to read
    View.AddTexts(many);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), up);

    bar->setValue(bar->maximum());  // and back to the end: it follows again
    View.AddText("last");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(View.Lines().back(), "last");
}

TEST_F(LogViewTest, AReadOnlyViewTakesNoTypingButStillCopies)
{
    View.setReadOnly(true);
    View.moveCursor(QTextCursor::End);
    Type(&View, "x");
    Key(&View, Qt::Key_Return);
    Key(&View, Qt::Key_Backspace);
    EXPECT_EQ(View.Lines(), (Lines{"Memo1", "alpha beta", "gamma", "delta"}));
    Key(&View, Qt::Key_A, Qt::ControlModifier);
    Key(&View, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), QStringLiteral("Memo1\nalpha beta\ngamma\ndelta"));
}
// A window made very small, or a find bar opened over a small one, leaves the view little or
// no height: it paints what fits, nothing when nothing fits, and keeps working.
TEST(LogViewHeights, EveryHeightPaintsAndTheViewStillWorks)
{
    for (const int height : {0, 1, 4, 6, 40}) {
        for (const bool findBarOpen : {false, true}) {
            SCOPED_TRACE("height " + std::to_string(height) +
                         (findBarOpen ? " with the find bar open" : ""));
            TLogView view;
            view.AddTexts({"first line", "second line", "third line"});
            view.resize(200, height);
            view.show();
            if (findBarOpen)
                view.OpenFindBar();
            QCoreApplication::processEvents();
            const QImage shot = view.grab().toImage();
            EXPECT_EQ(shot.height(), height);
            // A line is shown once the view has room for one: some pixel is not the background.
            if (height == 40 && !findBarOpen) {
                const QRgb background = view.palette().color(QPalette::Base).rgb();
                bool textShown = false;
                const QImage area = view.viewport()->grab().toImage();
                for (int y = 0; y < area.height() && !textShown; ++y)
                    for (int x = 0; x < area.width() && !textShown; ++x)
                        textShown = area.pixel(x, y) != background;
                EXPECT_TRUE(textShown);
            }
            view.AddText("fourth line");
            view.SelectAll();
            (void)view.grab();
            EXPECT_EQ(view.SelectedText(),
                      QStringLiteral("first line\nsecond line\nthird line\nfourth line"));
        }
    }
}
}  // namespace

namespace {
// A run's record keeps the lines the run added to Memo1, though the operator deletes older lines
// while it runs: the lines are taken as they are added, not counted back from the end.
TEST_F(LogViewTest, TheLinesARunAddsAreKeptWhateverTheOperatorEdits)
{
    Lines added;
    View.CopyAddedLinesTo(&added);
    Lines expected;
    for (int i = 0; i < 50; ++i) {
        View.AddText("run line " + std::to_string(i));
        expected.push_back("run line " + std::to_string(i));
    }
    // The operator selects the first ten lines and deletes them, and types at the end.
    View.moveCursor(QTextCursor::Start);
    for (int i = 0; i < 10; ++i)
        Key(&View, Qt::Key_Down, Qt::ShiftModifier);
    Key(&View, Qt::Key_Delete);
    View.moveCursor(QTextCursor::End);
    Type(&View, " typed");
    View.AddTexts({"two\r\nlines"});
    expected.insert(expected.end(), {"two", "lines"});
    View.CopyAddedLinesTo(nullptr);
    View.AddText("after the run");

    EXPECT_EQ(added, expected);
    ASSERT_EQ(View.Lines().size(), 4u + 50u + 2u + 1u - 10u);
    EXPECT_EQ(View.Lines().front(), "run line 6");  // the edit did shift what is shown
}
}  // namespace
