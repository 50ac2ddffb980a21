#include "ui/LogMemo.h"

#include "ui/LogScrollBar.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {
// Set on a memo once it holds at least one line, so that "one empty line" and "no line" differ.
constexpr const char* HasLinesProperty = "brenloHasLines";
}

TLogMemo::TLogMemo(QWidget* Parent) : QPlainTextEdit(Parent) { UseLogScrollBar(*this); }

int TLogMemo::LineCount() const
{
    const QTextDocument* doc = document();
    if (doc->isEmpty() && !property(HasLinesProperty).toBool())
        return 0;
    return doc->blockCount();
}

QString TLogMemo::ToDocumentText(std::string_view Text)
{
    // Texts are 8-bit in the user's character set, which is UTF-8 here (a locale's decimal
    // separator need not be ASCII); bytes that are not UTF-8 are read as Latin-1. Only a CR LF
    // pair ends a line. A lone CR or LF stays inside its line: QTextDocument would start a new
    // block for either, so it becomes a line separator within the block.
    QString out = QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
    if (out.contains(QChar::ReplacementCharacter) &&
        Text.find("\xEF\xBF\xBD") == std::string_view::npos)
        out = QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()));
    out.replace(QLatin1String("\r\n"), QString(QChar::ParagraphSeparator));
    out.replace(QLatin1Char('\r'), QChar::LineSeparator);
    out.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return out;
}

int TLogMemo::AddText(std::string_view Text)
{
    const int first = LineCount();
    AddTexts({Text});
    return first;
}

void TLogMemo::AddTexts(const std::vector<std::string_view>& Texts)
{
    if (Texts.empty())
        return;
    QString joined;
    bool separate = LineCount() > 0;  // the first text starts a new line unless the memo is empty
    for (const auto text : Texts) {
        if (separate)
            joined.append(QChar::ParagraphSeparator);
        joined.append(ToDocumentText(text));
        separate = true;
    }
    QScrollBar* bar = verticalScrollBar();
    const bool followEnd = bar->value() == bar->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(joined);
    setProperty(HasLinesProperty, true);
    if (followEnd)
        bar->setValue(bar->maximum());
}

bool TLogMemo::AppendToLine(int Index, std::string_view Suffix)
{
    if (Index < 0 || Index >= LineCount())
        return false;
    QTextBlock block = document()->findBlockByNumber(Index);
    if (!block.isValid())
        return false;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(ToDocumentText(Suffix));
    return true;
}

void TLogMemo::ClearLines()
{
    clear();
    setProperty(HasLinesProperty, false);
}

std::vector<std::string> TLogMemo::Lines() const
{
    std::vector<std::string> lines;
    const int count = LineCount();
    lines.reserve(static_cast<size_t>(count));
    QTextBlock block = document()->firstBlock();
    for (int i = 0; i < count && block.isValid(); ++i, block = block.next()) {
        QString text = block.text();
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        lines.push_back(text.toUtf8().toStdString());
    }
    return lines;
}
