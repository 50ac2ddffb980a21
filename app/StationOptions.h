#pragma once
// The station's options, shared by both programs: run records, station settings, history and
// export, and the headless run. Each program adds them to its command line in its main file.
#include "app/CommandLine.h"
#include "records/HistoryFilter.h"
#include "records/StationSettings.h"

#include <QCommandLineOption>
#include <QString>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// What a headless run is to do, as the window's controls would hold it.
struct TRunOncePlan {
    bool DioConfig = false;
    bool SlowDio = false;
    bool FifoSize = false;
    std::vector<std::string> RunList;    // "Test 2", "Test 0": --tests
    std::optional<int32_t> SingleTest;   // --single
    uint32_t Rate = 1;                   // --clock, 1..40
    std::optional<std::string> Serial;   // --serial
    // The plan options given on the command line ("--tests", "--clock", ...), in their
    // order; the station's [Plan] supplies what they leave out.
    std::vector<std::string> Given;
    bool Locked = false;                 // the station's [Plan] is locked: only it runs
};

// --central-grant LOGIN "STATION NAME".
struct TCentralGrantRequest {
    QString Login;
    QString Station;
};

struct TStationRequest {
    std::optional<QString> RecordsPath;  // --records
    bool NoRecords = false;              // --no-records
    QString ConfigFile;                  // --config; empty for the default
    bool History = false;
    THistoryFilter Filter;               // --since, --until, --serial, --station, --limit
    std::optional<QString> ExportFormat; // "json", "csv", "csv-sections" or "junit"
    QString ExportFile;                  // "-": standard output
    std::optional<QString> ReportFile;   // --report: the HTML report
    std::optional<std::string> Operator; // --operator
    bool RunOnce = false;
    TRunOncePlan Plan;
    std::optional<QString> CentralUri;   // --central: forward to, or read from, this database
    bool CentralMigrate = false;         // --central-migrate
    bool CentralPartitions = false;      // --central-partitions
    std::optional<TCentralGrantRequest> CentralGrant;  // --central-grant
    bool Forward = false;                // --forward
    bool RetrySetAside = false;          // --retry-set-aside, with --forward
};

struct TStationSettings;
// The operator of this session: --operator, else the settings' Operator; empty when neither.
std::optional<std::string> SessionOperator(const TStationRequest& Request,
                                           const TStationSettings& Settings);

class TStationOptions {
public:
    // WithNoRecords: the program records by default and takes --no-records.
    explicit TStationOptions(bool WithNoRecords);

    void AddTo(TCommandLine& CommandLine) const;
    // Reads and checks the values after a successful parse; false with one line in Error.
    bool Read(const TCommandLine& CommandLine, TStationRequest* Request, std::string* Error) const;
    // Loads the station settings for Request (its --config, or the configuration folders) and
    // checks --serial against their rules. Returns the exit status when the program is to
    // stop, after one line on Err; the settings' warnings are left to the caller.
    std::optional<int> LoadSettings(const TCommandLine& CommandLine, TStationRequest* Request,
                                    TStationSettings* Settings, std::ostream& Err) const;

    const QCommandLineOption Records;
    const QCommandLineOption NoRecords;
    const QCommandLineOption Config;
    const QCommandLineOption History;
    const QCommandLineOption Since;
    const QCommandLineOption Until;
    const QCommandLineOption Serial;
    const QCommandLineOption Station;
    const QCommandLineOption Limit;
    const QCommandLineOption Export;
    const QCommandLineOption Report;
    const QCommandLineOption Operator;
    const QCommandLineOption RunOnce;
    const QCommandLineOption Tests;
    const QCommandLineOption Single;
    const QCommandLineOption Clock;
    const QCommandLineOption DioConfig;
    const QCommandLineOption SlowDio;
    const QCommandLineOption FifoSize;
    const QCommandLineOption Central;
    const QCommandLineOption CentralMigrate;
    const QCommandLineOption CentralPartitions;
    const QCommandLineOption CentralGrant;
    const QCommandLineOption Forward;
    const QCommandLineOption RetrySetAside;

private:
    bool ReadCentral(const TCommandLine& CommandLine, TStationRequest* Request,
                     std::string* Error) const;

    bool WithNoRecords;
};

// Writes each of the settings' warnings as one line "PROGRAM: LINE" to Err (the programs that
// have no window to show them in).
void WriteSettingsWarnings(const TStationSettings& Settings, const std::string& Program,
                           std::ostream& Err);
