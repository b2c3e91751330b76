#pragma once

#include <qcustomplot.h>
#include <utility>
#include <vector>

// Red marks at the plot's top and bottom edges over the pixel columns where the graph holds
// samples beyond the flow axis's range, so that a value the axis leaves out is still seen to
// be there. Found while drawing, from the points the graph holds in view: those keep every
// column's extremes, so no column that leaves the range goes unmarked.
class ChartEdgeMarks : public QCPLayerable {
public:
    // Runs of pixel columns, first and last.
    using Runs = std::vector<std::pair<int, int>>;

    ChartEdgeMarks(QCustomPlot* canvas, QCPGraph* graph);

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    void draw(QCPPainter* painter) override;

private:
    QCPGraph* graph_;
    // As the last frame drew them; kept so that a frame allocates nothing.
    Runs above_;
    Runs below_;
};
