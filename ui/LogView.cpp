/*
 * Draws a bounded log straight from its line store, laying out just the lines in view, and lets
 * the user select, search and, unless read-only, edit them. Each change to the store is followed
 * by Changed, which moves the cursor for dropped lines, sets the scroll range and marks the
 * laid-out lines stale; Shown lays them out again when painting, hit testing or cursor scrolling
 * next asks. The scroll bar's value is the index of the line at the foot of the view. Positions
 * inside the view are indexes into the store, while callers and searches use line numbers that go
 * on counting past dropped lines, so DroppedLines is the difference between the two. AtEnd has to
 * be read before the store or the layout changes, because afterwards the bar no longer tells
 * whether the view was following the end.
 */
#include "ui/LogView.h"

#include "logcore/LineModel.h"
#include "ui/LogFindBar.h"
#include "ui/LogScrollBar.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

namespace {
constexpr qreal Margin = 4;          // between the frame and the text, as in a plain text box
constexpr qreal TabStopPixels = 80;  // a plain text box's tab stops

bool IsWordChar(QChar C) { return C.isLetterOrNumber() || C == QLatin1Char('_'); }

constexpr int FindClockEvery = 256;  // lines a search looks at between two looks at the clock

bool IsAscii(std::string_view Text)
{
    // The cast is needed where char is signed: a byte such as 0xC3 would be negative there and
    // pass as ASCII.
    return std::all_of(Text.begin(), Text.end(),
                       [](char C) { return static_cast<unsigned char>(C) < 0x80; });
}

// Folds A to Z alone, whatever the locale, and leaves every other byte as it is.
char Folded(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

// The first (or last) place of Needle, in lower case, in ASCII Text, case ignored; -1: none.
// For ASCII text and an ASCII needle this finds what a case-blind QString search finds.
qsizetype FoldedFind(std::string_view Text, std::string_view Needle, bool Last)
{
    if (Needle.size() > Text.size())
        return -1;
    // The sizes are unsigned, so the test above must come first or this would wrap. With 10 bytes
    // of text and a needle of 3, the last possible place is 7.
    const size_t last = Text.size() - Needle.size();
    auto matchesAt = [&](size_t At) {
        for (size_t i = 0; i < Needle.size(); ++i)
            if (Folded(Text[At + i]) != Needle[i])
                return false;
        return true;
    };
    if (!Last) {
        for (size_t at = 0; at <= last; ++at)
            if (matchesAt(at))
                return static_cast<qsizetype>(at);
    } else {
        // Tests before it decrements, so at runs from last down to 0; an unsigned counter tested
        // with >= 0 would never end.
        for (size_t at = last + 1; at-- > 0;)
            if (matchesAt(at))
                return static_cast<qsizetype>(at);
    }
    return -1;
}
}  // namespace

TLogView::TLogView(QWidget* Parent, int64_t MaxLines) : QAbstractScrollArea(Parent), Store(MaxLines)
{
    setVerticalScrollBar(new TLogScrollBar(this));
    // The bar keeps its place even when the log fits: if it came and went, the viewport's width,
    // and with it the wrapping of the lines, would change with the range.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lines wrap at the viewport's width, so there is nothing to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // paintEvent fills the whole background itself.
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(1);
    FindBar = new TLogFindBar(this);
    FindTimer = new QTimer(this);
    FindTimer->setInterval(0);  // the next slice once the window has answered what waits
    connect(FindTimer, &QTimer::timeout, this, &TLogView::FindSlice);
    connect(FindBar, &TLogFindBar::FindRequested, this,
            [this](const QString& Text, bool Backward) { StartFind(Text, Backward, true); });
    // LayOutFindBar goes by the strip's visibility, so the strip has to be hidden before Closed is
    // emitted if the text is to get its room back.
    connect(FindBar, &TLogFindBar::Closed, this, [this] {
        CancelFind();
        LayOutFindBar();
        setFocus(Qt::OtherFocusReason);
    });
    UpdateScrollRange(true, 0);
}

TLogView::~TLogView() = default;

// ---- The line model

int TLogView::LineCount() const { return static_cast<int>(Store.LineCount()); }

// Returns the number of the first new line, taken before the addition. The number stays with the
// line when older ones are dropped, and AppendToLine and ScrollToLine accept it.
int64_t TLogView::AddText(std::string_view Text)
{
    const int64_t first = LinesAdded();
    AddTexts({Text});
    return first;
}

void TLogView::AddTexts(const std::vector<std::string_view>& Texts)
{
    if (Texts.empty())
        return;
    // The views in lines may point into scratch as well as into Texts, so scratch must live until
    // the store has taken them. A deque does not move its strings as it grows at the end.
    std::deque<std::string> scratch;
    const std::vector<std::string_view> lines = ModelLines(Texts, scratch);
    if (AddedSink)
        AddedSink->insert(AddedSink->end(), lines.begin(), lines.end());
    // Read before Append, while the bar's range still matches the store.
    const bool follow = AtEnd();
    // Lines below the old count keep their text, so this count is the first changed index. With
    // 500 lines held and a first page of 6, the measured page is kept; a page not yet full goes on
    // filling from where it stopped.
    const int64_t before = Store.LineCount();
    const int64_t dropped = Store.Append(lines);
    Changed(follow, dropped, before);
}

bool TLogView::AppendToLine(int64_t Line, std::string_view Suffix)
{
    const int64_t Index = Line - Store.DroppedLines();
    if (Index < 0 || Index >= Store.LineCount())
        return false;
    std::deque<std::string> scratch;
    const std::vector<std::string_view> pieces =
        LineWithSuffix(Store.Line(Index), Suffix, scratch);
    // A mark within its line moves no line, so a search under way goes on; a suffix that
    // adds lines renumbers those after it.
    if (pieces.size() != 1)
        CancelFind();
    // A mark on a line of the first page leaves that page as it was unless it adds a row.
    const bool inTopPage = Index < TopPage.Lines;
    // Counted before Replace, since the old text is gone afterwards.
    const int rowsBefore = inTopPage ? LayOutLine(Index)->lineCount() : 0;
    const bool follow = AtEnd();
    const int64_t dropped = Store.Replace(Index, 1, pieces);
    // The order of the tests matters: after a drop, Index may name another line or none, so
    // LayOutLine is reached only when nothing was dropped.
    const bool sameRows = inTopPage && pieces.size() == 1 && dropped == 0 &&
                          LayOutLine(Index)->lineCount() == rowsBefore;
    // Passing the line count says that no line of the first page changed its height, so the page
    // is not measured again. Otherwise the page is measured again from the start if it held this
    // line.
    Changed(follow, dropped, sameRows ? Store.LineCount() : Index);
    return true;
}

void TLogView::ClearLines()
{
    // A running search holds line numbers of the content about to go.
    CancelFind();
    Store.Clear();
    Cursor = Anchor = {};
    Changed(true, 0, 0);
}

std::vector<std::string> TLogView::Lines() const
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(Store.LineCount()));
    for (int64_t i = 0; i < Store.LineCount(); ++i)
        lines.emplace_back(Store.Line(i));
    return lines;
}

