#pragma once
// A strict RFC 4180 reader for the tests: CR LF between records, fields in double quotes may
// hold commas, line breaks and doubled quotes. Anything else (a bare quote inside a field, a
// lone LF between records, text after a closing quote) is an error.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace records_test {

inline std::optional<std::vector<QStringList>> ReadCsv(const QString& Text)
{
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    qsizetype i = 0;
    const qsizetype n = Text.size();
    if (n == 0)
        return rows;
    for (;;) {
        field.clear();
        if (i < n && Text[i] == QLatin1Char('"')) {
            ++i;
            for (;;) {
                if (i >= n)
                    return std::nullopt;  // no closing quote
                if (Text[i] == QLatin1Char('"')) {
                    if (i + 1 < n && Text[i + 1] == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += Text[i++];
            }
        } else {
            while (i < n && Text[i] != QLatin1Char(',') && Text[i] != QLatin1Char('\r')) {
                if (Text[i] == QLatin1Char('"') || Text[i] == QLatin1Char('\n'))
                    return std::nullopt;
                field += Text[i++];
            }
        }
        row << field;
        if (i < n && Text[i] == QLatin1Char(',')) {
            ++i;
            continue;
        }
        if (i + 1 < n && Text[i] == QLatin1Char('\r') && Text[i + 1] == QLatin1Char('\n')) {
            i += 2;
            rows.push_back(row);
            row.clear();
            if (i == n)
                return rows;
            continue;
        }
        return std::nullopt;  // a record must end in CR LF
    }
}

}  // namespace records_test
