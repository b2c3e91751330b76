#pragma once

#include <qcustomplot.h>

// The canvas the flow chart draws on. Its frame's buffer is made opaque on every replot, the
// background filled in as its lowest layer, so that a paint copies the buffer onto the window
// instead of filling the window's background and blending each of the buffer's pixels over it;
// a layer with a buffer of its own (the hover's, while the pointer is over the chart) is laid
// over the frame only while something on it shows. At 1000 x 500 pixels on X, that is 0.9 M of
// a redraw's 7.4 M instructions. Any other background (a picture, a brush that is not one
// solid colour) is painted as the library paints it.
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
    // Whether any item drawn into the buffer at `index` shows.
    bool buffer_shows_something(int index) const;
};
