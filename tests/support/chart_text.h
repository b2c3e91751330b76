#pragma once

#include "common/numbers.h"
#include "window/chart/ChartStatistics.h"

#include <QStringList>
#include <qcustomplot.h>
#include <vector>

// What a series holds, as "key:value" pairs in number text, so that exact values compare and a
// failure shows them.
inline QString points_text(const QCPGraph* graph) {
    QStringList points;
    const auto data = graph->data();
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        points << number_text(it->key) + QLatin1Char(':') + number_text(it->value);
    return points.join(QLatin1Char(' '));
}

inline QString keys_text(const std::vector<double>& keys, std::size_t from = 0) {
    QStringList texts;
    for (std::size_t i = from; i < keys.size(); ++i)
        texts << number_text(keys[i]);
    return texts.join(QLatin1Char(' '));
}

inline QString graph_keys_text(const QCPGraph* graph) {
    QStringList texts;
    const auto data = graph->data();
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        texts << number_text(it->key);
    return texts.join(QLatin1Char(' '));
}

// The chart's statistics strip, found where the plot's layout holds it, below the plot.
inline const ChartStatistics& statistics_strip(QCustomPlot* plot) {
    for (QCPLayoutElement* element : plot->plotLayout()->elements(true))
        if (auto* strip = dynamic_cast<ChartStatistics*>(element))
            return *strip;
    qFatal("the chart has no statistics strip");
}
