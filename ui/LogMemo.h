#pragma once
// A multi-line text box that follows the logs' line model: a text added is cut at each CR LF
// pair, so a text with k pairs adds k + 1 lines, and the empty text adds one empty line. An
// empty box holds 0 lines, although QPlainTextEdit always holds one (empty) block.
#include "logcore/LogBox.h"

#include <QPlainTextEdit>

#include <string>
#include <string_view>
#include <vector>

class TLogMemo : public QPlainTextEdit, public TLogBox {
    Q_OBJECT
public:
    explicit TLogMemo(QWidget* Parent = nullptr);

    int LineCount() const;
    // Appends Text (8-bit characters) in one insertion; returns the index of its first line.
    int AddText(std::string_view Text) override;
    // Appends several texts in one insertion, each following the line model.
    void AddTexts(const std::vector<std::string_view>& Texts) override;
    // Appends Suffix to line Index in place; other lines do not move. False when no such line.
    bool AppendToLine(int Index, std::string_view Suffix) override;
    void ClearLines() override;
    std::vector<std::string> Lines() const;  // every line, as 8-bit text

    // The line-model text of Text as it goes into the document (CR LF -> block separator).
    static QString ToDocumentText(std::string_view Text);
};
