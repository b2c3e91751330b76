#include "window/chart/ChartCanvas.h"

namespace {

const QString background_layer = QStringLiteral("canvas background");

} // namespace

// Fills the viewport with the canvas's solid background, below every other layerable, so that
// the frame's buffer holds no transparent pixel.
class ChartCanvas::Background : public QCPLayerable {
public:
    explicit Background(ChartCanvas* canvas)
        : QCPLayerable(canvas, background_layer)
        , canvas_(canvas) {}

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override {
        painter->setAntialiasing(false);
    }
    void draw(QCPPainter* painter) override {
        // A saved picture fills its own background first.
        if (canvas_->opaque_bottom() && !painter->modes().testFlag(QCPPainter::pmNoCaching) &&
            !painter->modes().testFlag(QCPPainter::pmVectorized)) {
            // The library clips each layerable a pixel above its rectangle; the background
            // reaches the canvas's last row too.
            painter->setClipping(false);
            painter->fillRect(canvas_->viewport(), canvas_->mBackgroundBrush);
        }
    }

private:
    ChartCanvas* canvas_;
};

ChartCanvas::ChartCanvas(QWidget* parent)
    : QCustomPlot(parent) {
    // A layer of its own below the library's lowest, drawn before everything into the same
    // buffer.
    addLayer(background_layer, layer(0), QCustomPlot::limBelow);
    new Background(this);
}

bool ChartCanvas::opaque_bottom() const {
    return mBackgroundPixmap.isNull() && mBackgroundBrush.style() == Qt::SolidPattern &&
           mBackgroundBrush.color().alpha() == 255 && !mPaintBuffers.isEmpty() &&
           layer(0)->name() == background_layer && layer(0)->mode() == QCPLayer::lmLogical;
}

void ChartCanvas::paintEvent(QPaintEvent* event) {
    if (!opaque_bottom()) {
        QCustomPlot::paintEvent(event);
        return;
    }
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    // The lowest buffer is opaque: it replaces what the window held there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    mPaintBuffers.first()->draw(&painter);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (int i = 1; i < mPaintBuffers.size(); ++i)
        mPaintBuffers.at(i)->draw(&painter);
}
