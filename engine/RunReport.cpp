#include "engine/RunReport.h"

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

void ReportCutShort(const std::string& Reason)
{
    if (!Current || Current->CutShort)
        return;
    Current->CutShort = true;
    Current->Reason = Reason;
}
