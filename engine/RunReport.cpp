/*
 * Fills in the report that the station points to while a run lasts; with no report set, each
 * function returns without effect. Steps and sections are noted as the run reaches them, and a
 * board loss is charged to the step in which it was first noticed. That loss has the last word on
 * why the run was cut short.
 */
#include "engine/RunReport.h"

#include "engine/Station.h"

void ReportSectionStart(TStation& Station, bool MarkFast)
{
    TRunReport* const report = Station.Run.Report;
    if (!report)
        return;
    const auto now = std::chrono::system_clock::now();
    report->SectionStart = now;
    if (MarkFast)
        report->FastStart = now;
}

TSectionReport* ReportSection(TStation& Station, const char* Name)
{
    TRunReport* const report = Station.Run.Report;
    if (!report)
        return nullptr;
    TSectionReport section;
    section.Name = Name;
    const bool fast = section.Name == "Fast DIO";
    // A mark still at the epoch was never set, so the run's own start stands in.
    const auto mark = fast ? report->FastStart : report->SectionStart;
    section.Start = mark.time_since_epoch().count() != 0 ? mark : report->Start;
    section.End = std::chrono::system_clock::now();
    report->Sections.push_back(std::move(section));
    // The pointer goes into the vector: fill the section in before another one is added, since
    // growth can move the elements.
    return &report->Sections.back();
}

namespace {
// A disconnection noted since the last look belongs to the step running now.
void ChargeDisconnection(TStation& Station)
{
    TRunReport* const report = Station.Run.Report;
    const TBoardState& boards = Station.BoardState();
    if (report && report->DisconnectedStep.empty() &&
        (boards.RefDisconnected || boards.UutDisconnected))
        report->DisconnectedStep = report->Step;
}
}  // namespace

void ReportStep(TStation& Station, std::string Step)
{
    TRunReport* const report = Station.Run.Report;
    if (!report)
        return;
    // Must come before Step is overwritten, or the loss would be charged to the new step.
    ChargeDisconnection(Station);
    report->Step = std::move(Step);
}

void ReportDisconnections(TStation& Station)
{
    TRunReport* const report = Station.Run.Report;
    if (!report)
        return;
    ChargeDisconnection(Station);
    if (report->DisconnectedStep.empty())
        return;
    const bool ref = Station.BoardState().RefDisconnected;
    const bool uut = Station.BoardState().UutDisconnected;
    report->Disconnection = true;
    report->CutShort = true;
    // Replaces a reason noted earlier, unlike ReportCutShort, which then finds CutShort set and
    // leaves this one.
    report->Reason = std::string(ref && uut ? "Both boards" : ref ? "Reference board" : "Board under test") +
                      " disconnected during " + report->DisconnectedStep + ".";
}

void ReportCutShort(TStation& Station, const std::string& Reason)
{
    TRunReport* const report = Station.Run.Report;
    if (!report || report->CutShort)
        return;
    report->CutShort = true;
    report->Reason = Reason;
}
