#include "window/FlowChart.h"

#include "common/numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

namespace {

double missing_as_nan(std::optional<double> value) {
    return value ? *value : std::numeric_limits<double>::quiet_NaN();
}

// Like an autoscale with a small margin; a single value or position still gets a visible span.
QCPRange padded(double lower, double upper) {
    if (lower == upper) {
        const double half = lower == 0 ? 1.0 : std::abs(lower) * 0.05;
        return {lower - half, upper + half};
    }
    const double margin = (upper - lower) * 0.05;
    return {lower - margin, upper + margin};
}

} // namespace

FlowChart::FlowChart(QCustomPlot* canvas)
    : canvas(canvas) {
    canvas->xAxis->setLabel(QStringLiteral("Time (s)"));
    canvas->yAxis->setLabel(QStringLiteral("Flow Rate (\u03bcl/min)"));
    ligneF = canvas->addGraph();
    ligneF->setLineStyle(QCPGraph::lsLine);
    ligneF->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    QPen pen(QColor(0, 0, 255));
    pen.setWidthF(2.0);
    ligneF->setPen(pen);
    ligneF->setAdaptiveSampling(true);
    // Segment by segment instead of one polyline: the same antialiased line for a third of the
    // cost at 300 points. Pictures saved as PDF still get the polyline.
    canvas->setPlottingHint(QCP::phFastPolylines, true);
}

double FlowChart::floor_quotient(double display_time, double display_freq) {
    const double remainder = std::fmod(display_time, display_freq);
    const double quotient = (display_time - remainder) / display_freq;
    double whole = std::floor(quotient);
    if (quotient - whole > 0.5)
        whole += 1.0;
    return whole;
}

void FlowChart::update_graph(std::optional<double> flowrate, double now) {
    if (!time0_graph)
        return;
    if (!(now - *time0_graph >= double(y_flow_data.size()) * display_freq_float))
        return;
    y_flow_data.push_back(missing_as_nan(flowrate));
    x_data.push_back(x_data.empty() ? 0.0 : x_data.back() + display_freq_float);
    draw();
}

void FlowChart::draw() {
    hand_points();
    const auto data = ligneF->data();
    // The key axis spans every drawn position, those of missing samples too, so that a gap at
    // either end stays visible.
    canvas->xAxis->setRange(padded(data->constBegin()->key, (data->constEnd() - 1)->key));
    bool found = false;
    const QCPRange values = ligneF->getValueRange(found);
    if (found)
        canvas->yAxis->setRange(padded(values.lower, values.upper));
    canvas->replot();
}

void FlowChart::hand_points() {
    const std::size_t size = x_data.size();
    if (size == 0)
        return;
    std::size_t first = 0;
    if (x_data.back() > display_time_float) {
        const double shown = floor_quotient(display_time_float, display_freq_float) + 1.0;
        first = shown < double(size) ? size - std::size_t(shown) : 0;
    }
    const auto data = ligneF->data();
    if (graph_in_step_ && drawn_from_ <= first && first <= drawn_to_ && drawn_to_ <= size) {
        // Positions only grow, so dropping the keys below the first shown one drops exactly
        // the samples that left the window.
        if (first > drawn_from_)
            data->removeBefore(x_data[first]);
        for (std::size_t i = drawn_to_; i < size; ++i)
            data->add(QCPGraphData(x_data[i], y_flow_data[i]));
    } else {
        QVector<QCPGraphData> points(static_cast<int>(size - first));
        for (std::size_t i = first; i < size; ++i)
            points[int(i - first)] = {x_data[i], y_flow_data[i]};
        data->set(points, true);
    }
    graph_in_step_ = true;
    drawn_from_ = first;
    drawn_to_ = size;
}

bool FlowChart::reset_graph(const QString& display_time_text, const QString& display_freq_text,
                            std::optional<double> flowrate, double now) {
    const std::optional<double> display_time = parse_number(display_time_text);
    const std::optional<double> display_freq = parse_number(display_freq_text);
    if (!display_time || !display_freq)
        return false;
    if (!(*display_time > *display_freq && *display_freq >= 0.1))
        return false;
    display_freq_float = *display_freq;
    display_time_float = *display_time;
    x_data.assign(1, 0.0);
    y_flow_data.assign(1, missing_as_nan(flowrate));
    time0_graph = now;
    graph_in_step_ = false;
    return true;
}
