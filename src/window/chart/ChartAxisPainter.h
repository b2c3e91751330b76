#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <qcustomplot.h>

// Draws an axis as the library does, its title from a picture made once: the library shapes the
// title's text twice on every frame (once to measure it, once to draw it), though it changes
// only with the text, the font or the axis's length. Left and bottom axes; any other, and
// pictures saved to a file, are drawn by the library itself.
class ChartAxisPainter : public QCPAxisPainterPrivate {
public:
    // Puts a painter of this kind in the place of `axis`'s own, keeping its settings.
    static ChartAxisPainter* install(QCPAxis* axis);

    void draw(QCPPainter* painter) override;
    int size() override;

    // How many times the title's picture was made, and its height measured: once each until
    // the title, its font or the axis's length changes.
    int titles_made() const { return titles_made_; }
    int heights_measured() const { return heights_measured_; }

protected:
    void placeTickLabel(QCPPainter* painter, double position, int distanceToAxis,
                        const QString& text, QSize* tickLabelsSize) override;

private:
    explicit ChartAxisPainter(QCustomPlot* plot)
        : QCPAxisPainterPrivate(plot) {
        // The library keeps the pictures of 16 tick labels; a wide chart shows more, and as the
        // time axis moves on, each frame made again those its last one had just dropped.
        mLabelCache.setMaxCost(128);
    }

    struct Title {
        QString text;
        QFont font;
        QColor colour;
        QPainter::RenderHints hints;
        qreal pixel_ratio = 0;
        int dpi = 0;
        int length = -1;
        // The text's height as the library measures it on the frame's device.
        int height = 0;
        QPixmap picture;
        // Where the picture's top left stands against the title's own corner.
        QPoint offset;
    };
    const Title& title_for(QCPPainter* painter, int length);

    Title title_;
    // The library's measure of the title for the margin, on the screen's metrics.
    QString measured_text_;
    QFont measured_font_;
    int measured_line_height_ = 0;
    int measured_height_ = 0;
    // The tick labels' extent across the axis as the last frame placed them.
    QSize tick_labels_size_;
    int titles_made_ = 0;
    int heights_measured_ = 0;
};
