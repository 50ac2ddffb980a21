#pragma once
// Which of the station's stored runs have reached the central database. A run is marked only
// after the central database committed it, so a run is never marked without being there; a
// crash between the two sends it again, and the central uid keeps one copy.
#include <QSqlDatabase>
#include <QString>

#include <cstdint>
#include <vector>

// Marks the runs with these ids forwarded, in one write transaction. False with Error.
bool MarkForwarded(QSqlDatabase& Db, const std::vector<int64_t>& RunIds, QString* Error);

// The number of stored runs not yet forwarded; -1 with Error when it cannot be read.
int64_t CountWaiting(QSqlDatabase& Db, QString* Error);
