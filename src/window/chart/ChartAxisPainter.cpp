#include "window/chart/ChartAxisPainter.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <algorithm>
#include <cmath>

namespace {

// The axis keeps its painter in a protected member; a pointer to that member, taken through a
// class derived from the axis, reaches it on any axis.
struct AxisPainterSlot : QCPAxis {
    static constexpr QCPAxisPainterPrivate* QCPAxis::*slot = &AxisPainterSlot::mAxisPainter;
};

} // namespace

ChartAxisPainter* ChartAxisPainter::install(QCPAxis* axis) {
    QCPAxisPainterPrivate*& held = axis->*AxisPainterSlot::slot;
    auto* painter = new ChartAxisPainter(axis->parentPlot());
    // The settings the axis hands its painter only when they are set; the others it hands over
    // before every frame.
    painter->type = held->type;
    painter->lowerEnding = held->lowerEnding;
    painter->upperEnding = held->upperEnding;
    painter->labelPadding = held->labelPadding;
    painter->tickLabelPadding = held->tickLabelPadding;
    painter->tickLabelRotation = held->tickLabelRotation;
    painter->tickLabelSide = held->tickLabelSide;
    painter->numberMultiplyCross = held->numberMultiplyCross;
    painter->tickLengthIn = held->tickLengthIn;
    painter->tickLengthOut = held->tickLengthOut;
    painter->subTickLengthIn = held->subTickLengthIn;
    painter->subTickLengthOut = held->subTickLengthOut;
    painter->offset = held->offset;
    painter->abbreviateDecimalPowers = held->abbreviateDecimalPowers;
    painter->reversedEndings = held->reversedEndings;
    delete held;
    held = painter;
    return painter;
}

int ChartAxisPainter::size() {
    if (label.isEmpty())
        return QCPAxisPainterPrivate::size();
    const QString title = label;
    label.clear();
    int result = QCPAxisPainterPrivate::size();
    label = title;
    // The library's own measure, which lays the text out: once for a text and font.
    if (title != measured_text_ || labelFont != measured_font_ ||
        QFontMetrics(labelFont).height() != measured_line_height_) {
        const QFontMetrics metrics(labelFont);
        measured_text_ = title;
        measured_font_ = labelFont;
        measured_line_height_ = metrics.height();
        measured_height_ =
            metrics
                .boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignHCenter | Qt::AlignVCenter,
                              title)
                .height();
        ++heights_measured_;
    }
    return result + measured_height_ + labelPadding;
}

void ChartAxisPainter::placeTickLabel(QCPPainter* painter, double position, int distanceToAxis,
                                      const QString& text, QSize* tickLabelsSize) {
    QCPAxisPainterPrivate::placeTickLabel(painter, position, distanceToAxis, text, tickLabelsSize);
    tick_labels_size_ = *tickLabelsSize;
}

