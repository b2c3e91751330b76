#include "window/chart/ChartEdgeMarks.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int band_px = 6;
// A single column's mark reaches this far to either side.
constexpr int half_width_px = 2;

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
        if (it->value > flow.upper)
            add_column(above_, column_of(it->key));
        else if (it->value < flow.lower)
            add_column(below_, column_of(it->key));
    }
    if (above_.empty() && below_.empty())
        return;
    // Red, and wider than a tick, so that no mark reads as one of the axis's ticks; along the
    // edge the values leave by.
    const QColor colour(210, 40, 0);
    const auto band = [&](const std::pair<int, int>& run, int top) {
        const int left = std::max(plot.left(), run.first - half_width_px);
        const int right = std::min(plot.right(), run.second + half_width_px);
        painter->fillRect(QRect(left, top, right - left + 1, band_px), colour);
    };
    for (const auto& run : above_)
        band(run, plot.top());
    for (const auto& run : below_)
        band(run, plot.bottom() - band_px + 1);
}
