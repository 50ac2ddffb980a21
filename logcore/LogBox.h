#pragma once
// The box that shows one of the two logs, as the log operations see it. The window's views
// implement it; the log queue knows nothing of widgets.
#include <string_view>
#include <vector>

class TLogBox {
public:
    virtual ~TLogBox() = default;
    // Appends Text following the logs' line model; returns the index of its first line.
    virtual int AddText(std::string_view Text) = 0;
    // Appends several texts in one insertion, each following the line model.
    virtual void AddTexts(const std::vector<std::string_view>& Texts) = 0;
    // Appends Suffix to line Index in place; other lines do not move. False when no such line.
    virtual bool AppendToLine(int Index, std::string_view Suffix) = 0;
    virtual void ClearLines() = 0;
};
