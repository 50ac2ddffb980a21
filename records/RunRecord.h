#pragma once
// The record of one test run, as the station keeps it: who tested what, when, with which plan,
// the verdict, one row per section with its figures, and the two logs of the run.
// Plain data: the run fills it, the record store writes it, history and export read it.
#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum TRunVerdict : uint8_t { rvPass = 0, rvFail = 1, rvAborted = 2 };
enum TSectionVerdict : uint8_t { svPass = 0, svFail = 1, svSkipped = 2 };

// "PASS", "FAIL", "ABORTED" / "PASS", "FAIL", "SKIPPED": the texts stored and shown.
const char* RunVerdictText(TRunVerdict Verdict);
const char* SectionVerdictText(TSectionVerdict Verdict);
// The reverse; false for any other text.
bool RunVerdictFromText(const std::string& Text, TRunVerdict* Verdict);
bool SectionVerdictFromText(const std::string& Text, TSectionVerdict* Verdict);

// Section names, in the order a run meets them. A fast test's section is "Test N".
inline constexpr const char* SectionBasicConfig = "Basic Config";
inline constexpr const char* SectionWriteAbcReadD = "Write ABC, Read D";
inline constexpr const char* SectionWriteDReadAbc = "Write D, Read ABC";
inline constexpr const char* SectionFastDio = "Fast DIO";
inline constexpr const char* SectionFifoSizes = "FIFO sizes";
std::string FastTestSectionName(int32_t TestNumber);

// One measured figure of a section, with its limits and what they made of it. The list is
// built from the section's figures (SectionMeasurements) when the run is recorded.
enum TMeasurementOutcome : uint8_t { moPass = 0, moFail = 1, moInfo = 2 };
// "PASS", "FAIL", "INFO"; and the reverse (false for any other text).
const char* MeasurementOutcomeText(TMeasurementOutcome Outcome);
bool MeasurementOutcomeFromText(const std::string& Text, TMeasurementOutcome* Outcome);

struct TMeasurement {
    std::string Name;  // "mismatchedWords", "stuckHighMask", "fifoSize", ...
    double Value = 0;
    std::string Unit;  // "words", "steps", "mask", "bytes", "flag", "kB"
    std::optional<double> Low;
    std::optional<double> High;
    TMeasurementOutcome Outcome = moInfo;  // INFO: no limits, for information only

    bool operator==(const TMeasurement&) const = default;
};

// The first word a section received wrong: in a fast test the word's position in the pattern,
// in a slow DIO direction the step.
struct TFirstMismatch {
    int64_t Position = 0;
    uint32_t Expected = 0;
    uint32_t Received = 0;

    bool operator==(const TFirstMismatch&) const = default;
};

// One section of a run with its figures. Figures that do not apply to a section stay at
// their defaults: 0, false, or no value.
struct TSectionRecord {
    std::string Name;
    TSectionVerdict Verdict = svPass;
    int32_t Mismatches = 0;      // slow DIO: mismatching steps; fast test: mismatching words
    uint32_t StuckHigh = 0;      // bits that may be stuck high (the log's mask)
    uint32_t StuckLow = 0;       // bits that may be stuck low
    uint32_t ComplexBits = 0;    // bits that went wrong both ways
    int64_t BytesShort = 0;      // fast test: bytes requested but not moved
    std::optional<int32_t> FifoMeasured;  // FIFO sizes: bytes measured for the board under test
    std::optional<int32_t> FifoExpected;  // FIFO sizes: bytes its product ID implies
    bool NoticeGiven = false;    // fast test: the 4-second notice was logged
    bool LockUp = false;         // fast test: a worker locked up
    QDateTime StartUtc;          // invalid in records older than the measurements
    QDateTime EndUtc;
    std::optional<int64_t> ClockHz;        // fast test: the stream clock it ran at
    std::vector<TMeasurement> Measurements;
    std::optional<TFirstMismatch> FirstMismatch;