void TLogView::SetMaxLines(int64_t MaxLines)
{
    const bool follow = AtEnd();
    // The order in which the arguments are evaluated does not matter: if lines are dropped,
    // Changed discards the first page whatever the third argument is, and if none are, the count
    // is the same before and after.
    Changed(follow, Store.SetMaxLines(MaxLines), Store.LineCount());
}

void TLogView::setReadOnly(bool Value)
{
    ReadOnly = Value;
    // The caret is drawn only in an editable view, so it has to appear or vanish now.
    viewport()->update();
}

// ---- Keeping the view in step with the store

bool TLogView::AtEnd() const
{
    // When the whole log fits on the first page the range is a single value, so such a view counts
    // as being at its end and follows additions.
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

// Must run after each change to the store. FollowEnd is AtEnd as read before the change, Dropped
// is how many lines left at the top, and FirstChanged is the lowest index whose line may differ,
// or the line count for none.
void TLogView::Changed(bool FollowEnd, int64_t Dropped, int64_t FirstChanged)
{
    QScrollBar* bar = verticalScrollBar();
    const int oldValue = bar->value();
    if (Dropped > 0 || FirstChanged < TopPage.Lines)
        TopPage = {};
    if (Dropped > 0) {
        // Positions name lines: they move up with the lines, or go to the top with them.
        for (TPos* pos : {&Cursor, &Anchor}) {
            pos->Line -= Dropped;
            if (pos->Line < 0)
                *pos = {};
        }
    }
    // Without a drop, -1 leaves the bar's value alone except for clamping to the new range.
    UpdateScrollRange(FollowEnd, Dropped > 0 ? std::max<int64_t>(0, oldValue - Dropped) : -1);
    Invalidate();
}

// FollowEnd wins over Value, and a negative Value means that the present one stays, clamped by
// setRange where needed.
void TLogView::UpdateScrollRange(bool FollowEnd, int64_t Value)
{
    // The scroll bar's value is the line at the foot of the view: following the end costs
    // nothing however long the lines at the end are.
    // Below the foot of the first page the view shows that page all the same: the range starts
    // there, so that a log that fits shows no slider, as a plain text box does.
    QScrollBar* bar = verticalScrollBar();
    const int maximum = static_cast<int>(std::max<int64_t>(0, Store.LineCount() - 1));
    bar->setPageStep(FitRows());
    bar->setRange(static_cast<int>(std::min<int64_t>(TopPageFoot(), maximum)), maximum);
    if (FollowEnd)
        bar->setValue(maximum);
    else if (Value >= 0)
        bar->setValue(static_cast<int>(Value));
}

qreal TLogView::Spacing() const
{
    // Whole pixels, as a plain text box spaces its lines.
    return std::ceil(QFontMetricsF(font()).lineSpacing());
}

// Counts whole rows: a height of 100 with a spacing of 15 gives 95 / 15, so 6 rows. At least 1 is
// returned, so a very low view still has a foot row and a page step.
int TLogView::FitRows() const
{
    return std::max(1, static_cast<int>((viewport()->height() - Margin - 1) / Spacing()));
}

// Returns the index of the last line that stands wholly on the first page, and keeps its progress
// in TopPage between calls. With a height of 100 and a spacing of 15, six one-row lines take 90 of
// the 95 pixels, a seventh would need 105, and the result is 5. If even the first line is too
// tall, the result is 0.
int64_t TLogView::TopPageFoot()
{
    // Laid out once per line while the first page fills; nothing once it is full.
    const qreal room = viewport()->height() - Margin - 1;
    const qreal spacing = Spacing();
    while (!TopPage.Full && TopPage.Lines < Store.LineCount()) {
        const qreal h = spacing * std::max(1, LayOutLine(TopPage.Lines)->lineCount());
        if (TopPage.Height + h > room) {
            TopPage.Full = true;
            break;
        }
        TopPage.Height += h;
        ++TopPage.Lines;
    }
    return std::max<int64_t>(0, TopPage.Lines - 1);
}

void TLogView::Invalidate()
{
    // Laid out and painted once, on the event loop's next pass, however many changes came.
    ShownValid = false;
    viewport()->update();
}

// Columns count the UTF-16 units of this string, not the bytes in the store: a two-byte "é" is one
// column. The caller must pass an index within the store, as the assertion checks in debug builds
// only.
QString TLogView::LineText(int64_t Index) const
{
    Q_ASSERT(Index >= 0 && Index < Store.LineCount());
    const std::string_view bytes = Store.Line(Index);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Wraps one line to the viewport's present width and font, so a layout is out of date once either
// changes.
std::shared_ptr<QTextLayout> TLogView::LayOutLine(int64_t Index) const
{
    Q_ASSERT(Index >= 0 && Index < Store.LineCount());
    QString text = LineText(Index);
    // QTextLayout breaks a row at a line separator, not at a line feed. One character replaces
    // one, so columns are the same here as in LineText.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto layout = std::make_shared<QTextLayout>(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(TabStopPixels);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    // Kept at 1 or more, so that a view narrower than its margins still gives a usable width.
    const qreal width = std::max<qreal>(1, viewport()->width() - 2 * Margin);
    const qreal spacing = Spacing();
    qreal y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width);
        // Rows stand at multiples of Spacing, not at the font's own line height; the callers'
        // height sums and HitTest's division by Spacing depend on it.
        line.setPosition(QPointF(0, y));
        y += spacing;
    }
    layout->endLayout();
    return layout;
}

