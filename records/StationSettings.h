#pragma once
// The station's own settings, from an INI file:
//
//   [Station]
//   Name=Line 2 station A
//   ; a relative path is taken from the INI file's folder
//   RecordsPath=/var/lib/brenlo/runs.sqlite
//   SerialPrompt=false
//   ; 0 or absent: the detail log keeps its own bound
//   DetailLogLineBound=200000
//
//   [Central]
//   ; the central PostgreSQL database the station forwards its runs to; no password here:
//   ; libpq reads it from ~/.pgpass (or PGPASSFILE) or the service file
//   Database=postgresql://station_a@records.example:5432/brenlo?sslmode=verify-full
#include <QString>

struct TStationSettings {
    QString StationName;       // default: the computer's host name
    QString RecordsPath;       // default: DefaultRecordsPath()
    bool SerialPrompt = false; // ask for the board's serial before each run
    int DetailLogLineBound = 0;  // 0: keep the detail log's own bound
    QString CentralUri;          // [Central] Database; empty: no central database
};

// ~/.config/brenlo-fast-test/station.ini (the user's config folder).
QString DefaultStationConfigPath();
// ~/.local/share/brenlo-fast-test/runs.sqlite (the user's data folder); both programs share it.
QString DefaultRecordsPath();

// Reads the settings from File, or from DefaultStationConfigPath() when File is empty. A
// missing file gives the defaults. False with a one-line reason, naming the file and the
// key, when the file cannot be read or a value is not valid.
bool LoadStationSettings(const QString& File, TStationSettings* Settings, QString* Error);
