#pragma once
// The station's options, shared by both programs: run records, station settings, history and
// export, and the headless run. Each program adds them to its command line in its main file.
#include "app/CommandLine.h"
#include "records/HistoryFilter.h"

#include <QCommandLineOption>
#include <QString>

#include <cstdint>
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
};

struct TStationRequest {
    std::optional<QString> RecordsPath;  // --records
    bool NoRecords = false;              // --no-records
    QString ConfigFile;                  // --config; empty for the default
    bool History = false;
    THistoryFilter Filter;               // --since, --serial, --limit
    std::optional<QString> ExportFormat; // "json" or "csv"
    QString ExportFile;
    bool RunOnce = false;
    TRunOncePlan Plan;
    std::optional<QString> CentralUri;   // --central: forward to, or read from, this database
    bool CentralMigrate = false;         // --central-migrate
    bool Forward = false;                // --forward
};

class TStationOptions {
public:
    // WithNoRecords: the program records by default and takes --no-records.
    explicit TStationOptions(bool WithNoRecords);

    void AddTo(TCommandLine& CommandLine) const;
    // Reads and checks the values after a successful parse; false with one line in Error.
    bool Read(const TCommandLine& CommandLine, TStationRequest* Request, std::string* Error) const;

    const QCommandLineOption Records;
    const QCommandLineOption NoRecords;
    const QCommandLineOption Config;
    const QCommandLineOption History;
    const QCommandLineOption Since;
    const QCommandLineOption Serial;
    const QCommandLineOption Limit;
    const QCommandLineOption Export;
    const QCommandLineOption RunOnce;
    const QCommandLineOption Tests;
    const QCommandLineOption Single;
    const QCommandLineOption Clock;
    const QCommandLineOption DioConfig;
    const QCommandLineOption SlowDio;
    const QCommandLineOption FifoSize;
    const QCommandLineOption Central;
    const QCommandLineOption CentralMigrate;
    const QCommandLineOption Forward;

private:
    bool ReadCentral(const TStationRequest& Request, std::string* Error) const;

    bool WithNoRecords;
};
