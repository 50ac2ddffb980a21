/*
 * Turns the words of a fault line into a TBenchFault, or into a message saying why they are not
 * one. ParseBenchFault looks up the first word in a table, which also supplies the argument form
 * quoted in errors, then a switch reads the remaining words by kind. The helpers return false with
 * Error set, so a chain of them stops at the first problem. No state is kept between calls, and
 * the FIFO size check can also be called on its own.
 */
#include "sim/SimBenchFaults.h"

#include "sim/BenchNumbers.h"
#include "sim/Quoted.h"

#include <iterator>
#include <utility>

namespace {
// The catalogue: each kind with the word that names it and how its arguments read, so that an
// error can show the expected form.
struct TFaultKindInfo {
    TFaultKind Kind;
    const char* Name;
    // An empty string, not null, marks a kind without arguments, because wrongCount reads its
    // first character.
    const char* Arguments;
};

// Lookup goes by name and takes Kind from the entry, so the order here need not follow the enum;
// it is the order in which the unknown-kind error lists the names.
constexpr TFaultKindInfo FaultKinds[] = {
    {fkStatus, "status", "OP CODE [times N] [after K]"},
    {fkUnplugAfter, "unplug-after", "OP K"},
    {fkStuckHigh, "stuck-high", "MASK"},
    {fkStuckLow, "stuck-low", "MASK"},
    {fkOpen, "open", "MASK"},
    {fkStreamXor, "stream-xor", "POS MASK"},
    {fkStreamStuckHigh, "stream-stuck-high", "MASK"},
    {fkStreamStuckLow, "stream-stuck-low", "MASK"},
    {fkHang, "hang", ""},
    {fkShortTransfer, "short-transfer", "BYTES"},
    {fkOverReport, "over-report", "BYTES"},
    {fkSlow, "slow", "SECONDS"},
    {fkFifo, "fifo", "BYTES"},
    {fkLate, "late", "SECONDS"},
};

// The order must match TBenchOp, since ParseOp casts the index: DIO_ReadAll is at index 7, which
// is opReadAll.
constexpr const char* OpNames[] = {
    "GetDevices",      "QueryDeviceInfo", "GetDeviceByEEPROMData", "VORNEX_CloseDevice",
    "VORNEX_ClearFIFO", "DIO_ConfigureEx", "DIO_WriteAll",          "DIO_ReadAll",
    "DIO_StreamOpen",  "DIO_StreamClose", "DIO_StreamFrame",       "DIO_StreamSetClocks",
};

bool ParseOp(const std::string& Word, TBenchOp& Op, std::string& Error)
{
    for (size_t i = 0; i < std::size(OpNames); ++i) {
        if (Word == OpNames[i]) {
            Op = static_cast<TBenchOp>(i);
            return true;
        }
    }
    // This list is written out by hand, so a change to OpNames has to be repeated here.
    Error = "unknown operation " + Quoted(Word) + " (one of GetDevices, QueryDeviceInfo, "
            "GetDeviceByEEPROMData, VORNEX_CloseDevice, VORNEX_ClearFIFO, DIO_ConfigureEx, "
            "DIO_WriteAll, DIO_ReadAll, DIO_StreamOpen, DIO_StreamClose, DIO_StreamFrame, "
            "DIO_StreamSetClocks)";
    return false;
}

bool ParseNumberArg(const std::string& Word, uint64_t Max, const char* What, uint64_t& Value,
                    std::string& Error)
{
    switch (ReadWholeNumber(Word, Max, Value)) {
    case TNumberRead::Ok:
        return true;
    case TNumberRead::TooLarge:
        Error = Quoted(Word) + " is too large for " + What;
        return false;
    case TNumberRead::NotANumber:
        break;
    }
    Error = Quoted(Word) + " is not a number (" + What + ")";
    return false;
}

// A decimal number of seconds.
bool ParseSeconds(const std::string& Word, double& Seconds, std::string& Error)
{
    double seconds = 0;
    const TNumberRead read = ReadDecimalNumber(Word, seconds);
    if (read == TNumberRead::NotANumber) {
        Error = Quoted(Word) + " is not a decimal number of seconds";
        return false;
    }
    // Exactly 1000000 seconds still passes. DIO_StreamFrame multiplies the value by the counter
    // frequency and casts to int64_t; at 1 GHz the limit gives 1e15 ticks, which fits easily.
    if (read == TNumberRead::TooLarge || seconds > 1e6) {
        Error = Quoted(Word) + " is too many seconds";
        return false;
    }
    Seconds = seconds;
    return true;
}
}  // namespace

bool ValidBenchFifoBytes(uint64_t Bytes, std::string& Error)
{
    // Zero passes both checks, and a size that is both odd and too large is reported as odd.
    if (Bytes % 2 != 0) {
        Error = "a FIFO holds 16-bit words: " + std::to_string(Bytes) + " bytes is odd";
        return false;
    }
    // The limit itself is allowed: 16777216 bytes pass, 16777218 do not.
    if (Bytes > MaxBenchFifoBytes) {
        Error = "a FIFO of " + std::to_string(Bytes) + " bytes is larger than the bench allows (" +
                std::to_string(MaxBenchFifoBytes) + ")";
        return false;
    }
    return true;
}

