#pragma once
// The station's commands on the central database: create or upgrade its schema, forward the
// waiting runs now, read its history and export, and forward at the end of a headless run.
#include "app/CommandLine.h"
#include "app/StationOptions.h"
#include "central/CentralDatabase.h"

#include <QString>

#include <iosfwd>
#include <optional>
#include <string>

// The central URI in force: --central, else the settings' [Central] Database; nothing when
// neither names one.
std::optional<QString> CentralUriOf(const TStationRequest& Request, const QString& SettingsUri);

// --central-migrate, --central-grant and --forward, which both programs answer alike, each in a
// QCoreApplication of its own: the exit status, or nothing when the request is neither. Central
// is the URI in force (CentralUriOf); RecordsPath the records file to forward from.
std::optional<int> RunCentralRequest(const TStationRequest& Request,
                                     const TStationSettings& Settings,
                                     const std::optional<QString>& Central,
                                     const QString& RecordsPath, const TCommandLine& CommandLine,
                                     int& Argc, char** Argv, const std::string& Program,
                                     std::ostream& Out, std::ostream& Err);

// AllowUnverified below is the settings' [Central] AllowUnverified (see ParseCentralUri).

// --central URI --central-migrate. Returns the exit status: ExitOk, ExitUsage for a bad URI,
// ExitCentralUnreachable when the schema could not be made.
int RunCentralMigrate(const QString& Uri, bool AllowUnverified, const std::string& Program,
                      std::ostream& Out, std::ostream& Err);

// --central URI --central-partitions: makes the coming months' partitions (the owner role,
// monthly), "Central partitions ready through 2027-04 on TARGET (1 month made).". The same
// statuses as --central-migrate.
int RunCentralPartitions(const QString& Uri, bool AllowUnverified, const std::string& Program,
                         std::ostream& Out, std::ostream& Err);

// --forward on the records file at Path: sends every waiting run, prints how many were sent
// and how many wait ("N runs sent, M waiting."; ", K set aside" before the stop when the file
// holds runs set aside), and one line for each run set aside now. Runs set aside do not wait:
// ExitOk when none wait, ExitCentralUnreachable when some do, ExitUsage for a bad URI or a
// missing records file. RetrySetAside: the runs set aside wait again first. Station is the
// settings' name, which the server checks against the login's grant.
int RunForward(const QString& Uri, bool AllowUnverified, const QString& Path,
               const QString& Station, const std::string& Program, std::ostream& Out,
               std::ostream& Err, bool RetrySetAside = false);

// --central URI --central-grant LOGIN "STATION NAME": the owner grants the station login its
// station name. Prints one line; ExitOk, ExitUsage for a bad URI or no such login,
// ExitCentralUnreachable when the database cannot be used (or refuses the grant).
int RunCentralGrant(const QString& Uri, bool AllowUnverified, const QString& Login,
                    const QString& Station, const std::string& Program, std::ostream& Out,
                    std::ostream& Err);

// --history / --export / --report: from the central database with --central, otherwise from the station's
// file at Path (see RunRecordsCommands), followed for --history by the runs waiting to be
// forwarded when SettingsUri names a central database, and by the runs set aside when there
// are any.
int RunHistoryCommands(const TStationRequest& Request, const QString& Path,
                       const TStationSettings& Settings, const std::string& Program,
                       std::ostream& Out, std::ostream& Err);

// --history, --export and --report with --central: read the central database, every station.
// Needs a QGuiApplication for --report.
int RunCentralRecordsCommands(const TStationRequest& Request, const QString& Uri,
                              bool AllowUnverified, const std::string& Program, std::ostream& Out,
                              std::ostream& Err);

// After a headless run: forwards what waits in Path within a few seconds, and says on Err in
// one line when runs stay waiting. Never changes the run's exit status.
void ForwardAfterRun(const QString& Uri, bool AllowUnverified, const QString& Path,
                     const QString& Station,
                     std::ostream& Err);

// "N runs waiting to be forwarded to the central database.", or nothing when it cannot be read.
std::optional<QString> WaitingLine(const QString& Path);
