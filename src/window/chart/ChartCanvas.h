#pragma once

#include <qcustomplot.h>

// The canvas the flow chart draws on. Its frame's buffer is made opaque on every replot, the
// background filled in as its lowest layer, so that a paint lays the buffer on the window as it
// is, instead of filling the window's background and blending each of the buffer's pixels over
// it: on a chart of 1000 × 500 pixels that blend was about an eighth of a redraw's
// instructions. Any other background (a picture, a brush that is not one solid colour) is
// painted as the library paints it.
class ChartCanvas : public QCustomPlot {
    Q_OBJECT
public:
    explicit ChartCanvas(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Background;
    // Whether the lowest buffer holds the background, every one of its pixels opaque.
    bool opaque_bottom() const;
};
