#pragma once
// The history of stored runs as text for a terminal: one row per run, then the yield per day.
#include "records/RunRecord.h"

#include <QString>

#include <vector>

// A table with the columns Time (UTC), Serial, PID, Verdict and Failed sections, one row per
// record in the order given, then "Yield per day (UTC)" with runs, passes, failures, aborted
// runs and the share of passes for each day, oldest first. Every line ends in "\n". With no
// records it says so in one line.
QString FormatHistory(const std::vector<TRunRecord>& Records);