// Returns the lines in view from top to bottom, laid out again only after Invalidate. The first
// may begin above the top edge and the last may end below the bottom one. The reference is to a
// list that the next rebuild overwrites.
const std::vector<TLogView::TShown>& TLogView::Shown()
{
    if (ShownValid)
        return ShownLines;
    ShownValid = true;
    ShownLines.clear();
    const int64_t count = Store.LineCount();
    if (count == 0)
        return ShownLines;
    const qreal height = viewport()->height();
    const qreal spacing = Spacing();
    auto heightOf = [spacing](const QTextLayout& L) {
        return spacing * std::max(1, L.lineCount());
    };
    // From the line at the foot upwards until the view is full. The foot's last row is the
    // last that fits wholly above the bottom margin, so that the top row starts at the top
    // edge: a plain text box scrolls by whole rows.
    const int64_t foot = std::clamp<int64_t>(verticalScrollBar()->value(), 0, count - 1);
    // With a height of 100 and a spacing of 15, y starts at 90: one-row lines get tops 75, 60 and
    // so on down to 0, and the line after the foot starts at 90 and is cut.
    qreal y = FitRows() * spacing;
    // Stops at the line that reaches or crosses the top edge; a wrapped line that crosses it keeps
    // a negative top, which hides its first rows.
    for (int64_t i = foot; i >= 0 && y > 0; --i) {
        auto layout = LayOutLine(i);
        const qreal h = heightOf(*layout);
        y -= h;
        ShownLines.push_back({i, y, h, std::move(layout)});
    }
    // A view no higher than its margin shows no line at all.
    if (ShownLines.empty())
        return ShownLines;
    std::reverse(ShownLines.begin(), ShownLines.end());
    if (ShownLines.front().Line == 0 && ShownLines.front().Top >= 0) {
        // The first line is shown whole: the first lines stand at the top, below the margin,
        // as in any document.
        y = Margin;
        for (TShown& shown : ShownLines) {
            shown.Top = y;
            y += shown.Height;
        }
    }
    // The lines after the foot fill what is left, the last of them cut by the bottom edge.
    y = ShownLines.back().Top + ShownLines.back().Height;
    for (int64_t i = foot + 1; i < count && y < height; ++i) {
        auto layout = LayOutLine(i);
        const qreal h = heightOf(*layout);
        ShownLines.push_back({i, y, h, std::move(layout)});
        y += h;
    }
    return ShownLines;
}

