#pragma once
// A text view built for a log that runs for a shift: its lines live in a compact line store,
// only the lines on the screen are laid out and painted, and an addition costs the same at
// the millionth line as at the first. It follows the logs' line model (a text added is cut at
// each CR LF pair, the empty text adds one empty line), wraps at its width, shows a vertical
// scroll bar that follows the end while it is at the end, and lets the operator select, copy,
// type and find (Ctrl+F, then Enter / F3 for the next match, Shift for the previous one).
#include "logcore/LineStore.h"
#include "logcore/LogBox.h"

#include <QAbstractScrollArea>
#include <QTextCursor>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QTextLayout;
class TLogFindBar;

class TLogView : public QAbstractScrollArea, public TLogBox {
    Q_OBJECT
public:
    explicit TLogView(QWidget* Parent = nullptr, int64_t MaxLines = TLineStore::DefaultMaxLines);
    ~TLogView() override;

    int LineCount() const;
    // Appends Text (8-bit characters) following the line model; returns its first line's index.
    int AddText(std::string_view Text) override;
    // Appends several texts in one insertion, each following the line model.
    void AddTexts(const std::vector<std::string_view>& Texts) override;
    // Appends Suffix to line Index in place; other lines do not move. False when no such line.
    bool AppendToLine(int Index, std::string_view Suffix) override;
    void ClearLines() override;
    std::vector<std::string> Lines() const;  // every line kept, as 8-bit text
    // Lines added since the view began, dropped ones included: a mark for LinesSince.
    int64_t LinesAdded() const { return Store.DroppedLines() + Store.LineCount(); }
    // While Sink is set, every line added at the end (AddText, AddTexts) is also copied to it,
    // whatever edits, deletions or the bound do to the view meanwhile: how a run keeps
    // exactly the lines it added. Null stops the copying.
    void CopyAddedLinesTo(std::vector<std::string>* Sink) { AddedSink = Sink; }

    // The bound on the lines kept; past it the oldest lines leave the view.
    int64_t MaxLines() const { return Store.MaxLines(); }
    void SetMaxLines(int64_t MaxLines);

    bool isReadOnly() const { return ReadOnly; }
    void setReadOnly(bool ReadOnly);
    // Start or End of the text; drops the selection.
    void moveCursor(QTextCursor::MoveOperation Operation);

    QString SelectedText() const;  // lines joined by '\n'
    void SelectAll();
    void Copy() const;
    void Cut();
    void Paste();
    // Selects the next (or previous) match of Text after (before) the selection, wrapping
    // round the ends; case is ignored. False when Text occurs nowhere.
    bool Find(const QString& Text, bool Backward = false);
    void OpenFindBar();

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
    // After any change of the lines: moves what names lines past the dropped ones, keeps the
    // end in view when it was, and has the view laid out again on the next pass.
    void Changed(bool FollowEnd, int64_t Dropped);
    void UpdateScrollRange(bool FollowEnd, int64_t Value);
    void EnsureCursorVisible();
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
    TLogFindBar* FindBar;
    std::vector<std::string>* AddedSink = nullptr;
};
