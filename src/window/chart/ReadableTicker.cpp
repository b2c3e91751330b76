#include "window/chart/ReadableTicker.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

double ReadableTicker::getTickStep(const QCPRange& range) {
    const bool across = axis_->orientation() == Qt::Horizontal;
    const QRect rect = axis_->axisRect()->rect();
    const double length = across ? rect.width() : rect.height();
    const double span = range.size();
    if (!(length > 0) || !(span > 0) || !std::isfinite(span))
        return QCPAxisTicker::getTickStep(range);
    const QFont& font = axis_->tickLabelFont();
    if (font != measured_font_) {
        measured_font_ = font;
        advances_.clear();
    }
    const QFontMetricsF metrics(font);
    const double line_height = metrics.height();
    const double gap = metrics.averageCharWidth() * 4;
    constexpr double mantissas[] = {1.0, 2.0, 2.5, 5.0};
    const int smallest = int(std::floor(std::log10(span / length)));
    for (int power = smallest; power < smallest + 30; ++power) {
        for (const double mantissa : mantissas) {
            const double step = mantissa * std::pow(10.0, power);
            const double room = step / span * length;
            // A step whose room cannot hold even the gap between two labels is passed over
            // unmeasured: the small steps' labels change with every sample, and each new one
            // would be shaped for nothing.
            if (across ? room < gap : room < line_height * 2.5)
                continue;
            decimals_ = std::max(0, -power) + (mantissa == 2.5 && power <= 0 ? 1 : 0);
            if (!across)
                return step;
            const double widest = std::max(advance(label(range.lower, step), metrics),
                                           advance(label(range.upper, step), metrics));
            if (room >= widest + gap)
                return step;
        }
    }
    // The decimals of the last step tried, as the library's own step gets them.
    decimals_ = std::max(0, -(smallest + 29));
    return QCPAxisTicker::getTickStep(range);
}

double ReadableTicker::advance(const QString& text, const QFontMetricsF& metrics) {
    const auto known = advances_.constFind(text);
    if (known != advances_.constEnd())
        return *known;
    // A long run pans over ever new labels; a few hundred are worth keeping at a time.
    if (advances_.size() >= 512)
        advances_.clear();
    const double width = metrics.horizontalAdvance(text);
    advances_.insert(text, width);
    return width;
}

QString ReadableTicker::getTickLabel(double tick, const QLocale&, QChar, int) {
    return label(tick, 0.0);
}

QString ReadableTicker::label(double tick, double step) const {
    if (step > 0)
        tick = std::round(tick / step) * step;
    // A tick at zero reached from below reads 0, not -0.
    if (std::abs(tick) < 0.5 * std::pow(10.0, -decimals_))
        tick = 0.0;
    return QString::number(tick, 'f', decimals_);
}
