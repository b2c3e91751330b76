#pragma once

#include <QString>

class QCPItemText;
class QCustomPlot;
struct SampleSummary;

// The corner that tells the statistics of the samples shown.
class ChartStatistics {
public:
    explicit ChartStatistics(QCustomPlot* canvas);

    // Tells the figures of `shown`; nothing while it holds no sample.
    void show(const SampleSummary& shown);
    // The text shown; empty while nothing is.
    QString text() const;

private:
    QCPItemText* label_;
};
