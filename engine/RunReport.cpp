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

TSectionReport* ReportSection(const char* Name)
{
    if (!Current)
        return nullptr;
    Current->Sections.push_back(TSectionReport{});
    Current->Sections.back().Name = Name;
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
