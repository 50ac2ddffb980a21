/*
 * Builds run records with fixed contents and gives a test its temporary folder. PassingRun makes
 * one complete record; Setups copies it and turns the copies into failed, aborted and mismatching
 * runs, so whatever a set-up leaves alone still comes from the passing run. Measured is applied
 * last, because it works out the measurements from the figures the sections hold at that moment.
 * Setups reaches sections by position and so depends on the order in which PassingRun lists them.
 */
#pragma once
// Run records as the engine would hand them over for a few bench set-ups, and a temporary
// folder to keep a records database in.
#include "records/RunRecord.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace records_test {

// The zone is given as UTC, so the machine's own zone cannot shift the value: Utc(1, 9, 15, 2,
// 250) is 09:15:02.250 on 1 May 2024.
inline QDateTime Utc(int Day, int Hour, int Minute, int Second = 0, int Ms = 0)
{
    return QDateTime(QDate(2024, 5, Day), QTime(Hour, Minute, Second, Ms), QTimeZone::utc());
}

inline TSectionRecord Section(std::string Name, TSectionVerdict Verdict)
{
    TSectionRecord s;
    s.Name = std::move(Name);
    s.Verdict = Verdict;
    return s;
}

// The measurements the recorder builds from each section's figures.
inline TRunRecord Measured(TRunRecord Record)
{
    // By reference, so that the measurements land in Record and not in a copy of the section.
    for (auto& section : Record.Sections)
        section.Measurements = SectionMeasurements(section);
    return Record;
}

// A run of all listed steps with tests 2 and 0, every check ticked, that passed.
inline TRunRecord PassingRun()
{
    TRunRecord r;
    r.Station = "Line 2, station A";
    r.Serial = "SN-0001";
    r.ToolVersion = "1.0.0";
    r.StartUtc = Utc(1, 9, 15, 2, 250);
    r.EndUtc = Utc(1, 9, 15, 4, 10);
    r.Reference = {0, 0x800F};
    r.UnderTest = {1, 0x800C};
    r.ClockHz = 40 * 1048576;
    r.CheckDioConfig = r.CheckSlowDio = r.CheckFifoSize = true;
    r.RunOrder = {2, 0};
    r.Verdict = rvPass;
    // Setups counts on these positions: 3 is the fast DIO section, 4 is test 2, 5 is test 0, and
    // the FIFO sizes come last.
    r.Sections = {Section(SectionBasicConfig, svPass), Section(SectionWriteAbcReadD, svPass),
                  Section(SectionWriteDReadAbc, svPass), Section(SectionFastDio, svPass),
                  Section(FastTestSectionName(2), svPass),
                  Section(FastTestSectionName(0), svPass), Section(SectionFifoSizes, svPass)};
    r.Sections.back().FifoMeasured = 131072;
    r.Sections.back().FifoExpected = 131072;
    r.ResultLog = {"Overall: PASS", "", "Basic Config: PASS", "", "Slow DIO",
                   "Write ABC, Read D: PASS", "Write D, Read ABC: PASS", "", "Fast DIO: PASS",
                   "PASS", "Test 2 => Reference board (40MHz clock source) writing to test board.",
                   "Checking FIFO sizes...", "FIFO sizes match.", "", ""};
    // Detail lines keep tabs, a lone CR or LF inside a line, and text beyond ASCII.
    r.DetailLines = {"Running Test 2.", "", "-------- Test 2 --------", "\tMismatch @ 5: 0200",
                     "odd\rline\nwith breaks", "Bytes assumed held: 3,5kB \xC2\xB5s"};
    r.Operator = "A. Operator";
    r.PlanLocked = true;
    r.PlanName = "Production v3";
    r.PlanDigest = "sha256:0123456789abcdef";
    r.ReferenceBoard = "REF-0042";
    r.ReferenceBoardRuns = 17;
    r.Host = "station-a";
    r.TimeZone = "Europe/Berlin";
    r.UtcOffsetSeconds = 7200;
    // Test 2 alone gets times of its own, 120 ms that lie within the run's 09:15:02.250 to
    // 09:15:04.010.
    r.Sections[4].StartUtc = Utc(1, 9, 15, 3, 0);
    r.Sections[4].EndUtc = Utc(1, 9, 15, 3, 120);
    r.Sections[4].ClockHz = 40 * 1048576;
    return Measured(r);
}

