/*
 * Translates verdicts and outcomes to and from their stored texts, derives the measurements of a
 * section from its raw figures, and words figures and failures for display. SectionMeasurements
 * judges the figures against limits, and its result is meant to be kept in the section;
 * SectionFailureText later reads that stored list and does not rebuild it. Which figures apply,
 * and how wide hex words are, depends on the section's name, so the names act as type tags.
 */
#include "records/RunRecord.h"

namespace {
// Indexed by the enum values, so the order must follow rvPass, rvFail, rvAborted and svPass,
// svFail, svSkipped. A new verdict needs an entry here and a higher loop bound in the FromText
// functions.
constexpr const char* RunVerdictTexts[] = {"PASS", "FAIL", "ABORTED"};
constexpr const char* SectionVerdictTexts[] = {"PASS", "FAIL", "SKIPPED"};
}  // namespace

// There is no range check: Verdict must be one of the named values, or the read goes past the
// table.
const char* RunVerdictText(TRunVerdict Verdict) { return RunVerdictTexts[Verdict]; }

const char* SectionVerdictText(TSectionVerdict Verdict) { return SectionVerdictTexts[Verdict]; }

// Compares the whole text, case included, so "pass" is not recognised. On false *Verdict keeps its
// old value, so callers must look at the result first.
bool RunVerdictFromText(const std::string& Text, TRunVerdict* Verdict)
{
    for (uint8_t i = 0; i < 3; ++i)
        if (Text == RunVerdictTexts[i]) {
            *Verdict = static_cast<TRunVerdict>(i);
            return true;
        }
    return false;
}

bool SectionVerdictFromText(const std::string& Text, TSectionVerdict* Verdict)
{
    for (uint8_t i = 0; i < 3; ++i)
        if (Text == SectionVerdictTexts[i]) {
            *Verdict = static_cast<TSectionVerdict>(i);
            return true;
        }
    return false;
}

// The "Test " prefix is what IsFastTest recognises; changing one without the other would leave
// fast tests without measurements.
std::string FastTestSectionName(int32_t TestNumber)
{
    return "Test " + std::to_string(TestNumber);
}

// Skipped sections do not count as failed. The list is empty when none failed.
std::vector<std::string> FailedSectionNames(const TRunRecord& Record)
{
    std::vector<std::string> names;
    for (const auto& section : Record.Sections)
        if (section.Verdict == svFail)
            names.push_back(section.Name);
    return names;
}

namespace {
// Same order as moPass, moFail, moInfo, by which it is indexed.
constexpr const char* MeasurementOutcomeTexts[] = {"PASS", "FAIL", "INFO"};

// rfind from position 0 tests for a prefix without searching further. "Test 7" matches, "Fast DIO"
// does not.
bool IsFastTest(const std::string& Name) { return Name.rfind("Test ", 0) == 0; }

bool IsSlowDirection(const std::string& Name)
{
    return Name == SectionWriteAbcReadD || Name == SectionWriteDReadAbc;
}

// A figure that must not exceed High.
TMeasurement AtMost(const char* Name, double Value, const char* Unit, double High)
{
    // The limit itself still passes, and there is no lower limit. With High 0, as used below, any
    // count or any set mask bit fails; a double holds every 32-bit mask exactly.
    return {Name, Value, Unit, std::nullopt, High, Value <= High ? moPass : moFail};
}

// std::to_string gives six decimals, so 0.5 arrives as "0.500000" and leaves as "0.5". For 100 the
// trimming stops at the point, which keeps the zeros before it: "100." and then "100".
std::string NumberText(double Value)
{
    std::string text = std::to_string(Value);
    // Whole numbers without a fraction, others without trailing zeros.
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}
}  // namespace

const char* MeasurementOutcomeText(TMeasurementOutcome Outcome)
{
    return MeasurementOutcomeTexts[Outcome];
}

bool MeasurementOutcomeFromText(const std::string& Text, TMeasurementOutcome* Outcome)
{
    for (uint8_t i = 0; i < 3; ++i)
        if (Text == MeasurementOutcomeTexts[i]) {
            *Outcome = static_cast<TMeasurementOutcome>(i);
            return true;
        }
    return false;
}

