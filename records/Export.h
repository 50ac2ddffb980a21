#pragma once
// Stored runs written out for other tools.
#include "records/RunRecord.h"

#include <QByteArray>
#include <QString>

#include <vector>

// JSON: an array with one object per run, with its plan, sections and both logs; the same
// object form as RunRecordToJson (RecordJson.h).
QByteArray ExportJson(const std::vector<TRunRecord>& Records);

// CSV (RFC 4180: comma separated, CR LF line ends, a field with a comma, quote or line break
// in double quotes with its quotes doubled): a header row, then one row per run with its
// plan, verdict and the names of the failed sections; no logs.
QByteArray ExportCsv(const std::vector<TRunRecord>& Records);

// Writes Bytes to Path whole or not at all (an existing file is replaced only once the new
// one is complete). False with a one-line reason.
bool WriteExportFile(const QString& Path, const QByteArray& Bytes, QString* Error);
