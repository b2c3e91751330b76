#pragma once

#include <QFont>
#include <QHash>
#include <QString>
#include <qcustomplot.h>

class QFontMetricsF;

// Tick steps of 1, 2, 2.5 and 5 times a power of ten, the smallest whose labels keep apart on
// the axis as long as it is now: a narrow chart at twice the scale gets few ticks, a wide one
// many, and the labels carry as many decimals as the step needs.
class ReadableTicker : public QCPAxisTicker {
public:
    explicit ReadableTicker(QCPAxis* axis)
        : axis_(axis) {}

protected:
    double getTickStep(const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale&, QChar, int) override;

private:
    QString label(double tick, double step) const;
    // The width of a label in the axis's font, measured once: the axis ends move with every
    // sample, while their labels, rounded to the step, seldom change, and shaping a text costs
    // more than the rest of choosing the step.
    double advance(const QString& text, const QFontMetricsF& metrics);

    QCPAxis* axis_;
    int decimals_ = 0;
    QFont measured_font_;
    QHash<QString, double> advances_;
};
