#pragma once
// The HTML report of a period: one self-contained file (no network, no other files) with the
// yield and first-pass yield per day and the failing sections as charts, the figures of each
// station, and the failed boards with their sections and first mismatch.
//
// The charts are SVG drawn with QPainter on Qt's QSvgGenerator (Qt SVG): the same painting
// code the window uses, kept up with Qt, no script library to embed or trust, and SVG that
// any browser shows inline and scales without blur.
#include "records/History.h"
#include "records/RunRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct TReportPeriod {
    std::optional<QDateTime> Since;
    std::optional<QDateTime> Until;
    QDateTime Generated;  // shown in the heading
};

// What the report counts, whoever counted it: the station from its records (ReportFiguresOf),
// the central database on its server.
struct TReportFigures {
    int64_t Runs = 0;
    std::vector<TYieldRow> Days;             // YieldBy(DayKey)
    std::vector<TYieldRow> Stations;         // YieldBy(StationKey)
    std::vector<TYieldRow> ReferenceBoards;  // YieldBy(ReferenceBoardKey)
    std::vector<TParetoRow> Pareto;          // FailurePareto
};
TReportFigures ReportFiguresOf(const std::vector<TRunRecord>& Records);

// A failed run the report lists, and what its board's last judged run of the period gave when
// that is another run (nullopt: no serial, or this run was its last).
struct TReportFailedRun {
    const TRunRecord* Run = nullptr;
    std::optional<bool> LaterPassed;
};
// The failed runs of Records, pointing into them.
std::vector<TReportFailedRun> ReportFailedRunsOf(const std::vector<TRunRecord>& Records);

// Needs a QGuiApplication (the charts' text uses fonts). Failed in the order the records were
// read (the latest first); the report lists them oldest first.
QByteArray ReportHtml(const TReportFigures& Figures, const std::vector<TReportFailedRun>& Failed,
                      const TReportPeriod& Period);
// The report of Records, counted from them.
QByteArray ReportHtml(const std::vector<TRunRecord>& Records, const TReportPeriod& Period);