std::vector<TMeasurement> SectionMeasurements(const TSectionRecord& Section)
{
    std::vector<TMeasurement> list;
    // A skipped section measured nothing; its default zeros would otherwise be listed as passes.
    if (Section.Verdict == svSkipped)
        return list;
    const bool fast = IsFastTest(Section.Name);
    // Fast tests and the slow directions share these four figures and differ just in what they
    // count, words or steps. Sections of other kinds, such as "Fast DIO", get none.
    if (fast || IsSlowDirection(Section.Name)) {
        list.push_back(AtMost(fast ? "mismatchedWords" : "mismatchedSteps", Section.Mismatches,
                              fast ? "words" : "steps", 0));
        list.push_back(AtMost("stuckHighMask", Section.StuckHigh, "mask", 0));
        list.push_back(AtMost("stuckLowMask", Section.StuckLow, "mask", 0));
        list.push_back(AtMost("complexBitsMask", Section.ComplexBits, "mask", 0));
    }
    if (fast) {
        list.push_back(AtMost("bytesShort", static_cast<double>(Section.BytesShort), "bytes", 0));
        list.push_back(AtMost("lockUp", Section.LockUp ? 1 : 0, "flag", 0));
        // Informational, with no limits: a notice does not fail the section.
        list.push_back({"noticeGiven", Section.NoticeGiven ? 1.0 : 0.0, "flag", std::nullopt,
                        std::nullopt, moInfo});
    }
    // Without a measured size there is no figure to list, even if an expected one is known.
    if (Section.Name == SectionFifoSizes && Section.FifoMeasured) {
        TMeasurement fifo{"fifoSize", *Section.FifoMeasured / 1024.0, "kB", std::nullopt,
                          std::nullopt, moInfo};
        if (Section.FifoExpected) {
            // Equal limits mean an exact size is required, so a FIFO that is too large fails as
            // well. SectionFailureText recognises this case by the equality. Without an expected
            // size the figure stays informational.
            fifo.Low = fifo.High = *Section.FifoExpected / 1024.0;
            fifo.Outcome = *Section.FifoMeasured == *Section.FifoExpected ? moPass : moFail;
        }
        list.push_back(std::move(fifo));
    }
    return list;
}

std::string HexText(uint32_t Value, int Digits)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    // Takes the lowest four bits each time and puts the digit in front: 0x800C yields C, 0, 0, 8.
    // Testing at the end gives zero one digit, which the padding then extends to "0x0000".
    do {
        text.insert(text.begin(), digits[Value & 0xF]);
        Value >>= 4;
    } while (Value != 0);
    // Digits is a minimum, so a longer value is never cut. The check also keeps the unsigned
    // subtraction from wrapping around.
    if (static_cast<int>(text.size()) < Digits)
        text.insert(0, static_cast<size_t>(Digits) - text.size(), '0');
    return "0x" + text;
}

std::string ProductIdText(const TBoardRecord& Board)
{
    return Board.ProductId ? HexText(*Board.ProductId) : std::string();
}

std::string MeasurementValueText(const TMeasurement& Measurement, int MaskDigits)
{
    // The unit selects the format. The cast back is exact because masks start out as 32-bit
    // values.
    if (Measurement.Unit == "mask")
        return HexText(static_cast<uint32_t>(Measurement.Value), MaskDigits);
    if (Measurement.Unit == "flag")
        return Measurement.Value != 0 ? "true" : "false";
    return NumberText(Measurement.Value);
}

int SectionWordDigits(const TSectionRecord& Section)
{
    return IsSlowDirection(Section.Name) ? 8 : 4;
}

std::string SectionFailureText(const TSectionRecord& Section)
{
    // Past this point the result is never empty, so an empty string tells callers that the section
    // did not fail.
    if (Section.Verdict != svFail)
        return {};
    const int digits = SectionWordDigits(Section);
    std::string text;
    const auto add = [&text](const std::string& Part) {
        text += (text.empty() ? "" : "; ") + Part;
    };
    for (const TMeasurement& m : Section.Measurements) {
        if (m.Outcome != moFail)
            continue;
        std::string part = m.Name + " " + MeasurementValueText(m, digits);
        if (m.Unit != "mask" && m.Unit != "flag")
            part += " " + m.Unit;
        // Equal limits are tested before the one-sided ones, so a FIFO of 2048 bytes instead of
        // 4096 reads "fifoSize 2 kB, expected 4 kB" and not "< 4". A one-sided limit reads
        // "bytesShort 512 bytes > 0", and a mask shows its limit in hex too.
        if (m.Unit == "flag")
            ;  // "lockUp true" says it all
        else if (m.Low && m.High && *m.Low == *m.High)
            part += ", expected " + NumberText(*m.High) + " " + m.Unit;
        else if (m.High && m.Value > *m.High)
            part += " > " + (m.Unit == "mask" ? HexText(static_cast<uint32_t>(*m.High), digits)
                                               : NumberText(*m.High));
        else if (m.Low)
            part += " < " + NumberText(*m.Low);
        add(part);
    }
    // Added independently of the measurements, so a mismatch alone is enough to explain the
    // failure.
    if (Section.FirstMismatch) {
        add("first mismatch @ " + std::to_string(Section.FirstMismatch->Position) +
            ": expected " + HexText(Section.FirstMismatch->Expected, digits) + ", received " +
            HexText(Section.FirstMismatch->Received, digits));
    }
    if (!text.empty())
        return text;
    // Reached when a section failed with no failing figure and no mismatch. "Fast DIO" ends here
    // because SectionMeasurements gives it no figures of its own.
    return Section.Name == SectionFastDio
               ? "a fast test failed"
               : "no measurement beyond its limits: a device call failed or the run was cut "
                 "short (see the result log)";
}
