#pragma once
// The central database's history as text for a terminal.
#include "records/RunRecord.h"

#include <QString>

#include <vector>

// The central database's history of every station: one row per run with its station, in the
// order given; the yield per station and day; and, over the boards with a serial, the
// first-pass yield (the share of serials that passed on their first run) beside the final
// yield (the share whose last run passed).
QString FormatCentralHistory(const std::vector<TRunRecord>& Records);
