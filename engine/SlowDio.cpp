/*
 * Drives 32-bit patterns between the two boards, one driving ports A to C and the other port D,
 * and compares what each receives with what the other reads back of its own outputs.
 * RunSlowDirection handles one direction: it configures both boards, feeds each SlowPattern word
 * through RecordMismatch, then reports. The counts and masks gather in the run context, which is
 * reset for each direction.
 */
#include "engine/SlowDio.h"

#include "board/BoardOps.h"
#include "engine/RunDriver.h"
#include "engine/RunReport.h"
#include "logcore/HexText.h"
#include "logcore/Logs.h"

#include <QCoreApplication>

#include <chrono>
#include <string>

namespace {
constexpr uint32_t StepCount = 320;

// The window answers during the 2,560 device calls of the test: events are processed between
// two patterns once this long has passed since the last time. A look at the clock costs next
// to nothing per step, where processing events after every step would cost more than a
// simulated step itself; on real boards a step takes 0.4-4 ms, so the window never waits
// longer than this and one step.
constexpr std::chrono::milliseconds EventCadence{5};
constexpr uint32_t PortsAbc = 0x00FFFFFFu;
constexpr uint32_t PortD = 0xFF000000u;

// The direction's figures for the run's report, before the stuck-bit report clears them.
void ReportDirection(const TRunContext& Context, const char* Title, bool Failed)
{
    std::string name(Title);
    // The title doubles as the log line, so "Write ABC, Read D: " becomes the section name "Write
    // ABC, Read D".
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, ": ") == 0)
        name.resize(name.size() - 2);
    TSectionReport* section = ReportSection(Context.Station, name.c_str());
    if (!section)
        return;
    const uint32_t complex = Context.HighBits & Context.LowBits;
    section->Outcome = Failed ? soFail : soPass;
    section->Mismatches = Context.MismatchCount;
    section->StuckHigh = Context.HighBits & ~complex;
    section->StuckLow = Context.LowBits & ~complex;
    section->ComplexBits = complex;
    if (Context.HasFirstMismatch)
        section->FirstMismatch =
            TMismatchReport{Context.FirstStep, Context.FirstExpected, Context.FirstReceived};
}
}  // namespace

// Steps 0 to 255 put the same byte on all four ports (step 5 gives 0x05050505), 256 to 287 fill
// with ones from bit 0 (259 gives 0x00000007), and 288 to 319 empty from bit 0 (290 gives
// 0xFFFFFFFC). Step must stay below 320, as the last shift would otherwise reach 32 bits, which is
// undefined.
uint32_t SlowPattern(uint32_t Step)
{
    if (Step < 256)
        return Step * 0x01010101u;
    // Step 256 is singled out because its shift would be by 32 bits.
    if (Step < 288)
        return (Step == 256) ? 0u : (0xFFFFFFFFu >> (32 - (Step - 256)));
    return 0xFFFFFFFFu << (Step - 288);
}

void RecordMismatch(TRunContext& Context, uint32_t Received, uint32_t Driven)
{
    if (Received == Driven)
        return;
    Context.SectionFailed = true;
    if (!Context.HasFirstMismatch) {
        Context.HasFirstMismatch = true;
        Context.FirstStep = Context.Step;
        Context.FirstExpected = Driven;
        Context.FirstReceived = Received;
    }
    // Only the first two mismatches of a direction reach the log; later ones just add to the count
    // and masks.
    if (Context.MismatchCount == 0)
        AddResultLine("Mismatch: " + Hex8(Received) + " XOR " + Hex8(Driven) + " = " +
                      Hex8(Received ^ Driven));
    else if (Context.MismatchCount == 1)
        AddResultLine("More mismatches...");
    ++Context.MismatchCount;
    // Masks accumulate over the steps: received 0x6 for driven 0x3 adds 0x4 to the high bits and
    // 0x1 to the low bits.
    Context.HighBits |= Received & ~Driven;
    Context.LowBits |= Driven & ~Received;
}

