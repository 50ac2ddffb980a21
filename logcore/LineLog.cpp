#include "logcore/LineLog.h"

#include "logcore/LineModel.h"

#include <algorithm>
#include <deque>

int TLineLog::AddText(std::string_view Text)
{
    const int64_t first = Store.LineCount();
    const int64_t dropped = Store.DroppedLines();
    AddTexts({Text});
    // When the bound dropped lines the text's first line moved up with the rest.
    return static_cast<int>(std::max<int64_t>(0, first - (Store.DroppedLines() - dropped)));
}

void TLineLog::AddTexts(const std::vector<std::string_view>& Texts)
{
    std::deque<std::string> scratch;
    Store.Append(ModelLines(Texts, scratch));
}

bool TLineLog::AppendToLine(int Index, std::string_view Suffix)
{
    if (Index < 0 || Index >= LineCount())
        return false;
    std::deque<std::string> scratch;
    std::vector<std::string_view> pieces = ModelLines({Suffix}, scratch);
    std::string first(Store.Line(Index));
    first += pieces.front();
    pieces.front() = first;
    Store.Replace(Index, 1, pieces);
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
