#pragma once
// The central database's history as text for a terminal.
#include "records/RunRecord.h"

#include <QString>

#include <vector>

// The central database's history of every station: one row per run with its station, in the
// order given; the yield per station and day, per station and over every station, as the
// station's own history counts it (YieldBy: a board is a serial, a run without one a board of
// its own, aborted runs judge no board, a board counts where its first judged run was); and
// the failing sections, most frequent first. A group that judged no board shows "-" for its
// yields.
QString FormatCentralHistory(const std::vector<TRunRecord>& Records);
