#pragma once
// Which of the station's stored runs have reached the central database. A run is marked only
// after the central database committed it, so a run is never marked without being there; a
// crash between the two sends it again, and the central uid keeps one copy.
//
// A run the central database refused for what it holds (not for the connection, the login or
// the server's state) is set aside: it waits no longer, so that the runs after it go on, and it
// is sent again only when an engineer asks (--forward --retry-set-aside).
#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Marks the runs with these ids forwarded, in one write transaction. False with Error.
bool MarkForwarded(QSqlDatabase& Db, const std::vector<int64_t>& RunIds, QString* Error);

// The number of stored runs neither forwarded nor set aside; -1 with Error when it cannot be
// read.
int64_t CountWaiting(QSqlDatabase& Db, QString* Error);

struct TSetAsideRun {
    int64_t RunId = 0;
    std::string Uid;
    QDateTime StartUtc;
    std::optional<std::string> Serial;
    QString Reason;  // the central database's words
    QDateTime At;    // when it was set aside
};

// Sets the run with this id aside with the central database's reason. False with Error.
bool MarkSetAside(QSqlDatabase& Db, int64_t RunId, const QString& Reason, QString* Error);

// The runs set aside, the oldest run first; none in a file older than the mark. False with
// Error.
bool SelectSetAside(QSqlDatabase& Db, std::vector<TSetAsideRun>* Runs, QString* Error);

// Takes every mark away, so that the runs wait again; the number of runs, or -1 with Error.
int64_t ClearSetAside(QSqlDatabase& Db, QString* Error);
