/*
 * Picks the smallest step of the form 1, 2, 2.5 or 5 times a power of ten whose labels have room
 * on the axis. getTickStep leaves the matching digit count in decimals_, which label() reads both
 * while widths are measured and when getTickLabel writes the final text.
 */
#include "window/ReadableTicker.h"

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
    const QFontMetricsF metrics(axis_->tickLabelFont());
    constexpr double mantissas[] = {1.0, 2.0, 2.5, 5.0};
    // Starts at or below one pixel per step: a span of 10 over 500 pixels starts at 0.01, half a
    // pixel.
    const int smallest = int(std::floor(std::log10(span / length)));
    for (int power = smallest; power < smallest + 30; ++power) {
        for (const double mantissa : mantissas) {
            const double step = mantissa * std::pow(10.0, power);
            // Set before label() measures with it. A mantissa of 2.5 needs an extra digit up to
            // power 0: 0.25 takes two decimals, 25 none.
            decimals_ = std::max(0, -power) + (mantissa == 2.5 && power <= 0 ? 1 : 0);
            const double room = step / span * length;
            double need = metrics.height() * 2.5;
            if (across) {
                const double widest = std::max(metrics.horizontalAdvance(label(range.lower, step)),
                                               metrics.horizontalAdvance(label(range.upper, step)));
                need = widest + metrics.averageCharWidth() * 4;
            }
            if (room >= need)
                return step;
        }
    }
    return QCPAxisTicker::getTickStep(range);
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
