#pragma once
// Run records to and from the rows of the records database. All values travel as bound
// parameters.
#include "records/HistoryFilter.h"
#include "records/RunRecord.h"

#include <QSqlDatabase>
#include <QString>

#include <vector>

// Writes the records in one write transaction: all of them or, on failure, none. A record
// whose Uid is already stored is skipped, so writing the same record twice keeps one copy.
// Every record needs a Uid. Returns the number of records newly stored, or -1 with Error.
int InsertRunRecords(QSqlDatabase& Db, const std::vector<TRunRecord>& Records, QString* Error);

// The stored runs that pass Filter, the most recent first. False with Error on failure.
bool SelectRunRecords(QSqlDatabase& Db, const THistoryFilter& Filter,
                      std::vector<TRunRecord>* Records, QString* Error);
// The same runs handed to Sink in pages of at most PageSize (0: RunPageSize), in that order.
// False with Error, the database's or the sink's.
bool SelectRunRecordPages(QSqlDatabase& Db, const THistoryFilter& Filter,
                          const TRunPageSink& Sink, QString* Error, int PageSize);

// The stored runs of Station whose reference board is Board; -1 when they cannot be counted.
int64_t CountReferenceBoardRuns(QSqlDatabase& Db, const std::string& Station,
                                const std::string& Board, QString* Error);