const ChartAxisPainter::Title& ChartAxisPainter::title_for(QCPPainter* painter, int length) {
    QPaintDevice* device = painter->device();
    const qreal pixel_ratio = device->devicePixelRatioF();
    const int dpi = device->logicalDpiY();
    Title& t = title_;
    if (t.text == label && t.font == labelFont && t.colour == labelColor &&
        t.hints == painter->renderHints() && t.pixel_ratio == pixel_ratio && t.dpi == dpi &&
        t.length == length)
        return t;
    t.text = label;
    t.font = labelFont;
    t.colour = labelColor;
    t.hints = painter->renderHints();
    t.pixel_ratio = pixel_ratio;
    t.dpi = dpi;
    t.length = length;
    const QFontMetrics metrics(labelFont, device);
    const QRect bounds = metrics.boundingRect(0, 0, 0, 0, Qt::TextDontClip, label);
    t.height = bounds.height();
    // Room around the text's box for what its glyphs may reach beyond it: the text is not
    // clipped, and a text longer than the axis runs over both ends.
    const int spill = std::max(0, bounds.width() - length) / 2 + 1;
    const int pad = t.height + 2;
    const bool across = type == QCPAxis::atBottom;
    const QSize size = across ? QSize(length + 2 * (spill + pad), t.height + 2 * pad)
                              : QSize(t.height + 2 * pad, length + 2 * (spill + pad));
    t.picture = QPixmap(size * pixel_ratio);
    t.picture.setDevicePixelRatio(pixel_ratio);
    t.picture.fill(Qt::transparent);
    QPainter picture(&t.picture);
    picture.setRenderHints(t.hints);
    picture.setFont(labelFont);
    picture.setPen(QPen(labelColor));
    // The same transformation as the frame's, but for a whole-pixel shift, so that every glyph
    // falls on the same fraction of a pixel and the picture holds the frame's own pixels.
    if (across) {
        t.offset = QPoint(-(spill + pad), -pad);
        picture.translate(spill + pad, pad);
    } else {
        t.offset = QPoint(-pad, -(length + spill + pad));
        picture.translate(pad, length + spill + pad);
        picture.rotate(-90);
    }
    picture.drawText(0, 0, length, t.height, Qt::TextDontClip | Qt::AlignCenter, label);
    picture.end();
    // Only the part the glyphs reached is kept: laying the rest, all transparent, over the frame
    // changes no pixel but is blended pixel by pixel on every frame (a title across a wide chart
    // is some fifty thousand of them, its text a few thousand).
    const QImage drawn = t.picture.toImage();
    QRect inked;
    for (int y = 0; y < drawn.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        for (int x = 0; x < drawn.width(); ++x)
            if (qAlpha(row[x]) != 0)
                inked |= QRect(x, y, 1, 1);
    }
    // In whole pixels of the frame, so that the kept part falls on the frame's pixels as the
    // whole picture did; at a ratio that is no whole number, the picture is kept whole.
    const int ratio = int(std::lround(pixel_ratio));
    if (!inked.isEmpty() && ratio >= 1 && std::abs(pixel_ratio - ratio) < 1e-9) {
        const int left = inked.left() / ratio;
        const int top = inked.top() / ratio;
        const int right = inked.right() / ratio;
        const int bottom = inked.bottom() / ratio;
        t.picture = t.picture.copy(QRect(left * ratio, top * ratio, (right - left + 1) * ratio,
                                         (bottom - top + 1) * ratio));
        t.picture.setDevicePixelRatio(pixel_ratio);
        t.offset += QPoint(left, top);
    }
    ++titles_made_;
    return t;
}

void ChartAxisPainter::draw(QCPPainter* painter) {
    const bool own = (type == QCPAxis::atBottom || type == QCPAxis::atLeft) && !label.isEmpty() &&
                     !painter->modes().testFlag(QCPPainter::pmNoCaching) &&
                     !painter->modes().testFlag(QCPPainter::pmVectorized);
    if (!own) {
        QCPAxisPainterPrivate::draw(painter);
        return;
    }
    const QString title = label;
    label.clear();
    tick_labels_size_ = QSize(0, 0);
    QCPAxisPainterPrivate::draw(painter);
    label = title;
    // Where the library puts the title: beyond the ticks and the tick labels as drawn.
    int margin = std::max(0, std::max(tickLengthOut, subTickLengthOut));
    if (!tickLabels.isEmpty() && tickLabelSide == QCPAxis::lsOutside)
        margin += tickLabelPadding + (type == QCPAxis::atBottom ? tick_labels_size_.height()
                                                                : tick_labels_size_.width());
    margin += labelPadding;
    const bool across = type == QCPAxis::atBottom;
    const Title& t = title_for(painter, across ? axisRect.width() : axisRect.height());
    const QPoint corner = across ? axisRect.bottomLeft() + QPoint(0, offset + margin)
                                 : axisRect.bottomLeft() + QPoint(-offset - margin - t.height, 0);
    painter->drawPixmap(corner + t.offset, t.picture);
}
