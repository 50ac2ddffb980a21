#pragma once
// The central database's schema, in the schema "brenlo": the runs of every station, their
// sections and measurements as rows, and the schema's version. Only --central-migrate, run by
// an engineer with the owner role, creates or upgrades it; a station reads the version and
// writes through brenlo.store_run alone.
#include <QSqlDatabase>
#include <QString>

// The central schema this tool writes; brenlo.schema_version holds a database's.
//   1: runs (uuid uid, timestamptz times, booleans, station, compact logs), sections,
//      measurements, and the indexes for yield per station and day and a serial's history.
//   2: the run's plan (locked, name, digest) and its reference board with its run count.
//   3: a comment on every table, view and column; sections.kind (generated from the name);
//      the views boards, yield_by_station_day, first_pass_yield, failures_by_section and
//      failed_sections for BI tools.
//   4: station logins granted a station name; stations write only through brenlo.store_run.
inline constexpr int CentralSchemaVersion = 4;

// The oldest central schema a station forwards to: the first with brenlo.store_run.
inline constexpr int CentralSchemaForForwarding = 4;

// Creates or upgrades the schema to CentralSchemaVersion in one transaction under an advisory
// lock, so that two engineers migrating at once do the work once; a database that is up to
// date is left as it is. Refuses a newer schema. Version gets the schema it ends at.
bool MigrateCentralDatabase(QSqlDatabase& Db, int* Version, QString* Error);

// The database's central schema version: 0 when it has none yet, -1 with Error when it cannot
// be read.
int CentralSchemaOf(QSqlDatabase& Db, QString* Error);