bool ParseBenchFault(const std::vector<std::string>& Words, TBenchFault& Fault, std::string& Error)
{
    if (Words.empty()) {
        Error = "a fault needs a kind";
        return false;
    }
    const TFaultKindInfo* info = nullptr;
    for (const auto& kind : FaultKinds) {
        if (Words[0] == kind.Name)
            info = &kind;
    }
    if (!info) {
        Error = "unknown fault kind " + Quoted(Words[0]) + " (one of";
        for (const auto& kind : FaultKinds)
            Error += std::string(" ") + kind.Name;
        Error += ")";
        return false;
    }

    // Everything is gathered in this local copy, so the caller's Fault stays untouched when a
    // later word is refused.
    TBenchFault fault;
    fault.Kind = info->Kind;
    for (const auto& word : Words)
        fault.Text += (fault.Text.empty() ? "" : " ") + word;

    // Stepping past the kind is valid because an empty Words has already returned.
    const std::vector<std::string> args(Words.begin() + 1, Words.end());
    // Returns false itself so that a case can return its result directly; for open the message
    // reads "fault open takes MASK".
    const auto wrongCount = [&] {
        Error = std::string("fault ") + info->Name +
                (*info->Arguments ? std::string(" takes ") + info->Arguments
                                  : std::string(" takes no arguments"));
        return false;
    };
    uint64_t value = 0;
    // There is no default case: a kind added to the table without a case here would be accepted
    // with its arguments unread.
    switch (info->Kind) {
    case fkStatus: {
        // Two fixed words plus up to two keyword pairs. The even count also guarantees that args[i
        // + 1] exists in the loop below.
        if (args.size() != 2 && args.size() != 4 && args.size() != 6)
            return wrongCount();
        if (!ParseOp(args[0], fault.Op, Error) ||
            !ParseNumberArg(args[1], UINT32_MAX, "a 32-bit status", value, Error))
            return false;
        fault.Code = static_cast<uint32_t>(value);
        bool timesSeen = false;
        bool afterSeen = false;
        for (size_t i = 2; i < args.size(); i += 2) {
            // The pairs may come in either order, but each only once: "times 3 times 2" is
            // refused. An unknown word binds to afterSeen here, harmlessly, as the next test
            // rejects it before the flag is set.
            bool& seen = args[i] == "times" ? timesSeen : afterSeen;
            if ((args[i] != "times" && args[i] != "after") || seen)
                return wrongCount();
            seen = true;
            // Stopping one below EveryCall keeps that value for the default of Times, when no
            // count was given.
            if (!ParseNumberArg(args[i + 1], EveryCall - 1, "a count of calls", value, Error))
                return false;
            (args[i] == "times" ? fault.Times : fault.After) = value;
        }
        break;
    }
    case fkUnplugAfter:
        if (args.size() != 2)
            return wrongCount();
        if (!ParseOp(args[0], fault.Op, Error) ||
            !ParseNumberArg(args[1], EveryCall - 1, "a count of calls", fault.After, Error))
            return false;
        break;
    case fkStuckHigh:
    case fkStuckLow:
    case fkOpen:
        if (args.size() != 1)
            return wrongCount();
        if (!ParseNumberArg(args[0], UINT32_MAX, "a mask of 32 lines", value, Error))
            return false;
        fault.Mask = static_cast<uint32_t>(value);
        break;
    case fkStreamXor:
        if (args.size() != 2)
            return wrongCount();
        if (!ParseNumberArg(args[0], EveryCall - 1, "a word position", fault.Position, Error) ||
            !ParseNumberArg(args[1], UINT16_MAX, "a 16-bit word mask", value, Error))
            return false;
        fault.Mask = static_cast<uint32_t>(value);
        break;
    case fkStreamStuckHigh:
    case fkStreamStuckLow:
        if (args.size() != 1)
            return wrongCount();
        if (!ParseNumberArg(args[0], UINT16_MAX, "a 16-bit word mask", value, Error))
            return false;
        fault.Mask = static_cast<uint32_t>(value);
        break;
    case fkHang:
        if (!args.empty())
            return wrongCount();
        break;
    // Odd counts are accepted: DIO_StreamFrame halves a short-transfer limit, so 5 bytes let 2
    // words through, while over-report adds its bytes unchanged.
    case fkShortTransfer:
    case fkOverReport:
        if (args.size() != 1)
            return wrongCount();
        if (!ParseNumberArg(args[0], UINT32_MAX, "a 32-bit byte count", value, Error))
            return false;
        fault.Bytes = static_cast<uint32_t>(value);
        break;
    case fkSlow:
    case fkLate:
        if (args.size() != 1)
            return wrongCount();
        if (!ParseSeconds(args[0], fault.Seconds, Error))
            return false;
        break;
    case fkFifo:
        if (args.size() != 1)
            return wrongCount();
        // The size is checked in 64 bits before it is narrowed, and only once the word has been
        // read as a number.
        if (!ParseNumberArg(args[0], UINT32_MAX, "a FIFO size in bytes", value, Error) ||
            !ValidBenchFifoBytes(value, Error))
            return false;
        fault.Bytes = static_cast<uint32_t>(value);
        break;
    }
    Fault = std::move(fault);
    return true;
}
