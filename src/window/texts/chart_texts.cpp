/*
 * Composes the chart's words from plain values and returns them; apart from two constant lists
 * built on first use, nothing here keeps state. Fixed labels come back as literals, while samples
 * and statistics have their numbers turned into text first, by number_text() or figure(), and then
 * set into a sentence. Both switches over enums go without a default, and the line after each
 * answers a value outside the enum with an empty string. The typical statistics parts imitate what
 * chart_statistics_parts() yields, so the two have to change together.
 */
#include "window/texts/chart_texts.h"

#include "common/numbers.h"
#include "window/chart/ChartSamples.h"

#include <QDir>
#include <cmath>

namespace {

// Fixed notation with three decimals: 12.5 reads "12.500", the trailing zeros kept.
QString figure(double value) {
    return QString::number(value, 'f', 3);
}

// Only a count of exactly 1 takes `one`, so nothing at all reads "0 samples".
QString counted(std::size_t count, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

} // namespace

QString chart_time_axis_label() {
    return QStringLiteral("Time (s)");
}

QString chart_flow_axis_label() {
    return QStringLiteral("Flow Rate (\u03bcl/min)");
}

QString chart_mark_text(bool paused, bool following) {
    // Paused outranks not following: when both hold, the corner shows the pause alone.
    if (paused)
        return QStringLiteral("Paused");
    if (!following)
        return QStringLiteral("Not following");
    return QString();
}

QString chart_menu_text(ChartMenuItem item) {
    switch (item) {
    case ChartMenuItem::pause:
        return QStringLiteral("Pause");
    case ChartMenuItem::resume:
        return QStringLiteral("Resume");
    case ChartMenuItem::follow:
        return QStringLiteral("Follow");
    case ChartMenuItem::fixed_flow_range:
        return QStringLiteral("Fixed flow range");
    case ChartMenuItem::include_zero:
        return QStringLiteral("Include zero");
    case ChartMenuItem::save_picture:
        return QStringLiteral("Save picture\u2026");
    case ChartMenuItem::keyboard_hint:
        return QStringLiteral("Alt+G gives the chart the keyboard");
    }
    return QString();
}

QString chart_sample_text(double seconds, double flow) {
    return QStringLiteral("%1 s\n%2 \u03bcl/min")
        .arg(number_text(round_decimal(seconds, 3)), number_text(flow));
}

// One arg() call fills all three places in a single pass, so a `what` that happens to hold "%2"
// stays as it is. Chained calls would put `from` into it.
QString chart_span_text(const QString& what, const QString& from, const QString& to) {
    return QStringLiteral("%1 %2\u2013%3").arg(what, from, to);
}

QString chart_span_since_text(const QString& what, const QString& from) {
    return QStringLiteral("%1 since %2").arg(what, from);
}

QStringList chart_statistics_parts(const SampleSummary& shown, bool fixed_flow_range) {
    QStringList parts;
    // Mean, deviation and extremes say something only once a sample exists; an empty summary
    // yields none of these parts.
    if (shown.count > 0) {
        parts << QStringLiteral("Mean %1 \u03bcl/min").arg(figure(shown.mean));
        parts << QStringLiteral("SD %1").arg(figure(shown.standard_deviation()));
        // The coefficient divides by the mean, so a mean of zero leaves no finite figure. Its part
        // is then dropped and the others stay.
        const double variation = shown.coefficient_of_variation();
        if (std::isfinite(variation))
            parts << QStringLiteral("CV %1 %").arg(QString::number(variation, 'f', 2));
        parts << QStringLiteral("Min %1, max %2").arg(figure(shown.minimum), figure(shown.maximum));
    }
    // Gaps or unmeasured samples bring in the count even when no sample is shown: none with two
    // gaps reads "0 samples, 2 gaps".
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
    return parts;
}

const QStringList& chart_typical_statistics_parts() {
    // The zeros stand in for digits, "00.000" for two before the point. The parts that appear only
    // at times, gaps, samples left out and the fixed axis, are not reckoned in.
    static const QStringList parts{QStringLiteral("Mean 00.000 \u03bcl/min"),
                                   QStringLiteral("SD 0.000"), QStringLiteral("CV 0.00 %"),
                                   QStringLiteral("Min 00.000, max 00.000"),
                                   QStringLiteral("00 samples")};
    return parts;
}

const QStringList& chart_key_parts() {
    static const QStringList parts{QStringLiteral("Keys: space pauses"), QStringLiteral("+ - zoom"),
                                   QStringLiteral("arrows pan"), QStringLiteral("Home follows"),
                                   QStringLiteral("Menu key: menu")};
    return parts;
}

QString picture_failure_text(PictureFailure failure) {
    switch (failure) {
    case PictureFailure::no_size:
        return QStringLiteral("The chart has no size to draw.");
    case PictureFailure::pdf_not_drawn:
        return QStringLiteral("The PDF could not be drawn.");
    case PictureFailure::png_not_drawn:
        return QStringLiteral("The PNG could not be drawn.");
    }
    return QString();
}

QString picture_dialog_title() {
    return QStringLiteral("Save picture");
}

QString picture_png_filter() {
    return QStringLiteral("PNG image (*.png)");
}

QString picture_pdf_filter() {
    return QStringLiteral("PDF document (*.pdf)");
}

QString picture_replace_question(const QString& file_name) {
    // The separators become the platform's own, backslashes on Windows, for reading only.
    return QStringLiteral("%1 already exists.\nDo you want to replace it?")
        .arg(QDir::toNativeSeparators(file_name));
}

QString picture_failed_title() {
    return QStringLiteral("Save failed");
}

QString picture_not_saved_text(const QString& file_name, const QString& why) {
    return QStringLiteral("The picture could not be saved to %1:\n%2")
        .arg(QDir::toNativeSeparators(file_name), why);
}

QString picture_creator() {
    return QStringLiteral("Pelorin monitor");
}

QString picture_title() {
    return QStringLiteral("Flow rate");
}
