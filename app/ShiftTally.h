#pragma once
// The operator's shift in numbers: the boards tested since the shift began (the operator's
// answer to the shift's prompt, or the start), how many passed and failed, the first-pass
// yield, the last failures, and whether one section has failed on several boards in a row,
// which points at the fixture (a worn reference board or cable) rather than at the boards.
#include "records/RunRecord.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

struct TShiftFailure {
    std::optional<std::string> Serial;
    std::string Reason;
};

// A section that failed on this many boards in a row, the latest run included.
struct TRepeatedFailure {
    std::string Section;
    int Boards = 0;
};

class TShiftTally {
public:
    // The failures kept for the operator to see; the newest first.
    static constexpr size_t RecentKept = 5;
    // From this many boards in a row one section's failures are named as one.
    static constexpr int RepeatThreshold = 3;

    // Counts a run as its record has it. A board is its serial: a board tested again counts
    // once, by its latest verdict, and passed the first time only if its first judged run did.
    // A run without a serial is a board of its own. An aborted run judged no board.
    void Add(const TRunRecord& Record);
    void Reset() { *this = TShiftTally(); }

    int Boards() const { return static_cast<int>(Latest.size()) + Unnamed; }
    int Passed() const;
    int Failed() const { return Boards() - Passed(); }
    int Aborted() const { return AbortedRuns; }
    // Boards whose first judged run passed, in percent of Boards(), rounded; nothing before
    // the first board.
    std::optional<int> FirstPassYield() const;
    const std::deque<TShiftFailure>& RecentFailures() const { return Recent; }
    // The section that failed first on each of the latest boards, when it is the same on at
    // least RepeatThreshold of them in a row. A pass ends the row; an aborted run does not.
    std::optional<TRepeatedFailure> Repeated() const;

private:
    struct TBoard {
        bool FirstPassed = false;
        bool LatestPassed = false;
    };
    std::map<std::string, TBoard> Latest;  // by serial
    int Unnamed = 0;                       // boards without a serial
    int UnnamedPassed = 0;
    int UnnamedFirstPassed = 0;
    int AbortedRuns = 0;
    std::deque<TShiftFailure> Recent;
    // The row of failures of one section: the section and the boards in it.
    std::string RowSection;
    std::set<std::string> RowSerials;
    int RowUnnamed = 0;
};
