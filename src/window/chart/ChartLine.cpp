#include "window/chart/ChartLine.h"

#include <cmath>

void ChartLine::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const {
    const QPen& pen = painter->pen();
    if (pen.style() == Qt::NoPen || pen.color().alpha() == 0)
        return;
    // A picture saved as a vector file keeps the library's polyline, with its joins.
    if (pen.style() != Qt::SolidLine || painter->modes().testFlag(QCPPainter::pmVectorized) ||
        painter->modes().testFlag(QCPPainter::pmNoCaching)) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }
    applyDefaultAntialiasingHint(painter);
    segments_.clear();
    const auto missing = [](const QPointF& p) {
        return std::isnan(p.x()) || std::isnan(p.y());
    };
    // Without smoothing the library puts each segment on whole pixels; so does this.
    const bool whole_pixels = !painter->antialiasing();
    // A missing sample leaves a gap: no segment reaches it from either side.
    for (int i = 1; i < lines.size(); ++i) {
        if (missing(lines[i - 1]) || missing(lines[i]))
            continue;
        const QLineF segment(lines[i - 1], lines[i]);
        segments_.append(whole_pixels ? QLineF(segment.toLine()) : segment);
    }
    if (!segments_.isEmpty())
        painter->drawLines(segments_);
}