struct TSetup {
    const char* Name;
    TRunRecord Record;
};

// The bench set-ups whose records the store must keep exactly.
inline std::vector<TSetup> Setups()
{
    std::vector<TSetup> setups;
    setups.push_back({"pass", PassingRun()});

    TRunRecord corrupted = PassingRun();
    corrupted.Serial = "SN-0002";
    corrupted.Verdict = rvFail;
    corrupted.CheckFifoSize = false;
    // Drops the FIFO section to go with the unticked check; positions 0 to 5 stay as they were.
    corrupted.Sections.pop_back();
    corrupted.Sections[3].Verdict = svFail;
    corrupted.Sections[4].Verdict = svFail;
    corrupted.Sections[4].Mismatches = 1;
    // 0x0055 and 0x0255 below differ in just this bit, 0x0200.
    corrupted.Sections[4].StuckHigh = 0x0200;
    corrupted.Sections[4].FirstMismatch = TFirstMismatch{5, 0x0055, 0x0255};
    setups.push_back({"corrupted word", Measured(corrupted)});

    TRunRecord lockUp = PassingRun();
    lockUp.Serial.reset();
    lockUp.Verdict = rvAborted;
    lockUp.Reason = "lock-up in Test 0";
    lockUp.SingleTest = 0;
    lockUp.RunOrder.clear();
    // A new, shorter list: from here on position 1 is test 0, not the ABC section.
    lockUp.Sections = {Section(SectionFastDio, svFail), Section(FastTestSectionName(0), svFail)};
    lockUp.Sections[1].LockUp = true;
    lockUp.Sections[1].NoticeGiven = true;
    lockUp.Sections[1].BytesShort = 2048;
    lockUp.Operator.reset();
    lockUp.Reference.ProductId.reset();  // nothing read it
    setups.push_back({"lock-up", Measured(lockUp)});

    TRunRecord unplugged = PassingRun();
    unplugged.Serial = "SN-0003";
    unplugged.Verdict = rvAborted;
    unplugged.Reason = "Board under test disconnected.";
    unplugged.UnderTest = {1, 0x800C};
    unplugged.Sections = {Section(SectionBasicConfig, svPass),
                          Section(SectionWriteAbcReadD, svFail)};
    unplugged.Sections[1].Mismatches = 3;
    // Values above 0x7FFFFFFF show whether a store keeps all 32 bits unsigned; read back as signed
    // 32-bit numbers they would turn negative.
    unplugged.Sections[1].StuckHigh = 0xFF000000u;
    unplugged.Sections[1].StuckLow = 0x00000001;
    unplugged.Sections[1].ComplexBits = 0x80000000u;
    unplugged.Sections[1].FirstMismatch = TFirstMismatch{0, 0x00000000, 0xFF000001u};
    setups.push_back({"disconnection", Measured(unplugged)});

    TRunRecord fifo = PassingRun();
    fifo.Serial = "SN-0004";
    fifo.UnderTest = {1, 0x800D};
    fifo.Sections.back().Verdict = svFail;
    // 512 below the expected 8192, whereas the passing run has two equal figures.
    fifo.Sections.back().FifoMeasured = 7680;
    fifo.Sections.back().FifoExpected = 8192;
    setups.push_back({"FIFO mismatch", Measured(fifo)});
    return setups;
}

// Each test gets an empty folder of its own, removed afterwards.
class TRecordsFolder : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(Folder.isValid()); }
    QString FilePath(const QString& Name) const { return Folder.filePath(Name); }
    QString DatabasePath() const { return FilePath(QStringLiteral("runs.sqlite")); }

    QTemporaryDir Folder;
};

}  // namespace records_test
