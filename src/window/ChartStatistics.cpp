/*
 * Lays the statistics out as a strip of wrapped text lines and tells the plot's layout how high
 * that strip must be. New texts or a change of the keys only drop the cached layout; the size
 * hints and draw rebuild it through lay_out when they next need it. The height never falls below
 * what the typical statistics take at that width, so the plot does not jump as figures grow and
 * shrink.
 */
#include "window/ChartStatistics.h"

#include "window/ChartSamples.h"
#include "window/chart_texts.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace {

constexpr int padding_px = 4;

// The lines that `parts` flow into at `width`, apart by a gap; a part wider than a line is
// broken between its words. Each piece is measured once, and a line by the sum of its pieces
// with a pixel to spare for each, since the figures change with every sample.
QStringList flow(const QStringList& parts, const QFontMetricsF& metrics, double width) {
    const QString wide_gap = QStringLiteral("   ");
    const QString narrow_gap = QStringLiteral(" ");
    const double wide_gap_advance = metrics.horizontalAdvance(wide_gap) + 1.0;
    const double narrow_gap_advance = metrics.horizontalAdvance(narrow_gap) + 1.0;
    QStringList lines;
    QString line;
    double used = 0;
    // Starts a new line only when the current one holds something, so a single word wider than the
    // strip still gets a line and runs over. At width 100 with 61 used, a gap of 10 and an advance
    // of 28 come to exactly 100 and stay on the line.
    const auto put = [&](const QString& piece, double advance, bool wide) {
        const double gap = wide ? wide_gap_advance : narrow_gap_advance;
        if (!line.isEmpty() && used + gap + advance + 1.0 > width) {
            lines << line;
            line.clear();
            used = 0;
        }
        if (line.isEmpty()) {
            line = piece;
            used = advance + 1.0;
        } else {
            line += (wide ? wide_gap : narrow_gap) + piece;
            used += gap + advance + 1.0;
        }
    };
    for (const QString& part : parts) {
        const double advance = metrics.horizontalAdvance(part);
        if (advance + 1.0 <= width) {
            put(part, advance, true);
            continue;
        }
        // A part that must be broken starts on a fresh line and, below, also ends its last one, so
        // its words never share a line with a neighbouring part.
        if (!line.isEmpty())
            lines << line;
        line.clear();
        used = 0;
        for (const QString& word : part.split(QLatin1Char(' ')))
            put(word, metrics.horizontalAdvance(word), false);
        lines << line;
        line.clear();
        used = 0;
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

} // namespace

// A font sized in pixels reports a point size of -1 and is left at its own size.
ChartStatistics::ChartStatistics(QCustomPlot* canvas)
    : QCPLayoutElement(canvas)
    , font_(canvas->font()) {
    // A little smaller than the axes' texts, so that the plot keeps its room at twice the scale.
    if (font_.pointSizeF() > 0)
        font_.setPointSizeF(font_.pointSizeF() * 0.85);
    setLayer(QStringLiteral("legend"));
    setMargins(QMargins(padding_px, 0, padding_px, padding_px));
}

void ChartStatistics::show(const SampleSummary& shown, bool fixed_flow_range) {
    const QStringList parts = chart_statistics_parts(shown, fixed_flow_range);
    if (parts == parts_)
        return;
    parts_ = parts;
    // Makes the next lay_out rebuild the lines even though the width is the same.
    laid_out_width_ = -1;
}

void ChartStatistics::set_keys_shown(bool shown) {
    if (shown == keys_shown_)
        return;
    keys_shown_ = shown;
    laid_out_width_ = -1;
}

void ChartStatistics::lay_out(int width) const {
    if (width == laid_out_width_)
        return;
    laid_out_width_ = width;
    const QFontMetricsF metrics(font_);
    lines_.clear();
    QStringList lines = flow(parts_, metrics, width);
    if (keys_shown_)
        lines << flow(chart_key_parts(), metrics, width);
    for (const QString& line : lines) {
        QStaticText text(line);
        text.setTextFormat(Qt::PlainText);
        // Prepared with the same font that draw sets, so the text layout is worked out here once
        // and not on every paint.
        text.prepare(QTransform(), font_);
        lines_.push_back(text);
    }
    // The reserve depends on the width alone, so new figures do not measure the typical texts
    // again.
    if (width != reserved_for_width_) {
        reserved_for_width_ = width;
        reserved_lines_ = int(flow(chart_typical_statistics_parts(), metrics, width).size());
    }
}

QStringList ChartStatistics::lines() const {
    QStringList texts;
    for (const QStaticText& line : lines_)
        texts << line.text();
    return texts;
}

int ChartStatistics::height_for(int width) const {
    lay_out(width);
    const int lines = std::max(int(lines_.size()), reserved_lines_);
    // Rounded up so the last line is not cut: 2 lines laid out, 3 reserved and a spacing of 14.4
    // give 44, plus the margins' 0 and 4, so 48.
    return int(std::ceil(QFontMetricsF(font_).lineSpacing() * lines)) + mMargins.top() +
           mMargins.bottom();
}

QSize ChartStatistics::minimumOuterSizeHint() const {
    // The strip spans the canvas's one column.
    const int width = mParentPlot->viewport().width() - mMargins.left() - mMargins.right();
    // At least 1, since a canvas not yet sized can leave nothing between the margins.
    return {0, height_for(std::max(width, 1))};
}

QSize ChartStatistics::maximumOuterSizeHint() const {
    // The same height as the minimum pins the strip's height, while its width stays free.
    return {QWIDGETSIZE_MAX, minimumOuterSizeHint().height()};
}

void ChartStatistics::draw(QCPPainter* painter) {
    lay_out(mRect.width());
    painter->setFont(font_);
    painter->setPen(QColor(60, 60, 60));
    const double spacing = QFontMetricsF(font_).lineSpacing();
    QPointF at(mRect.left(), mRect.top());
    for (const QStaticText& line : lines_) {
        // Static text is placed by its top left corner, not its baseline, so the first line starts
        // right at the rectangle's top.
        painter->drawStaticText(at, line);
        at.ry() += spacing;
    }
}
