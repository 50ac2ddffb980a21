/*
 * Reads the time bounds of a history selection into UTC instants and sets the page size.
 */
#include "records/HistoryFilter.h"

#include <QTimeZone>

namespace {
bool ParseHistoryTime(const QString& Text, bool AfterDay, QDateTime* Since, QString* Error)
{
    const QDate date = QDate::fromString(Text, Qt::ISODate);
    // A bare date is ten characters; longer text is parsed below. As an upper bound, 2024-05-01
    // becomes 2024-05-02 00:00 UTC, which takes in the whole day.
    if (date.isValid() && Text.size() == 10) {
        *Since = QDateTime(AfterDay ? date.addDays(1) : date, QTime(0, 0), QTimeZone::utc());
        return true;
    }
    QDateTime time = QDateTime::fromString(Text, Qt::ISODateWithMs);
    if (!time.isValid() || !Text.contains(QLatin1Char('T'))) {
        *Error = QStringLiteral("\"%1\" is not an ISO 8601 date (2024-05-01) or date and time "
                                "(2024-05-01T14:30:00Z)")
                     .arg(Text);
        return false;
    }
    // Keeps the clock reading and changes only its zone; toUTC alone would shift it by the local
    // offset.
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeZone(QTimeZone::utc());
    *Since = time.toUTC();
    return true;
}
}  // namespace

bool ParseHistorySince(const QString& Text, QDateTime* Since, QString* Error)
{
    return ParseHistoryTime(Text, false, Since, Error);
}

bool ParseHistoryUntil(const QString& Text, QDateTime* Until, QString* Error)
{
    return ParseHistoryTime(Text, true, Until, Error);
}

int RunPageSize(const THistoryFilter& Filter)
{
    return Filter.WithLogs && Filter.WithDetailLog ? 100 : 500;
}
