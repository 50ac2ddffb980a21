#pragma once
// Which stored runs a history or export asks for.
#include "records/RunRecord.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct THistoryFilter {
    std::optional<QDateTime> Since;     // runs that started at or after this instant
    std::optional<std::string> Serial;  // runs of this serial only (exact match)
    int Limit = 0;                      // at most this many, the most recent; 0 for all
    bool WithLogs = true;               // false leaves ResultLog and DetailLines empty
    bool WithDetailLog = true;          // with WithLogs; false leaves DetailLines empty alone
    std::optional<QDateTime> Until = std::nullopt;  // runs that started before this instant
    bool Waiting = false;               // runs not yet forwarded to the central database
                                        // nor set aside, the oldest first
    std::optional<std::string> Station = std::nullopt;  // runs of this station only (exact)
    bool FailedOnly = false;            // runs whose verdict is FAIL only
};

// Where a selection read in pages hands each page, in the selection's order: the runs are the
// sink's to keep. False stops the reading, with the sink's reason in Error.
using TRunPageSink = std::function<bool(std::vector<TRunRecord>& Page, QString* Error)>;
// How many runs a page of Filter's selection holds: fewer when the detail logs are read, which
// are mostly blank lines and thousands of lines each once expanded.
int RunPageSize(const THistoryFilter& Filter);

// A --since value in ISO 8601: a date ("2024-05-01", from its start) or a date and time
// ("2024-05-01T14:30", "2024-05-01T14:30:00+02:00"). A value without an offset is in UTC,
// as the history shows every time. False with a one-line reason for anything else.
bool ParseHistorySince(const QString& Text, QDateTime* Since, QString* Error);
// An --until value, the same forms: a date includes its whole day (runs before the next day's
// start), a date and time is the instant before which runs started.
bool ParseHistoryUntil(const QString& Text, QDateTime* Until, QString* Error);