// ---- Painting

void TLogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().brush(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    // The anchor lies after the cursor when the user selected backwards, so both ends are put in
    // order first.
    const TPos from = std::min(Anchor, Cursor), to = std::max(Anchor, Cursor);
    for (const TShown& shown : Shown()) {
        QList<QTextLayout::FormatRange> selections;
        if (HasSelection() && shown.Line >= from.Line && shown.Line <= to.Line) {
            const int start = shown.Line == from.Line ? from.Col : 0;
            const int end = shown.Line == to.Line ? to.Col
                                                  : static_cast<int>(shown.Layout->text().size());
            if (end > start) {
                QTextLayout::FormatRange range;
                range.start = start;
                range.length = end - start;
                range.format.setBackground(palette().brush(QPalette::Highlight));
                range.format.setForeground(palette().brush(QPalette::HighlightedText));
                selections.push_back(range);
            }
        }
        const QPointF at(Margin, shown.Top);
        shown.Layout->draw(&painter, at, selections);
        if (shown.Line == Cursor.Line && hasFocus() && !ReadOnly)
            shown.Layout->drawCursor(&painter, at, Cursor.Col, 1);
    }
}

// The find strip is placed before the range is computed, because its height comes off the
// viewport. The first page is measured anew, since wrapping depends on the width and the page's
// room on the height.
void TLogView::resizeEvent(QResizeEvent* Event)
{
    const bool follow = AtEnd();
    QAbstractScrollArea::resizeEvent(Event);
    LayOutFindBar();
    TopPage = {};
    UpdateScrollRange(follow, -1);
    Invalidate();
}

void TLogView::changeEvent(QEvent* Event)
{
    QAbstractScrollArea::changeEvent(Event);
    // A new font or style can change the height of every line, so 0 is given as the first changed
    // index.
    if (Event->type() == QEvent::FontChange || Event->type() == QEvent::StyleChange)
        Changed(AtEnd(), 0, 0);
}

// The base class calls this when the bar's value changes. No pixels are shifted: the lines are
// laid out from the new foot and painted whole.
void TLogView::scrollContentsBy(int, int) { Invalidate(); }

// The caret is drawn only while the view has the focus, so gaining or losing it needs a repaint.
void TLogView::focusInEvent(QFocusEvent* Event)
{
    QAbstractScrollArea::focusInEvent(Event);
    viewport()->update();
}

void TLogView::focusOutEvent(QFocusEvent* Event)
{
    QAbstractScrollArea::focusOutEvent(Event);
    viewport()->update();
}

// When this returns false, Qt hands the Tab key to keyPressEvent, which inserts it as text.
bool TLogView::focusNextPrevChild(bool Next)
{
    // Tab is a character of the text while it can be typed into.
    return ReadOnly ? QAbstractScrollArea::focusNextPrevChild(Next) : false;
}

// ---- Cursor and selection

void TLogView::moveCursor(QTextCursor::MoveOperation Operation)
{
    // Just Start and End are handled; other operations leave the cursor alone, as does End in an
    // empty log.
    if (Operation == QTextCursor::Start) {
        SetCursor({0, 0}, false);
    } else if (Operation == QTextCursor::End && Store.LineCount() > 0) {
        const int64_t last = Store.LineCount() - 1;
        SetCursor({last, static_cast<int>(LineText(last).size())}, false);
    }
}

// Any position may be passed: it is clamped to the text, and to {0, 0} in an empty log. With
// KeepAnchor the selection stretches from the old anchor; without it the selection collapses.
void TLogView::SetCursor(TPos Position, bool KeepAnchor)
{
    const int64_t count = Store.LineCount();
    Position.Line = std::clamp<int64_t>(Position.Line, 0, std::max<int64_t>(0, count - 1));
    const int length = count ? static_cast<int>(LineText(Position.Line).size()) : 0;
    // The column is clamped after the line because its limit depends on it. Moving down from
    // column 40 to a line of 12 characters lands on 12, and the 40 is not remembered.
    Position.Col = std::clamp(Position.Col, 0, length);
    Cursor = Position;
    if (!KeepAnchor)
        Anchor = Position;
    // A repaint is enough here, since the layouts still hold; if EnsureCursorVisible scrolls, that
    // makes them stale.
    viewport()->update();
    EnsureCursorVisible();
}

