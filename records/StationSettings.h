#pragma once
// The station's own settings, from station.ini:
//
//   [Station]
//   Name=Line 2 station A
//   ; a relative path is taken from the INI file's folder
//   RecordsPath=/var/lib/brenlo/runs.sqlite
//   SerialPrompt=false
//   ; who tests at this station; --operator NAME overrides it
//   Operator=J. Smith
//   ; with SerialPrompt: ask for the operator's name at the first run, and again once this
//   ; many hours have passed since the last answer (once per shift); 0 or absent: never
//   OperatorPromptHours=8
//   ; the longest serial taken, and a regular expression every serial must match
//   SerialMaxLength=64
//   SerialPattern=
//   ; how a serial looks, in the prompt's refusal ("the serial must look like SN-12345")
//   SerialHint=SN-12345
//   ; 0 or absent: the detail log keeps its own bound
//   DetailLogLineBound=200000
//   ; the reference board (fixture) of this station, as its asset tag; its records say so
//   ReferenceBoard=REF-0042
//   ; warn once when that reference board has made more than this many runs here; 0: never
//   ReferenceBoardRuns=5000
//
//   [Operator]
//   ; what the operator does with the board after each verdict, shown under it
//   OnPass=Put the board in the PASS tray.
//   OnFail=Put the board in the FAIL tray and call the test engineer.
//   OnAborted=Check the boards and the cable, then test this board again.
//
//   [Central]
//   ; the central PostgreSQL database the station forwards its runs to; no password here:
//   ; libpq reads it from ~/.pgpass (or PGPASSFILE) or the service file
//   Database=postgresql://station_a@records.example:5432/brenlo?sslmode=verify-full
//   ; true: a network connection may do without a verified certificate (sslmode=require or
//   ; less); only for a trial on a closed network
//   AllowUnverified=false
//
//   [Plan]
//   ; the plan's name for the records (with a digest of the settings below)
//   Name=Production v3
//   ; the plan the window starts with: the execute order, the ticks and the clock
//   RunOrder=2,0
//   CheckDioConfig=true
//   CheckSlowDio=false
//   CheckFifoSize=false
//   Clock=40
//   ; true: the operator sees the plan but cannot change it
//   Locked=true
//
// Without --config the file is looked up in the system's configuration folders
// ($XDG_CONFIG_DIRS, /etc/xdg) and then the user's ($XDG_CONFIG_HOME, ~/.config), under
// brenlo-fast-test/station.ini; a key in the user's file wins over the same key in the
// system's. Every key a file may hold is one row of the key table in StationSettings.cpp.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The plan of [Plan]: what the window's plan controls hold at start.
struct TStationPlan {
    std::vector<int32_t> RunOrder;  // test numbers, in the execute order
    bool CheckDioConfig = false;
    bool CheckSlowDio = false;
    bool CheckFifoSize = false;
    uint32_t Clock = 1;  // 1..40
    bool Locked = false;  // the plan's controls show it, disabled
    QString Name;         // [Plan] Name=; empty: none given
};

inline constexpr int DefaultSerialMaxLength = 64;
inline constexpr const char* DefaultOnPass = "Put the board in the PASS tray.";
inline constexpr const char* DefaultOnFail =
    "Put the board in the FAIL tray and call the test engineer.";
// A run cut short by a disconnection never judged its board.
inline constexpr const char* DefaultOnAborted =
    "Check the boards and the cable, then test this board again.";

struct TStationSettings {
    QString StationName;       // default: the computer's host name
    QString RecordsPath;       // default: DefaultRecordsPath()
    bool SerialPrompt = false; // ask for the board's serial before each run
    int SerialMaxLength = DefaultSerialMaxLength;
    QString SerialPattern;     // empty: any serial within the other rules
    QString SerialHint;        // an example serial for the refusal; empty: the pattern is named
    int DetailLogLineBound = 0;  // 0: keep the detail log's own bound
    QString Operator;          // empty: not known
    int OperatorPromptHours = 0;  // with SerialPrompt: ask for the operator every N hours
    QString ReferenceBoard;    // the fixture's name (asset tag); empty: not known
    int ReferenceBoardRuns = 0;  // warn once past this many runs of that board; 0: never
    // [Operator]: the next step shown after a PASS, a FAIL and an aborted run.
    QString OnPass = QString::fromLatin1(DefaultOnPass);
    QString OnFail = QString::fromLatin1(DefaultOnFail);
    QString OnAborted = QString::fromLatin1(DefaultOnAborted);
    std::optional<TStationPlan> Plan;  // set when the files have a [Plan] section
    QString CentralUri;          // [Central] Database; empty: no central database
    bool CentralAllowUnverified = false;  // [Central] AllowUnverified
    // One line for each thing in the files that was not taken (an unknown key, a key outside
    // its section, a bad value, a file that is not text), naming the file and the key. The
    // setting keeps its default.
    QStringList Warnings;
};

// ~/.config/brenlo-fast-test/station.ini (the user's config folder).
QString DefaultStationConfigPath();
// ~/.local/share/brenlo-fast-test/runs.sqlite (the user's data folder); both programs share it.
QString DefaultRecordsPath();
// The station.ini files that are read without --config, the system's before the user's.
QStringList StationConfigFiles();

// Reads the settings from File, or from StationConfigFiles() when File is empty; no file gives
// the defaults. Whatever in a file cannot be taken is a line in Settings->Warnings. False with
// a one-line reason when the file the user named does not exist or cannot be read, and when a
// file holds [Central] Password= (the password itself is never repeated).
bool LoadStationSettings(const QString& File, TStationSettings* Settings, QString* Error);

// The digest of a station plan's settings, "sha256:" and 16 hexadecimal digits: the same for
// the same order, ticks, clock and lock, whatever the file's layout or the plan's name, and
// different as soon as any of them changes.
std::string StationPlanDigest(const TStationPlan& Plan);
// The same digest of a plan as a run had it; a single-test run (Single set) has its own.
std::string PlanDigest(const std::vector<int32_t>& RunOrder, std::optional<int32_t> Single,
                       bool CheckDioConfig, bool CheckSlowDio, bool CheckFifoSize,
                       uint32_t Clock, bool Locked);

// The station's value formats, shared with the command line.
// A whole decimal number in Min..Max written with digits only: no sign, no blanks.
bool ParseWholeNumber(const QString& Text, int Min, int Max, int* Value);
// A run order such as "2,0": test numbers 0..3, each at most once; "" is the empty order.
// False with the reason in Reason.
bool ParseRunOrder(const QString& Text, std::vector<int32_t>* Order, std::string* Reason);
// Why Serial cannot be recorded under Settings' rules (empty, blanks at either end, a control character, longer
// than SerialMaxLength, not matching SerialPattern: "the serial must look like" SerialHint where
// the station gives one), in one line; nothing when it can.
std::optional<std::string> RefuseSerial(const QString& Serial, const TStationSettings& Settings);
