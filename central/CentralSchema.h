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
//   5: runs, sections and measurements partitioned by month of the run's start (sections and
//      measurements carry it as run_start); brenlo.make_partitions and brenlo.detach_month.
//   6: the indexes of the history's and report's figures: runs_for_yield (the start and the
//      columns the yield tables group and count) and sections_failed (the failed sections).
inline constexpr int CentralSchemaVersion = 6;

// The oldest central schema a station forwards to: the first with brenlo.store_run.
inline constexpr int CentralSchemaForForwarding = 4;

// The first central schema with month partitions.
inline constexpr int CentralPartitionedSchema = 5;

// Creates or upgrades the schema to CentralSchemaVersion in one transaction under an advisory
// lock, so that two engineers migrating at once do the work once; a database that is up to
// date is left as it is. Refuses a newer schema. Version gets the schema it ends at. UpTo stops
// at an older schema, as a database made by an earlier release has it (the migration tests).
bool MigrateCentralDatabase(QSqlDatabase& Db, int* Version, QString* Error,
                            int UpTo = CentralSchemaVersion);

// The database's central schema version: 0 when it has none yet, -1 with Error when it cannot
// be read.
int CentralSchemaOf(QSqlDatabase& Db, QString* Error);

// The months --central-partitions (and the migration to schema 5) makes ahead of the current
// one, so that a monthly job that is missed once still leaves the next month its partition.
inline constexpr int CentralMonthsAhead = 3;

// Makes the month partitions from the current month (UTC) to CentralMonthsAhead ahead that are
// missing, moving runs of those months out of the default partitions (the owner role, schema 5
// or later). Made gets how many months were made, Through the last month ("2027-04"). False
// with Error.
bool MakeCentralPartitions(QSqlDatabase& Db, int* Made, QString* Through, QString* Error);
