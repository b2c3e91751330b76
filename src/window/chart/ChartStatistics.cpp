#include "window/chart/ChartStatistics.h"

#include "window/chart/ChartSamples.h"
#include "window/texts/chart_texts.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr int padding_px = 4;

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
    const QStringList parts = chart_statistics_parts(shown, fixed_flow_range);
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

double ChartStatistics::advance(const QString& piece) const {
    auto found = pieces_.find(piece);
    if (found == pieces_.end()) {
        QStaticText text(piece);
        text.setTextFormat(Qt::PlainText);
        text.prepare(QTransform(), font_);
        found = pieces_.insert(piece, {text, text.size().width(), false});
    }
    found->used = true;
    return found->advance;
}

// The lines that `parts` flow into at `width`, apart by a gap; a part wider than a line is
// broken between its words. Each piece is shaped once, for its width and its drawing alike, and
// a line measured by the sum of its pieces with a pixel to spare for each.
std::vector<ChartStatistics::Line> ChartStatistics::flow(const QStringList& parts,
                                                         double width) const {
    const QFontMetricsF metrics(font_);
    if (gaps_for_ != metrics.height()) {
        gaps_for_ = metrics.height();
        wide_gap_advance_ = metrics.horizontalAdvance(QStringLiteral("   "));
        narrow_gap_advance_ = metrics.horizontalAdvance(QStringLiteral(" "));
    }
    std::vector<Line> lines;
    Line line;
    double used = 0;
    const auto end_line = [&] {
        if (!line.text.isEmpty())
            lines.push_back(std::move(line));
        line = Line();
        used = 0;
    };
    const auto put = [&](const QString& piece, double piece_advance, bool wide) {
        const double gap_advance = wide ? wide_gap_advance_ : narrow_gap_advance_;
        if (!line.text.isEmpty() && used + gap_advance + 1.0 + piece_advance + 1.0 > width)
            end_line();
        if (line.text.isEmpty()) {
            line.text = piece;
            line.pieces.push_back({0.0, piece});
            line.advance = piece_advance;
            used = piece_advance + 1.0;
        } else {
            line.text += (wide ? QStringLiteral("   ") : QStringLiteral(" ")) + piece;
            line.pieces.push_back({line.advance + gap_advance, piece});
            line.advance += gap_advance + piece_advance;
            used += gap_advance + 1.0 + piece_advance + 1.0;
        }
    };
    for (const QString& part : parts) {
        const double part_advance = advance(part);
        if (part_advance + 1.0 <= width) {
            put(part, part_advance, true);
            continue;
        }
        end_line();
        for (const QString& word : part.split(QLatin1Char(' ')))
            put(word, advance(word), false);
        end_line();
    }
    end_line();
    return lines;
}

void ChartStatistics::lay_out(int width) const {
    if (width == laid_out_width_)
        return;
    laid_out_width_ = width;
    for (auto& piece : pieces_)
        piece.used = false;
    lines_ = flow(parts_, width);
    if (keys_shown_) {
        std::vector<Line> keys = flow(chart_key_parts(), width);
        std::move(keys.begin(), keys.end(), std::back_inserter(lines_));
    }
    if (width != reserved_for_width_) {
        reserved_for_width_ = width;
        reserved_lines_ = int(flow(chart_typical_statistics_parts(), width).size());
    }
    // Only the pieces of these lines are kept: the figures change with every sample.
    for (auto it = pieces_.begin(); it != pieces_.end();)
        it = it->used ? std::next(it) : pieces_.erase(it);
}

QStringList ChartStatistics::lines() const {
    QStringList texts;
    for (const Line& line : lines_)
        texts << line.text;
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
    for (const Line& line : lines_) {
        // Each piece where the line's own text would put it.
        for (const auto& piece : line.pieces)
            painter->drawStaticText(at + QPointF(piece.first, 0.0), pieces_[piece.second].text);
        at.ry() += spacing;
    }
}
