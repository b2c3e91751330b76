#include "window/chart/ChartCanvas.h"

namespace {

const QString background_layer = QStringLiteral("canvas background");

// The buffer keeps its picture in a protected member; a pointer to that member, taken through a
// class derived from the buffer, reaches it on any buffer.
struct PictureSlot : QCPPaintBufferPixmap {
    static constexpr QPixmap QCPPaintBufferPixmap::*slot = &PictureSlot::mBuffer;
};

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
    // The lowest buffer is opaque: it replaces what the window held there. Its pixels, whose
    // alpha is all 255, are handed over as a picture without alpha, which the window's own
    // picture (on X, without alpha either) takes as a copy rather than pixel by pixel.
    const auto* buffer = dynamic_cast<const QCPPaintBufferPixmap*>(mPaintBuffers.first().data());
    const QImage picture = buffer ? (buffer->*PictureSlot::slot).toImage() : QImage();
    if (picture.format() == QImage::Format_ARGB32_Premultiplied ||
        picture.format() == QImage::Format_RGB32) {
        QImage opaque(picture.constBits(), picture.width(), picture.height(),
                      picture.bytesPerLine(), QImage::Format_RGB32);
        opaque.setDevicePixelRatio(picture.devicePixelRatio());
        painter.drawImage(QPointF(0, 0), opaque);
    } else {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        mPaintBuffers.first()->draw(&painter);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // A layer of its own buffer (the hover's, while the pointer is over the chart) is laid over
    // the whole canvas: not while none of its items shows.
    for (int i = 1; i < mPaintBuffers.size(); ++i)
        if (buffer_shows_something(i))
            mPaintBuffers.at(i)->draw(&painter);
}

bool ChartCanvas::buffer_shows_something(int index) const {
    // The layers each buffer holds, as the library hands them out: a buffered layer a buffer of
    // its own, and the logical layers above it the next one.
    int buffer = 0;
    for (int i = 0; i < layerCount(); ++i) {
        const QCPLayer* const held = layer(i);
        if (held->mode() == QCPLayer::lmBuffered) {
            ++buffer;
        }
        if (buffer == index && held->visible()) {
            for (const QCPLayerable* item : held->children()) {
                // The zoom's rectangle lives on the top layer, drawn only while it is dragged.
                const auto* rectangle = qobject_cast<const QCPSelectionRect*>(item);
                if (rectangle ? rectangle->isActive() : item->realVisibility())
                    return true;
            }
        }
        if (held->mode() == QCPLayer::lmBuffered && i + 1 < layerCount() &&
            layer(i + 1)->mode() == QCPLayer::lmLogical)
            ++buffer;
    }
    return false;
}