// Leaves the view alone if the cursor's line is wholly visible. A line at or below the last one
// shown becomes the foot, so the view moves no further than needed. It works by whole lines, not
// by the cursor's row in a wrapped line.
void TLogView::EnsureCursorVisible()
{
    const auto& shown = Shown();
    if (shown.empty())
        return;
    const qreal height = viewport()->height();
    for (const TShown& line : shown) {
        if (line.Line == Cursor.Line && line.Top >= 0 && line.Top + line.Height <= height)
            return;
    }
    QScrollBar* bar = verticalScrollBar();
    if (Cursor.Line >= shown.back().Line) {
        bar->setValue(static_cast<int>(Cursor.Line));
        return;
    }
    // Above the view: the cursor's line goes to the top, the lines after it fill the rest.
    bar->setValue(static_cast<int>(FootForTop(Cursor.Line)));
}

// The bar's value names the foot, so showing a line at the top means finding the foot that goes
// with it. With a height of 100, a spacing of 15 and one-row lines, 92 pixels hold six rows, so
// index 20 gives foot 25.
int64_t TLogView::FootForTop(int64_t Index)
{
    const qreal height = viewport()->height();
    const qreal spacing = Spacing();
    qreal used = spacing * std::max(1, LayOutLine(Index)->lineCount());
    int64_t foot = Index;
    for (int64_t i = Index + 1; i < Store.LineCount(); ++i) {
        used += spacing * std::max(1, LayOutLine(i)->lineCount());
        if (used > height - 2 * Margin)
            break;
        foot = i;
    }
    return foot;
}

// Takes a line number that counts dropped lines, and leaves the cursor and selection alone. Close
// to the end too few lines follow to fill the view, so the line then stands lower than the top: in
// a log of 100 lines, index 98 gives foot 99.
bool TLogView::ScrollToLine(int64_t Line)
{
    const int64_t index = Line - Store.DroppedLines();
    if (index < 0 || index >= Store.LineCount())
        return false;
    verticalScrollBar()->setValue(static_cast<int>(FootForTop(index)));
    return true;
}

// Gives the first and last line numbers that are wholly in view, both included. Lines cut by an
// edge do not count, so a single line taller than the view yields no range.
std::optional<std::pair<int64_t, int64_t>> TLogView::ShownLineRange()
{
    const qreal height = viewport()->height();
    std::optional<std::pair<int64_t, int64_t>> range;
    for (const TShown& line : Shown()) {
        if (line.Top < 0 || line.Top + line.Height > height)
            continue;
        const int64_t number = line.Line + Store.DroppedLines();
        if (!range)
            range.emplace(number, number);
        range->second = number;
    }
    return range;
}

// A point above the text goes to the first row shown and one below it to the last row of the last
// line, so a position comes back wherever the mouse is. An empty log gives {0, 0}.
TLogView::TPos TLogView::HitTest(QPoint Point)
{
    const auto& shown = Shown();
    if (shown.empty())
        return {};
    const qreal spacing = Spacing();
    for (size_t i = 0; i < shown.size(); ++i) {
        const TShown& line = shown[i];
        if (Point.y() >= line.Top + line.Height && i + 1 < shown.size())
            continue;
        const int rows = line.Layout->lineCount();
        // For a line whose top is 30 with a spacing of 15, a y of 52 gives 22 / 15, so row 1, the
        // second. The upper bound is kept at 0 or more so that clamp stays valid for a layout
        // without rows.
        const int row = std::clamp(static_cast<int>((Point.y() - line.Top) / spacing), 0,
                                   std::max(0, rows - 1));
        if (rows == 0)
            return {line.Line, 0};
        const QTextLine textLine = line.Layout->lineAt(row);
        return {line.Line, textLine.xToCursor(Point.x() - Margin)};
    }
    return {shown.back().Line, 0};
}

// Joins the lines with a line feed and adds none after the last, so a selection within one line
// has no break added.
QString TLogView::SelectedText() const
{
    const TPos from = std::min(Anchor, Cursor), to = std::max(Anchor, Cursor);
    if (from == to)
        return {};
    QString text;
    for (int64_t i = from.Line; i <= to.Line; ++i) {
        const QString line = LineText(i);
        const int start = i == from.Line ? from.Col : 0;
        const int end = i == to.Line ? to.Col : static_cast<int>(line.size());
        text += line.mid(start, end - start);
        if (i != to.Line)
            text += QLatin1Char('\n');
    }
    return text;
}

void TLogView::SelectAll()
{
    if (Store.LineCount() == 0)
        return;
    const int64_t last = Store.LineCount() - 1;
    // Set directly and not through SetCursor, which would scroll the view to the last line.
    Anchor = {0, 0};
    Cursor = {last, static_cast<int>(LineText(last).size())};
    viewport()->update();
}

