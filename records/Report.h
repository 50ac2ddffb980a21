#pragma once
// The HTML report of a period: one self-contained file (no network, no other files) with the
// yield and first-pass yield per day and the failing sections as charts, the figures of each
// station, and the failed boards with their sections and first mismatch.
//
// The charts are SVG drawn with QPainter on Qt's QSvgGenerator (Qt SVG): the same painting
// code the window uses, kept up with Qt, no script library to embed or trust, and SVG that
// any browser shows inline and scales without blur.
#include "records/RunRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

struct TReportPeriod {
    std::optional<QDateTime> Since;
    std::optional<QDateTime> Until;
    QDateTime Generated;  // shown in the heading
};

// Needs a QGuiApplication (the charts' text uses fonts).
QByteArray ReportHtml(const std::vector<TRunRecord>& Records, const TReportPeriod& Period);
