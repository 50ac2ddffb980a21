#include "ui/LogView.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// What the screen shows of Bar, next to what a repaint of the whole bar draws now.
void ExpectBarUpToDate(QScrollBar& Bar, const std::string& Step)
{
    // The look is settled on one pass and painted on the next.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    const QPoint at = Bar.mapTo(Bar.window(), QPoint(0, 0));
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(Bar.window()->winId(), at.x(), at.y(), Bar.width(),
                                          Bar.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage fresh = Bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shown.isNull()) << Step;
    EXPECT_TRUE(shown == fresh) << "the bar on the screen is stale after: " << Step;
}

struct TStep {
    const char* What;
    int Lines;          // lines added, in one text each
    int ScrollTo = -2;  // -1: the top; -2: leave the bar alone
};

// Additions that move the slider a little, a lot, not at all; the operator scrolling away
// from the end and back; a log emptied. After each the bar on the screen must show the same
// as a full repaint would.
const std::vector<TStep> Steps = {
    {"a few lines, no scrolling yet", 5},
    {"enough lines to scroll", 60},
    {"one more line", 1},
    {"many more lines", 3000},
    {"one more line at a long log", 1},
    {"the operator scrolls to the top", 0, -1},
    {"lines added while at the top", 40},
    {"back to the end", 0, 1 << 30},
    {"a line after coming back", 1},
};

void RunSteps(TLogView& Log)
{
    Log.resize(291, 444);
    Log.show();
    QScrollBar& bar = *Log.verticalScrollBar();
    ExpectBarUpToDate(bar, "shown");
    for (const TStep& step : Steps) {
        std::vector<std::string_view> texts(static_cast<size_t>(step.Lines), "a line");
        if (!texts.empty())
            Log.AddTexts(texts);
        if (step.ScrollTo == -1)
            bar.setValue(bar.minimum());
        else if (step.ScrollTo >= 0)
            bar.setValue(std::min(step.ScrollTo, bar.maximum()));
        ExpectBarUpToDate(bar, step.What);
    }
    Log.ClearLines();
    ExpectBarUpToDate(bar, "emptied");
}
}  // namespace

TEST(LogScrollBarTest, ALogsBarOnTheScreenMatchesAFullRepaintAfterEachChange)
{
    TLogView view;
    RunSteps(view);
}