    bool operator==(const TSectionRecord&) const = default;
};

// A board as detection found it; Index -1 when it was not found, ProductId empty when nothing
// read it.
struct TBoardRecord {
    int32_t Index = -1;
    std::optional<uint32_t> ProductId;

    bool operator==(const TBoardRecord&) const = default;
};

struct TRunRecord {
    int64_t Id = 0;        // the store's row number; 0 until the record has been stored
    std::string Uid;       // unique across stations; the store assigns one when empty
    std::string Station;
    std::optional<std::string> Operator;  // who ran the test, when the station knows
    std::string Host;      // the station computer's host name
    std::string TimeZone;  // the station's time zone (IANA id), for reading the UTC times
    int32_t UtcOffsetSeconds = 0;  // that zone's offset from UTC at the start
    std::optional<std::string> Serial;  // the board under test's serial, when known
    std::string ToolVersion;
    QDateTime StartUtc;
    QDateTime EndUtc;
    TBoardRecord Reference;
    TBoardRecord UnderTest;
    int64_t ClockHz = 0;   // the fast tests' clock: track bar position times 1,048,576
    // The plan: the three optional checks, and either one test or the run order.
    bool CheckDioConfig = false;
    bool CheckSlowDio = false;
    bool CheckFifoSize = false;
    std::optional<int32_t> SingleTest;  // set for a single-test run
    std::vector<int32_t> RunOrder;      // the listed tests, top to bottom, as planned at the click
    bool PlanLocked = false;            // the station's settings locked the plan
    // Which plan tested the board: the digest of the plan as the run had it (PlanDigest in
    // StationSettings.h: order or single test, ticks, clock, lock), and the station plan's
    // name ([Plan] Name=) when the settings give one, with " (changed)" when the run's plan
    // was not the station's.
    std::optional<std::string> PlanName;
    std::optional<std::string> PlanDigest;
    // The fixture: the reference board as the station's settings name it ([Station]
    // ReferenceBoard=, an asset tag), and the runs it has made on this station, this one
    // included.
    std::optional<std::string> ReferenceBoard;
    std::optional<int64_t> ReferenceBoardRuns;
    TRunVerdict Verdict = rvFail;
    std::string Reason;    // why the run was aborted or failed, when known; may be empty
    std::vector<TSectionRecord> Sections;
    std::vector<std::string> ResultLog;    // every line of the result log at the verdict
    std::vector<std::string> DetailLines;  // the detail log lines this run added

    bool operator==(const TRunRecord&) const = default;
};

// The measurements of Section built from its figures, with the limits this tool applies:
// mismatching words or steps, stuck and complex bit masks, bytes short, the lock-up flag (all
// at most 0), the notice flag (information) and the FIFO size against the expected one (kB).
std::vector<TMeasurement> SectionMeasurements(const TSectionRecord& Section);

// "0x800C": product IDs, masks and words as every output shows them; at least Digits digits.
std::string HexText(uint32_t Value, int Digits = 4);
// The product ID as shown, "" when nothing read it.
std::string ProductIdText(const TBoardRecord& Board);
// A measurement's value as shown: masks in hex (MaskDigits digits at least: the section's
// SectionWordDigits), flags as true/false, others as the number.
std::string MeasurementValueText(const TMeasurement& Measurement, int MaskDigits = 4);
// What failed in a section, in one line: "mismatchedWords 1 > 0; stuckHighMask 0x0200 > 0;
// first mismatch @ 5: expected 0x0055, received 0x0255". Empty for a section that did not fail.
std::string SectionFailureText(const TSectionRecord& Section);
// Hex width of a section's words: 8 for the slow DIO's 32 lines, 4 for the stream's 16.
int SectionWordDigits(const TSectionRecord& Section);

// The names of the sections that failed, in run order.
std::vector<std::string> FailedSectionNames(const TRunRecord& Record);
