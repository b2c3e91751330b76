/*
 * Marks the stretches where the graph's samples lie outside the value axis's range, with bands
 * along the plot's top and bottom edges. Each draw rebuilds two lists of pixel-column runs from
 * the points in the key range, then fills one rectangle per run.
 */
#include "window/ChartEdgeMarks.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int band_px = 5;

// Relies on columns arriving from left to right, so only the last run can grow. With a last run of
// 10 to 12, column 13 extends it to 13, while column 15 starts a run of its own.
void add_column(ChartEdgeMarks::Runs& runs, int column) {
    if (!runs.empty() && column <= runs.back().second + 1) {
        runs.back().second = std::max(runs.back().second, column);
        return;
    }
    runs.emplace_back(column, column);
}

} // namespace

ChartEdgeMarks::ChartEdgeMarks(QCustomPlot* canvas, QCPGraph* graph)
    : QCPLayerable(canvas, QStringLiteral("legend"))
    , graph_(graph) {}

void ChartEdgeMarks::applyDefaultAntialiasingHint(QCPPainter* painter) const {
    // Whole pixels: bands on the pixel grid need no smoothing.
    painter->setAntialiasing(false);
}

void ChartEdgeMarks::draw(QCPPainter* painter) {
    above_.clear();
    below_.clear();
    QCPAxis* keys = graph_->keyAxis();
    QCPAxis* values = graph_->valueAxis();
    const QCPRange shown = keys->range();
    const QCPRange flow = values->range();
    const QRect plot = keys->axisRect()->rect();
    const auto column_of = [&](double key) {
        return std::clamp(int(std::floor(keys->coordToPixel(key))), plot.left(), plot.right());
    };
    const auto data = graph_->data();
    for (auto it = data->findBegin(shown.lower, false), end = data->findEnd(shown.upper, false);
         it != end; ++it) {
        if (!shown.contains(it->key) || std::isnan(it->value))
            continue;
        // A value exactly on a bound is still in view and gets no mark.
        if (it->value > flow.upper)
            add_column(above_, column_of(it->key));
        else if (it->value < flow.lower)
            add_column(below_, column_of(it->key));
    }
    if (above_.empty() && below_.empty())
        return;
    // In the line's own colour, along the edge the line leaves by.
    const QColor colour = graph_->pen().color();
    for (const auto& run : above_)
        painter->fillRect(QRect(run.first, plot.top(), run.second - run.first + 1, band_px),
                          colour);
    // QRect's bottom is its last row inside, hence the + 1: with bottom 104 the band fills rows
    // 100 to 104.
    for (const auto& run : below_)
        painter->fillRect(
            QRect(run.first, plot.bottom() - band_px + 1, run.second - run.first + 1, band_px),
            colour);
}