void ReportStuckBits(TRunContext& Context)
{
    // A bit wrong both ways cannot be stuck at one level, so it leaves both masks: high 0x6 and
    // low 0x2 give high 0x4, low 0 and complex 0x2.
    const uint32_t complex = Context.HighBits & Context.LowBits;
    Context.HighBits &= ~complex;
    Context.LowBits &= ~complex;
    if (Context.HighBits != 0)
        AddResultLine("Bits that may be stuck high: " + Hex8(Context.HighBits));
    if (Context.LowBits != 0)
        AddResultLine("Bits that may be stuck low: " + Hex8(Context.LowBits));
    if (complex != 0)
        AddResultLine("Bits with more complex errors: " + Hex8(complex));
    Context.HighBits = 0;
    Context.LowBits = 0;
}

// Returns true only when a board was lost, which ends the sequence. Other failures return false
// with RunResult set to tsFail, so the other direction still runs and the fast section is skipped.
bool RunSlowDirection(TRunContext& Context, const char* Title, uint32_t AbcDriver,
                      uint32_t DDriver)
{
    TStation& station = Context.Station;
    TBoardState& boards = station.BoardState();
    const uint32_t ref = station.RefIndex();
    const uint32_t uut = station.UutIndex;
    ReportSectionStart(station);
    Context.SectionLine = AddResultLine(Title);
    Context.SectionFailed = false;

    // The board under test is configured first in both directions.
    const uint8_t uutMask = (uut == AbcDriver) ? 7 : 8;
    const uint8_t refMask = (ref == AbcDriver) ? 7 : 8;
    if (ConfigureDio(boards, uut, uutMask, AllOnes, 0))
        Context.SectionFailed = true;
    if (ConfigureDio(boards, ref, refMask, AllOnes, 0))
        Context.SectionFailed = true;
    if (Context.SectionFailed)
        Context.RunResult = tsFail;

    Context.MismatchCount = 0;
    Context.HighBits = 0;
    Context.LowBits = 0;
    Context.HasFirstMismatch = false;
    auto eventsDone = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < StepCount; ++i) {
        if (const auto now = std::chrono::steady_clock::now(); now - eventsDone >= EventCadence) {
            QCoreApplication::processEvents();
            // Read again after the events, so time spent in their handlers does not count towards
            // the next interval.
            eventsDone = std::chrono::steady_clock::now();
        }
        Context.Step = i;
        const uint32_t p = SlowPattern(i);
        // All four calls are made in every step, whatever fails.
        if (WriteDio(boards, AbcDriver, p))
            Context.SectionFailed = true;
        if (WriteDio(boards, DDriver, p))
            Context.SectionFailed = true;
        if (ReadDio(boards, AbcDriver, Context.AbcDriverWord))
            Context.SectionFailed = true;
        if (ReadDio(boards, DDriver, Context.DDriverWord))
            Context.SectionFailed = true;
        // Each port is taken from the board that listens on it, and below from the board that
        // drives it. The comparison is therefore with the driver's read-back rather than with p,
        // and a failed write counts through SectionFailed.
        const uint32_t received = (Context.DDriverWord & PortsAbc) | (Context.AbcDriverWord & PortD);
        const uint32_t driven = (Context.AbcDriverWord & PortsAbc) | (Context.DDriverWord & PortD);
        RecordMismatch(Context, received, driven);
        if (boards.RefDisconnected || boards.UutDisconnected) {
            ReportDisconnection(Context);
            MarkResultLine(Context.SectionLine, true);
            ReportDirection(Context, Title, true);
            return true;
        }
    }

    if (ConfigureDio(boards, ref, 4, AllOnes, 0xFF))
        Context.SectionFailed = true;
    if (ConfigureDio(boards, uut, 8, AllOnes, 0xFF))
        Context.SectionFailed = true;
    MarkResultLine(Context.SectionLine, Context.SectionFailed);
    if (Context.SectionFailed)
        Context.RunResult = tsFail;
    // Must precede ReportStuckBits, which zeroes the masks this copies.
    ReportDirection(Context, Title, Context.SectionFailed);
    ReportStuckBits(Context);
    return false;
}
