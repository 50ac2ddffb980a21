#include "engine/RunReport.h"

#include "board/BoardOps.h"

namespace {
TRunReportSink* Sink = nullptr;  // window thread only
TRunReport* Current = nullptr;
}  // namespace

void SetRunReportSink(TRunReportSink* NewSink) { Sink = NewSink; }
TRunReportSink* RunReportSink() { return Sink; }

TRunReport* CurrentRunReport() { return Current; }
void SetCurrentRunReport(TRunReport* Report) { Current = Report; }

void ReportSectionStart(bool MarkFast)
{
    if (!Current)
        return;
    const auto now = std::chrono::system_clock::now();
    Current->SectionStart = now;
    if (MarkFast)
        Current->FastStart = now;
}

TSectionReport* ReportSection(const char* Name)
{
    if (!Current)
        return nullptr;
    TSectionReport section;
    section.Name = Name;
    const bool fast = section.Name == "Fast DIO";
    const auto mark = fast ? Current->FastStart : Current->SectionStart;
    section.Start = mark.time_since_epoch().count() != 0 ? mark : Current->Start;
    section.End = std::chrono::system_clock::now();
    Current->Sections.push_back(std::move(section));
    return &Current->Sections.back();
}

namespace {
// A disconnection noted since the last look belongs to the step running now.
void ChargeDisconnection()
{
    if (Current && Current->DisconnectedStep.empty() && (RefDisconnected || UutDisconnected))
        Current->DisconnectedStep = Current->Step;
}
}  // namespace

void ReportStep(std::string Step)
{
    if (!Current)
        return;
    ChargeDisconnection();
    Current->Step = std::move(Step);
}

void ReportDisconnections()
{
    if (!Current)
        return;
    ChargeDisconnection();
    if (Current->DisconnectedStep.empty())
        return;
    const bool ref = RefDisconnected;
    const bool uut = UutDisconnected;
    Current->Disconnection = true;
    Current->CutShort = true;
    Current->Reason = std::string(ref && uut ? "Both boards" : ref ? "Reference board" : "Board under test") +
                      " disconnected during " + Current->DisconnectedStep + ".";
}

void ReportCutShort(const std::string& Reason)
{
    if (!Current || Current->CutShort)
        return;
    Current->CutShort = true;
    Current->Reason = Reason;
}
