#pragma once
// Who a station is: the owner grants each station login the station name its runs are stored
// under (brenlo.station_logins), and the server checks a station's own name against it before
// forwarding, so a login can neither store under another station's name nor be misnamed by a
// station's settings unnoticed.
#include <QSqlDatabase>
#include <QString>

// Grants Login the station name Station, replacing the one it had. The owner only: a station
// or reader login is refused by the server. False with Error; LoginMissing when the server has
// no such login (the DBA makes it first).
bool GrantStationLogin(QSqlDatabase& Db, const QString& Login, const QString& Station,
                       bool* LoginMissing, QString* Error);

// Asks the server whether this login stores runs under Station, the name the station's
// settings give. False with the server's one-line Error and its SqlState (42501 for a login
// granted none or another name) when it does not or cannot be asked.
bool CheckStationName(QSqlDatabase& Db, const QString& Station, QString* SqlState,
                      QString* Error);