void TLogView::Copy() const
{
    // Without a selection the clipboard keeps what it holds.
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

void TLogView::Cut()
{
    if (ReadOnly || !HasSelection())
        return;
    // Copied first, as ReplaceSelection removes the text.
    Copy();
    ReplaceSelection({});
}

void TLogView::Paste()
{
    if (!ReadOnly)
        ReplaceSelection(QGuiApplication::clipboard()->text());
}

// Typing, pasting, cutting and deleting all end here. The lines from the start to the end of the
// selection are replaced whole by the text before it, the new text and the text after it. In
// "abcdef" with "cd" selected, typing X gives "abXef"; pasting X, a break and Y gives "abX" and
// "Yef".
void TLogView::ReplaceSelection(const QString& Text)
{
    if (ReadOnly)
        return;
    const TPos from = std::min(Anchor, Cursor), to = std::max(Anchor, Cursor);
    const bool empty = Store.LineCount() == 0;
    const QString head = empty ? QString() : LineText(from.Line).left(from.Col);
    const QString tail = empty ? QString() : LineText(to.Line).mid(to.Col);
    QString typed = Text;
    // Pairs go first; otherwise the CR and the LF would each become a break and add an empty line.
    typed.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    typed.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A split gives at least one part even for empty text, so first and last are valid, and
    // deleting across a break joins the two lines. The head and tail are added after the split, so
    // a line feed kept inside a stored line does not break it.
    QStringList parts = typed.split(QLatin1Char('\n'));
    // Measured before the head and tail are added, because the cursor goes right after the typed
    // text. In the "abcdef" example, X alone gives column 2 + 1 = 3; with the break, the head is
    // on an earlier line and Y gives column 1.
    const int lastTyped = static_cast<int>(parts.last().size());
    const int headLength = parts.size() == 1 ? static_cast<int>(head.size()) : 0;
    parts.first().prepend(head);
    parts.last().append(tail);

    std::vector<std::string> bytes;
    bytes.reserve(static_cast<size_t>(parts.size()));
    for (const QString& part : parts)
        bytes.push_back(part.toUtf8().toStdString());
    const std::vector<std::string_view> lines(bytes.begin(), bytes.end());
    CancelFind();
    const bool follow = AtEnd();
    // Set before Changed, which shifts both positions if the replacement makes the store drop
    // lines.
    Cursor = Anchor = {from.Line + parts.size() - 1, headLength + lastTyped};
    // An empty log has no line to replace, so the new lines are inserted at index 0.
    const int64_t dropped = Store.Replace(from.Line, empty ? 0 : to.Line - from.Line + 1, lines);
    Changed(follow, dropped, from.Line);
    EnsureCursorVisible();
}

void TLogView::Find(const QString& Text, bool Backward) { StartFind(Text, Backward, false); }

// Replaces any search under way. An empty text from the strip just clears its message, without
// FindFinished; an empty text through Find ends at once as not found.
void TLogView::StartFind(const QString& Text, bool Backward, bool FromBar)
{
    CancelFind();
    if (FromBar && Text.isEmpty()) {
        FindBar->ShowFound(true);
        return;
    }
    TSearch search;
    search.Text = Text;
    search.Backward = Backward;
    search.FromBar = FromBar;
    const QByteArray bytes = Text.toUtf8();
    search.Bytes = static_cast<size_t>(bytes.size());
    // Folded stays empty for a text that is not ASCII, which makes MatchIn use the QString search.
    if (IsAscii(std::string_view(bytes.constData(), search.Bytes)))
        search.Folded = bytes.toLower();
    // Starts past the present selection in the direction of the search, so that repeating it moves
    // on from the match just selected.
    const TPos from = Backward ? std::min(Anchor, Cursor) : std::max(Anchor, Cursor);
    // Kept as a number that counts dropped lines, because the log may grow and drop lines between
    // slices.
    search.Line = Store.DroppedLines() + from.Line;
    search.FromCol = from.Col;
    // Lines added from now on are not searched, so a growing log cannot keep the search going.
    search.End = LinesAdded();
    // One step more than there are lines: the first line is looked at from the selection on, and
    // again whole at the end, for a match on the other side of the selection. A log of 10 lines
    // takes 11 steps.
    search.StepsLeft = Text.isEmpty() || Store.LineCount() == 0 ? 0 : Store.LineCount() + 1;
    Search = std::move(search);
    // A short log is searched at once; a long one goes on in slices.
    FindSlice();
    if (Search)
        FindTimer->start();
}

// Ends the search silently: FindFinished is not emitted for a search that is replaced or
// cancelled.
void TLogView::CancelFind()
{
    Search.reset();
    FindTimer->stop();
}

// Returns the column of the match in line Index, or -1. Search must be set. In the byte search the
// offset can serve as the column, because an ASCII byte is one UTF-16 unit.
qsizetype TLogView::MatchIn(int64_t Index) const
{
    const TSearch& s = *Search;
    const std::string_view bytes = Store.Line(Index);
    if (bytes.size() < s.Bytes)
        return -1;
    // The whole line, except the first one looked at, which begins at the selection.
    if (!s.AtStart && !s.Folded.isEmpty() && IsAscii(bytes))
        return FoldedFind(bytes, std::string_view(s.Folded.constData(), s.Bytes), s.Backward);
    const QString text = LineText(Index);
    if (!s.Backward)
        return text.indexOf(s.Text, s.AtStart ? s.FromCol : 0, Qt::CaseInsensitive);
    // A backward match on the first line has to end by the selection's start: from column 10, a
    // text of 4 may start at 6 at the latest. A negative start is caught below, since lastIndexOf
    // would count it from the end.
    const qsizetype start = s.AtStart ? s.FromCol - s.Text.size() : text.size();
    return start >= 0 ? text.lastIndexOf(s.Text, start, Qt::CaseInsensitive) : -1;
}

// Searches until a match, the last step or the deadline. All its state is in Search, so the next
// call goes on at the same line.
void TLogView::FindSlice()
{
    if (!Search)
        return;
    TSearch& s = *Search;
    const auto deadline = std::chrono::steady_clock::now() + FindSliceTime;
    for (int n = 1; s.StepsLeft > 0; ++n) {
        // With n starting at 1, at least 255 lines are looked at in a slice before the clock can
        // stop it. Returning before the line is searched leaves it for the next slice.
        if (n % FindClockEvery == 0 && std::chrono::steady_clock::now() >= deadline)
            return;  // the timer brings the next slice
        // Lines dropped by the bound since the search began are passed over.
        const int64_t index = s.Line - Store.DroppedLines();
        if (index >= 0 && index < Store.LineCount()) {
            const qsizetype at = MatchIn(index);
            if (at >= 0) {
                Anchor = {index, static_cast<int>(at)};
                Cursor = {index, static_cast<int>(at + s.Text.size())};
                viewport()->update();
                EnsureCursorVisible();
                // EndFind resets Search, so s must not be used after this call.
                EndFind(true);
                return;
            }
        }
        s.AtStart = false;
        --s.StepsLeft;
        // Wraps within the lines still held: with 200 dropped and End at 1200, forward goes from
        // 1199 to 200, and backward from 200 to 1199.
        if (!s.Backward)
            s.Line = s.Line + 1 >= s.End ? Store.DroppedLines() : s.Line + 1;
        else
            s.Line = s.Line - 1 < Store.DroppedLines() ? s.End - 1 : s.Line - 1;
    }
    EndFind(false);
}

void TLogView::EndFind(bool Found)
{
    // Read before CancelFind, which discards the search.
    const bool fromBar = Search && Search->FromBar;
    CancelFind();
    if (fromBar)
        FindBar->ShowFound(Found);
    // Emitted last, when no search is active, so a slot may start a new one.
    emit FindFinished(Found);
}

void TLogView::OpenFindBar()
{
    // Opened before it is laid out, because a hidden strip is given no height.
    FindBar->Open();
    LayOutFindBar();
}

void TLogView::LayOutFindBar()
{
    const int height = FindBar->isVisible() ? FindBar->sizeHint().height() : 0;
    setViewportMargins(0, 0, 0, height);
    const QRect area = contentsRect();
    // QRect::bottom is the last row inside, hence the 1: for rows 1 to 200 and a strip of 24, it
    // starts at row 177 and ends at row 200.
    FindBar->setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
}

// ---- Keys and mouse

void TLogView::keyPressEvent(QKeyEvent* Event)
{
    if (Event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    if (Event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (Event->matches(QKeySequence::Cut)) {
        Cut();
        return;
    }
    if (Event->matches(QKeySequence::Paste)) {
        Paste();
        return;
    }
    if (Event->matches(QKeySequence::Find)) {
        OpenFindBar();
        return;
    }
    if (Event->matches(QKeySequence::FindNext) || Event->matches(QKeySequence::FindPrevious)) {
        // Uses the strip's text even while the strip is hidden. As this search does not count as
        // coming from the strip, its message is left alone.
        Find(FindBar->Text(), Event->matches(QKeySequence::FindPrevious));
        return;
    }
    const bool shift = Event->modifiers() & Qt::ShiftModifier;
    const bool control = Event->modifiers() & Qt::ControlModifier;
    const int64_t count = Store.LineCount();
    const int64_t last = std::max<int64_t>(0, count - 1);
    // LineText needs an existing line, so an empty log is answered with 0 here.
    auto lengthOf = [this, count](int64_t Line) {
        return count ? static_cast<int>(LineText(Line).size()) : 0;
    };
    TPos to = Cursor;
    switch (Event->key()) {
    case Qt::Key_Left:
        if (to.Col > 0)
            --to.Col;
        else if (to.Line > 0)
            to = {to.Line - 1, lengthOf(to.Line - 1)};
        SetCursor(to, shift);
        return;
    case Qt::Key_Right:
        if (to.Col < lengthOf(to.Line))
            ++to.Col;
        else if (to.Line < last)
            to = {to.Line + 1, 0};
        SetCursor(to, shift);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // Steps count lines of the log, not wrapped rows, so Down passes over the remaining rows
        // of a long line.
        const int64_t step = Event->key() == Qt::Key_Up || Event->key() == Qt::Key_Down
                                 ? 1
                                 : verticalScrollBar()->pageStep();
        const bool up = Event->key() == Qt::Key_Up || Event->key() == Qt::Key_PageUp;
        to.Line = std::clamp<int64_t>(to.Line + (up ? -step : step), 0, last);
        SetCursor(to, shift);
        return;
    }
    case Qt::Key_Home:
        SetCursor(control ? TPos{0, 0} : TPos{to.Line, 0}, shift);
        return;
    case Qt::Key_End:
        SetCursor(control ? TPos{last, lengthOf(last)} : TPos{to.Line, lengthOf(to.Line)}, shift);
        return;
    case Qt::Key_Escape:
        if (FindBar->isVisible()) {
            // Hidden before LayOutFindBar, which then gives the strip's height back to the text.
            FindBar->hide();
            CancelFind();
            LayOutFindBar();
            return;
        }
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (ReadOnly)
            break;
        // With nothing selected, the anchor is moved by one so that the character, or the break
        // between two lines, becomes the selection. Backspace at column 0 thus joins the line to
        // the one before, and at the very start of the log nothing is selected and nothing
        // happens.
        if (!HasSelection()) {
            if (Event->key() == Qt::Key_Backspace) {
                if (to.Col > 0)
                    Anchor = {to.Line, to.Col - 1};
                else if (to.Line > 0)
                    Anchor = {to.Line - 1, lengthOf(to.Line - 1)};
            } else {
                if (to.Col < lengthOf(to.Line))
                    Anchor = {to.Line, to.Col + 1};
                else if (to.Line < last)
                    Anchor = {to.Line + 1, 0};
            }
        }
        if (HasSelection())
            ReplaceSelection({});
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (ReadOnly)
            break;
        ReplaceSelection(QStringLiteral("\n"));
        return;
    default:
        break;
    }
    const QString text = Event->text();
    // Control characters are kept out of the text, except Tab, which isPrint rejects and so is let
    // in by name.
    if (!ReadOnly && !text.isEmpty() && !control &&
        (text.front().isPrint() || text.front() == QLatin1Char('\t'))) {
        ReplaceSelection(text);
        return;
    }
    QAbstractScrollArea::keyPressEvent(Event);
}

void TLogView::mousePressEvent(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(Event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // With Shift the anchor stays, so the click extends the selection.
    SetCursor(HitTest(Event->position().toPoint()), Event->modifiers() & Qt::ShiftModifier);
}

void TLogView::mouseMoveEvent(QMouseEvent* Event)
{
    if (!(Event->buttons() & Qt::LeftButton))
        return;
    QPoint point = Event->position().toPoint();
    QScrollBar* bar = verticalScrollBar();
    // Dragging past an edge scrolls a line at a time.
    if (point.y() < 0)
        bar->setValue(bar->value() - 1);
    else if (point.y() >= viewport()->height())
        bar->setValue(bar->value() + 1);
    // Brought back inside after the scroll, so that the selection reaches the line now at that
    // edge.
    point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
    SetCursor(HitTest(point), true);
}

void TLogView::mouseDoubleClickEvent(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton || Store.LineCount() == 0)
        return;
    const TPos at = HitTest(Event->position().toPoint());
    const QString text = LineText(at.Line);
    // Grows both ways from the click: in "abc def" at column 5, start goes to 4 and end to 7. Away
    // from any word both stay put and the selection is empty.
    int start = at.Col, end = at.Col;
    while (start > 0 && IsWordChar(text[start - 1]))
        --start;
    while (end < text.size() && IsWordChar(text[end]))
        ++end;
    Anchor = {at.Line, start};
    Cursor = {at.Line, end};
    viewport()->update();
}

void TLogView::contextMenuEvent(QContextMenuEvent* Event)
{
    QMenu menu(this);
    // A read-only view leaves Cut and Paste out, while Copy is shown but disabled when nothing is
    // selected.
    if (!ReadOnly)
        menu.addAction(QStringLiteral("Cu&t"), this, &TLogView::Cut)->setEnabled(HasSelection());
    menu.addAction(QStringLiteral("&Copy"), this, &TLogView::Copy)->setEnabled(HasSelection());
    if (!ReadOnly)
        menu.addAction(QStringLiteral("&Paste"), this, &TLogView::Paste);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Select &All"), this, &TLogView::SelectAll);
    menu.addAction(QStringLiteral("&Find..."), this, &TLogView::OpenFindBar);
    menu.exec(Event->globalPos());
}
