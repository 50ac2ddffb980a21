#include "engine/RunReport.h"

namespace {
TRunReportSink* Sink = nullptr;  // window thread only
TRunReport* Current = nullptr;
}  // namespace

void SetRunReportSink(TRunReportSink* NewSink) { Sink = NewSink; }
TRunReportSink* RunReportSink() { return Sink; }

TRunReport* CurrentRunReport() { return Current; }
void SetCurrentRunReport(TRunReport* Report) { Current = Report; }

TSectionReport* ReportSection(const char* Name)
{
    if (!Current)
        return nullptr;
    Current->Sections.push_back(TSectionReport{});
    Current->Sections.back().Name = Name;
    return &Current->Sections.back();
}

void ReportCutShort(const std::string& Reason)
{
    if (!Current || Current->CutShort)
        return;
    Current->CutShort = true;
    Current->Reason = Reason;
}
