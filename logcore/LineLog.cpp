/*
 * Cuts incoming text into lines by the line model and keeps them in the store, translating between
 * lasting line numbers and store indices, which shift as old lines are dropped.
 */
#include "logcore/LineLog.h"

#include "logcore/LineModel.h"

#include <deque>

int64_t TLineLog::AddText(std::string_view Text)
{
    const int64_t first = Store.DroppedLines() + Store.LineCount();
    AddTexts({Text});
    return first;
}

void TLineLog::AddTexts(const std::vector<std::string_view>& Texts)
{
    // Must outlive the Append, since converted lines are views into it.
    std::deque<std::string> scratch;
    Store.Append(ModelLines(Texts, scratch));
}

bool TLineLog::AppendToLine(int64_t Line, std::string_view Suffix)
{
    const int64_t index = Line - Store.DroppedLines();
    if (index < 0 || index >= Store.LineCount())
        return false;
    std::deque<std::string> scratch;
    // The old line is copied into scratch first, so Replace does not read it from the chunk being
    // rebuilt.
    Store.Replace(index, 1, LineWithSuffix(Store.Line(index), Suffix, scratch));
    return true;
}

std::vector<std::string> TLineLog::Lines() const
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(Store.LineCount()));
    for (int64_t i = 0; i < Store.LineCount(); ++i)
        lines.emplace_back(Store.Line(i));
    return lines;
}
