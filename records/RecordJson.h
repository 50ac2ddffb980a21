#pragma once
// A run record as one JSON object. The export writes this form, and the fallback file keeps
// records in it until the database takes them, so reading it back must give the same record.
#include "records/RunRecord.h"

#include <QJsonObject>
#include <QString>

QJsonObject RunRecordToJson(const TRunRecord& Record);
// False with a one-line reason when Object is not a run record (one needs its Uid).
bool RunRecordFromJson(const QJsonObject& Object, TRunRecord* Record, QString* Error);

// The detail log in compact form: a JSON array in which a string is one line and a positive
// whole number n stands for n empty lines in a row. The reverse gives the lines back exactly;
// false for text that is not this form.
QString CompactLinesText(const std::vector<std::string>& Lines);
bool LinesFromCompactText(const QString& Text, std::vector<std::string>* Lines);

// "2024-05-01T10:20:30.123Z": how times are stored and exported; text order is time order.
QString UtcText(const QDateTime& Time);
// The reverse; an invalid QDateTime for anything else.
QDateTime UtcFromText(const QString& Text);
