#pragma once
// Run records to and from the rows of the central database. This is the one place where a
// TRunRecord meets the central columns: a field the record gains is one row of the column
// tables in CentralRows.cpp. All values travel as bound parameters; runs are written through
// the server's function brenlo.store_run, never into the tables.
#include "records/HistoryFilter.h"
#include "records/RunRecord.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>

#include <vector>

// Stores the records, their sections and measurements through brenlo.store_run, in one
// statement and so one transaction: a run already stored (sent before a crash, or by another
// path) is skipped, so it is stored once. Station is the name the station's settings give;
// the server stores the name granted to the login and refuses a login granted none or another
// name (SQLSTATE 42501, IsIdentityRefusal). Returns the number newly stored, or -1 with the
// server's one-line Error, its SqlState (empty when it gave none), and nothing stored. Every
// text travels under the rule in CentralRows.cpp that keeps a NUL, which PostgreSQL's text
// cannot hold, reversibly.
int InsertCentralRuns(QSqlDatabase& Db, const std::vector<TRunRecord>& Records, QString* Error,
                      const QString& Station = QString(), QString* SqlState = nullptr);
// The server refused the login, not the runs: no grant, another station name, or no right to
// store. Forwarding waits until the owner or the station's settings mend it.
bool IsIdentityRefusal(const QString& SqlState);

// One run as brenlo.store_run takes it: the central columns by name, with its sections, each
// with its measurements. The server ignores what it stamps itself (station, ids, received_at).
QJsonObject CentralRunJson(const TRunRecord& Record);

// The central runs that pass Filter, with their station and sections; the most recent first,
// or in time order with OldestFirst. Id is the central row number. False with Error.
bool SelectCentralRuns(QSqlDatabase& Db, const THistoryFilter& Filter, bool OldestFirst,
                       std::vector<TRunRecord>* Records, QString* Error);
// The same runs handed to Sink in pages of at most PageSize (0: RunPageSize), in that order, so
// that a selection of any size is read in the memory of one page. Each page is one statement
// for its runs (those after the last one read, by start and id) and one each for their sections
// and measurements, bounded by the page's starts (the months they are partitioned by). A log is
// read only when Filter asks for it (WithLogs, WithDetailLog). False with Error, the server's
// or the sink's; the pages before it were handed on.
bool SelectCentralRunPages(QSqlDatabase& Db, const THistoryFilter& Filter, bool OldestFirst,
                           const TRunPageSink& Sink, QString* Error, int PageSize = 0);

// A text as the central columns hold it, and back: the rule in CentralRows.cpp that keeps a NUL.
// A value bound into a query on a text column goes through CentralText; a text read from one
// through TextFromCentral.
QString CentralText(const QString& Text);
QString TextFromCentral(const QString& Stored);

// The uid a record has in the central database: its own when it is a UUID, otherwise one
// derived from the station and that text, the same each time it is sent.
QString CentralUid(const TRunRecord& Record);
