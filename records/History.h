#pragma once
// The history of stored runs as text for a terminal: one row per run, then the yield per day.
#include "records/RunRecord.h"

#include <QString>
#include <QStringList>

#include <vector>

// A table with the columns Time (UTC), Serial, PID, Verdict and Failed sections, one row per
// record in the order given, then "Yield per day (UTC)" with runs, passes, failures, aborted
// runs and the share of passes for each day, oldest first. Every line ends in "\n". With no
// records it says so in one line.
QString FormatHistory(const std::vector<TRunRecord>& Records);

// Rows as a text table: each column padded to its widest cell (right-aligned where asked),
// two blanks between columns, no line ending in blanks, every line ending in "\n".
QString TextTable(const std::vector<QStringList>& Rows, const std::vector<bool>& RightAligned);

// The central database's history of every station: one row per run with its station, in the
// order given; the yield per station and day; and, over the boards with a serial, the
// first-pass yield (the share of serials that passed on their first run) beside the final
// yield (the share whose last run passed).
QString FormatCentralHistory(const std::vector<TRunRecord>& Records);
