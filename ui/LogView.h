#pragma once
// A text view built for a log that runs for a shift: its lines live in a compact line store,
// only the lines on the screen are laid out and painted, and an addition costs the same at
// the millionth line as at the first. It follows the logs' line model (a text added is cut at
// each CR LF pair, the empty text adds one empty line), wraps at its width, shows a vertical
// scroll bar that follows the end while it is at the end, and lets the operator select, copy,
// type and find (Ctrl+F, then Enter / F3 for the next match, Shift for the previous one).
// Its lines are numbered as TLogBox numbers them: from the first line it was ever given.
#include "logcore/LineStore.h"
#include "logcore/LogBox.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QTextCursor>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QTextLayout;
class QTimer;
class TLogFindBar;

class TLogView : public QAbstractScrollArea, public TLogBox {
    Q_OBJECT
public:
    explicit TLogView(QWidget* Parent = nullptr, int64_t MaxLines = TLineStore::DefaultMaxLines);
    ~TLogView() override;

    int LineCount() const;  // the lines kept
    // Appends Text (8-bit characters) following the line model; returns its first line's number.
    int64_t AddText(std::string_view Text) override;
    // Appends several texts in one insertion, each following the line model.
    void AddTexts(const std::vector<std::string_view>& Texts) override;
    // Appends Suffix to line number Line in place; other lines do not move. False when that
    // line is not kept.
    bool AppendToLine(int64_t Line, std::string_view Suffix) override;
    void ClearLines() override;
    std::vector<std::string> Lines() const;  // every line kept, as 8-bit text
    // The number of the oldest line kept: the lines dropped or emptied before it.
    int64_t FirstLine() const { return Store.DroppedLines(); }
    // Lines added since the view began, dropped ones included: the next line's number. An edit
    // that joins or splits lines renumbers those after it.
    int64_t LinesAdded() const { return Store.DroppedLines() + Store.LineCount(); }
    // While Sink is set, every line added at the end (AddText, AddTexts) is also copied to it,
    // whatever edits, deletions or the bound do to the view meanwhile: how a run keeps
    // exactly the lines it added. Null stops the copying.
    void CopyAddedLinesTo(std::vector<std::string>* Sink) { AddedSink = Sink; }

    // The bound on the lines kept; past it the oldest lines leave the view.
    int64_t MaxLines() const { return Store.MaxLines(); }
    void SetMaxLines(int64_t MaxLines);

    // Scrolls line number Line to the top of the view, as far as the end of the text allows;
    // false when that line is not kept. The operator scrolls on from there as ever.
    bool ScrollToLine(int64_t Line);
    // The numbers of the first and last lines wholly shown; nothing when none is.
    std::optional<std::pair<int64_t, int64_t>> ShownLineRange();

    bool isReadOnly() const { return ReadOnly; }
    void setReadOnly(bool ReadOnly);
    // Start or End of the text; drops the selection.
    void moveCursor(QTextCursor::MoveOperation Operation);

    QString SelectedText() const;  // lines joined by '\n'
    void SelectAll();
    void Copy() const;
    void Cut();
    void Paste();
    // Looks for the next (or previous) match of Text after (before) the selection, wrapping
    // round the ends, case ignored, and selects it and scrolls it into view. A long log is
    // searched a few milliseconds at a time while the window goes on answering; FindFinished
    // tells the outcome. A new search, an edit or emptying of the lines, or closing the find
    // bar cancels a search under way; lines added at the end meanwhile do not (the search
    // covers the lines there were when it began).
    void Find(const QString& Text, bool Backward = false);
    bool Finding() const { return Search.has_value(); }
    void CancelFind();
    // How long one slice of a search may run before the window answers again (2 ms); at 0 a
    // slice looks at a few hundred lines.
    void SetFindSliceTime(std::chrono::microseconds Time) { FindSliceTime = Time; }
    void OpenFindBar();

signals:
    void FindFinished(bool Found);  // not for a cancelled search

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    bool focusNextPrevChild(bool Next) override;

private:
    struct TPos {
        int64_t Line = 0;
        int Col = 0;  // in UTF-16 units of the line's text
        auto operator<=>(const TPos&) const = default;
    };
    struct TShown {
        int64_t Line;
        qreal Top;
        qreal Height;
        std::shared_ptr<QTextLayout> Layout;
    };

    QString LineText(int64_t Index) const;
    std::shared_ptr<QTextLayout> LayOutLine(int64_t Index) const;
    const std::vector<TShown>& Shown();
    void Invalidate();
    bool AtEnd() const;
    // A search under way: where it stands, in line numbers that lines dropped meanwhile leave
    // valid.
    struct TSearch {
        QString Text;
        QByteArray Folded;  // the text's bytes in lower case, when it is ASCII; else empty
        size_t Bytes = 0;   // the text's length in UTF-8
        bool Backward = false;
        bool FromBar = false;   // asked from the find bar, which shows "Not found"
        int64_t Line = 0;       // the line to look at next
        int FromCol = 0;        // where in the first line looked at the search begins
        bool AtStart = true;    // the next line looked at is that first one
        int64_t End = 0;        // one past the last line when the search began
        int64_t StepsLeft = 0;  // every line once, and the first line again from its other end
    };
    void StartFind(const QString& Text, bool Backward, bool FromBar);
    void FindSlice();
    void EndFind(bool Found);
    qsizetype MatchIn(int64_t Index) const;
    // After any change of the lines from line FirstChanged on: moves what names lines past the
    // dropped ones, keeps the end in view when it was, and has the view laid out again on the
    // next pass.
    void Changed(bool FollowEnd, int64_t Dropped, int64_t FirstChanged);
    qreal Spacing() const;  // from one row of text to the next
    int FitRows() const;    // the rows shown whole when the view is scrolled
    // The last line wholly shown when the first line stands at the top.
    int64_t TopPageFoot();
    void UpdateScrollRange(bool FollowEnd, int64_t Value);
    void EnsureCursorVisible();
    // The scroll value (the line at the foot) that puts line Index at the top of the view.
    int64_t FootForTop(int64_t Index);
    TPos HitTest(QPoint Point);
    void SetCursor(TPos Position, bool KeepAnchor);
    void ReplaceSelection(const QString& Text);
    bool HasSelection() const { return Anchor != Cursor; }
    void LayOutFindBar();

    TLineStore Store;
    bool ReadOnly = false;
    TPos Cursor, Anchor;
    std::vector<TShown> ShownLines;
    bool ShownValid = false;
    struct TTopPage {
        int64_t Lines = 0;  // the first lines, laid out, that fit in the view together
        qreal Height = 0;   // their height
        bool Full = false;  // the next line does not fit as well
    } TopPage;
    TLogFindBar* FindBar;
    std::optional<TSearch> Search;
    QTimer* FindTimer;
    std::chrono::microseconds FindSliceTime{2000};
    std::vector<std::string>* AddedSink = nullptr;
};
