#pragma once
// Run records to and from the rows of the central database. This is the one place where a
// TRunRecord meets the central columns: a field the record gains is one row of the column
// tables in CentralRows.cpp. All values travel as bound parameters.
#include "records/HistoryFilter.h"
#include "records/RunRecord.h"

#include <QSqlDatabase>
#include <QString>

#include <vector>

// Inserts the records and their sections in one transaction, each run with
// INSERT ... ON CONFLICT (uid) DO NOTHING: a run already stored (sent before a crash, or by
// another path) is skipped, so it is stored once. Returns the number newly stored, or -1 with
// Error (and the server's SQLSTATE in SqlState, empty when it gave none) and nothing stored.
// Every text travels under the rule in CentralRows.cpp that keeps a NUL, which PostgreSQL's
// text cannot hold, reversibly.
int InsertCentralRuns(QSqlDatabase& Db, const std::vector<TRunRecord>& Records, QString* Error,
                      QString* SqlState = nullptr);

// The central runs that pass Filter, with their station and sections; the most recent first,
// or in time order with OldestFirst. Id is the central row number. False with Error.
bool SelectCentralRuns(QSqlDatabase& Db, const THistoryFilter& Filter, bool OldestFirst,
                       std::vector<TRunRecord>* Records, QString* Error);

// The uid a record has in the central database: its own when it is a UUID, otherwise one
// derived from the station and that text, the same each time it is sent.
QString CentralUid(const TRunRecord& Record);
