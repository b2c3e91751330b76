#include "window/ChartStatistics.h"

#include "window/ChartSamples.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace {

constexpr int padding_px = 4;

QString figure(double value) {
    return QString::number(value, 'f', 3);
}

QString counted(std::size_t count, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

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

const QStringList& key_parts() {
    static const QStringList parts{QStringLiteral("Keys: space pauses"), QStringLiteral("+ - zoom"),
                                   QStringLiteral("arrows pan"), QStringLiteral("Home follows"),
                                   QStringLiteral("Menu key: menu")};
    return parts;
}

const QStringList& typical_parts() {
    static const QStringList parts{QStringLiteral("Mean 00.000 \u03bcl/min"),
                                   QStringLiteral("SD 0.000"), QStringLiteral("CV 0.00 %"),
                                   QStringLiteral("Min 00.000, max 00.000"),
                                   QStringLiteral("00 samples")};
    return parts;
}

} // namespace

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
    QStringList parts;
    if (shown.count > 0) {
        parts << QStringLiteral("Mean %1 \u03bcl/min").arg(figure(shown.mean));
        parts << QStringLiteral("SD %1").arg(figure(shown.standard_deviation()));
        const double variation = shown.coefficient_of_variation();
        if (std::isfinite(variation))
            parts << QStringLiteral("CV %1 %").arg(QString::number(variation, 'f', 2));
        parts << QStringLiteral("Min %1, max %2").arg(figure(shown.minimum), figure(shown.maximum));
    }
    if (shown.count > 0 || shown.gaps > 0 || shown.not_measuring > 0) {
        QString count = counted(shown.count, QStringLiteral("sample"), QStringLiteral("samples"));
        if (shown.gaps > 0)
            count += QStringLiteral(", ") +
                     counted(shown.gaps, QStringLiteral("gap"), QStringLiteral("gaps"));
        parts << count;
    }
    if (shown.not_measuring > 0)
        parts << QStringLiteral("%1 not measuring, left out").arg(shown.not_measuring);
    if (fixed_flow_range)
        parts << QStringLiteral("Flow axis fixed");
    if (parts == parts_)
        return;
    parts_ = parts;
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
        lines << flow(key_parts(), metrics, width);
    for (const QString& line : lines) {
        QStaticText text(line);
        text.setTextFormat(Qt::PlainText);
        text.prepare(QTransform(), font_);
        lines_.push_back(text);
    }
    if (width != reserved_for_width_) {
        reserved_for_width_ = width;
        reserved_lines_ = int(flow(typical_parts(), metrics, width).size());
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
    return int(std::ceil(QFontMetricsF(font_).lineSpacing() * lines)) + mMargins.top() +
           mMargins.bottom();
}

QSize ChartStatistics::minimumOuterSizeHint() const {
    // The strip spans the canvas's one column.
    const int width = mParentPlot->viewport().width() - mMargins.left() - mMargins.right();
    return {0, height_for(std::max(width, 1))};
}

QSize ChartStatistics::maximumOuterSizeHint() const {
    return {QWIDGETSIZE_MAX, minimumOuterSizeHint().height()};
}

void ChartStatistics::draw(QCPPainter* painter) {
    lay_out(mRect.width());
    painter->setFont(font_);
    painter->setPen(QColor(60, 60, 60));
    const double spacing = QFontMetricsF(font_).lineSpacing();
    QPointF at(mRect.left(), mRect.top());
    for (const QStaticText& line : lines_) {
        painter->drawStaticText(at, line);
        at.ry() += spacing;
    }
}
