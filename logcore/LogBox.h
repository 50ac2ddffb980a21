#pragma once
// The box a log is shown in, as the log operations see it: the window's result log and detail
// log are such boxes, and so is any box a test or a station without a window gives them.
// Window thread only.
//
// Lines are numbered from the first line the box was ever given: the lines that have left it
// since (the oldest ones, past a bound on the lines kept, or all of them when it was emptied)
// keep their numbers. A number a caller keeps therefore names the same line for as long as
// that line is there, and no line once it has gone.
#include <cstdint>
#include <string_view>
#include <vector>

class TLogBox {
public:
    virtual ~TLogBox() = default;

    // Appends Text following the line model; returns the number of its first line.
    virtual int64_t AddText(std::string_view Text) = 0;
    // Appends several texts in one insertion, each following the line model.
    virtual void AddTexts(const std::vector<std::string_view>& Texts) = 0;
    // Appends Suffix to line Line in place; the other lines do not move. False when that line
    // is not there (never given, or gone).
    virtual bool AppendToLine(int64_t Line, std::string_view Suffix) = 0;
    // Removes every line; the numbering goes on after the last line given.
    virtual void ClearLines() = 0;

protected:
    TLogBox() = default;
    TLogBox(const TLogBox&) = default;
    TLogBox& operator=(const TLogBox&) = default;
};
