#pragma once

#include <qcustomplot.h>

// The flow's graph, its line stroked as one batch of separate segments. The library strokes a
// line of segments one call at a time, each paying the paint engine's set-up; handed over
// together, they take the engine's path for solid wide lines, with the same pixels.
class ChartLine : public QCPGraph {
public:
    ChartLine(QCPAxis* keys, QCPAxis* values)
        : QCPGraph(keys, values) {}

protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;

private:
    // Kept from frame to frame, so that a frame allocates nothing for its segments.
    mutable QVector<QLineF> segments_;
};
