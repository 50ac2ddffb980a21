#include "records/RunRecord.h"

namespace {
constexpr const char* RunVerdictTexts[] = {"PASS", "FAIL", "ABORTED"};
constexpr const char* SectionVerdictTexts[] = {"PASS", "FAIL", "SKIPPED"};
}  // namespace

const char* RunVerdictText(TRunVerdict Verdict) { return RunVerdictTexts[Verdict]; }

const char* SectionVerdictText(TSectionVerdict Verdict) { return SectionVerdictTexts[Verdict]; }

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

std::string FastTestSectionName(int32_t TestNumber)
{
    return "Test " + std::to_string(TestNumber);
}

std::vector<std::string> FailedSectionNames(const TRunRecord& Record)
{
    std::vector<std::string> names;
    for (const auto& section : Record.Sections)
        if (section.Verdict == svFail)
            names.push_back(section.Name);
    return names;
}
