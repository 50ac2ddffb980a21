/*
 * Takes runs one at a time through Add and works out a shift's totals when asked. Boards with a
 * serial live in a map, boards without one only in counters, so the totals add both sources.
 * Beside these counts Add keeps two views: a short list of recent runs that did not pass, and the
 * current row of failures in one section, which Repeated reads.
 */
#include "app/ShiftTally.h"

#include <algorithm>
#include <cmath>

namespace {
// The section a failed run failed in first, as its reason names it.
std::string FirstFailedSection(const TRunRecord& Record)
{
    const auto failed =
        std::find_if(Record.Sections.begin(), Record.Sections.end(),
                     [](const TSectionRecord& s) { return s.Verdict == svFail; });
    return failed == Record.Sections.end() ? std::string() : failed->Name;
}
}  // namespace

void TShiftTally::Add(const TRunRecord& Record)
{
    // Aborted runs are listed here too, before the early return below, though they change neither
    // the board counts nor the row.
    if (Record.Verdict != rvPass) {
        Recent.push_front({Record.Serial, Record.Reason});
        if (Recent.size() > RecentKept)
            Recent.pop_back();
    }
    if (Record.Verdict == rvAborted) {
        ++AbortedRuns;
        return;
    }
    const bool passed = Record.Verdict == rvPass;
    if (Record.Serial) {
        // try_emplace inserts only for a new serial, so FirstPassed stays as the first judged run
        // set it while LatestPassed follows each retest: a fail then a pass leaves false and true.
        const auto [board, first] = Latest.try_emplace(*Record.Serial);
        if (first)
            board->second.FirstPassed = passed;
        board->second.LatestPassed = passed;
    } else {
        ++Unnamed;
        UnnamedPassed += passed;
        UnnamedFirstPassed += passed;
    }

    // The row: a failure of the row's section on another board lengthens it, one of another
    // section starts a new row, a pass ends it.
    const std::string section = passed ? std::string() : FirstFailedSection(Record);
    if (section.empty() || section != RowSection) {
        RowSection = section;
        RowSerials.clear();
        RowUnnamed = 0;
    }
    if (section.empty())
        return;
    if (Record.Serial)
        RowSerials.insert(*Record.Serial);
    else
        ++RowUnnamed;
}

int TShiftTally::Passed() const
{
    return UnnamedPassed + static_cast<int>(std::count_if(
                               Latest.begin(), Latest.end(),
                               [](const auto& Board) { return Board.second.LatestPassed; }));
}

std::optional<int> TShiftTally::FirstPassYield() const
{
    if (Boards() == 0)
        return std::nullopt;
    const auto firstPassed =
        UnnamedFirstPassed + std::count_if(Latest.begin(), Latest.end(), [](const auto& Board) {
            return Board.second.FirstPassed;
        });
    // Two boards of three give 66.67, rounded to 67.
    return static_cast<int>(std::lround(100.0 * static_cast<double>(firstPassed) / Boards()));
}

std::optional<TRepeatedFailure> TShiftTally::Repeated() const
{
    // RowSerials is a set: one board failing three times in a row counts as 1 here, not 3.
    const int boards = static_cast<int>(RowSerials.size()) + RowUnnamed;
    if (RowSection.empty() || boards < RepeatThreshold)
        return std::nullopt;
    return TRepeatedFailure{RowSection, boards};
}
