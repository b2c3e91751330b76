#pragma once

#include <QString>
#include <optional>
#include <vector>

class QCPGraph;
class QCustomPlot;

// The scrolling flow-rate chart. It samples the values the poll delivers on a grid of its own
// period F and, once the samples span more than the display window T, draws only the newest.
class FlowChart {
public:
    explicit FlowChart(QCustomPlot* canvas);

    // Takes a sample if one is due at `now`, then redraws.
    void update_graph(std::optional<double> flowrate, double now);
    // Restarts the chart from the two field texts (T, then F). Returns false, changing nothing,
    // when a text does not parse or the values are inconsistent.
    bool reset_graph(const QString& display_time_text, const QString& display_freq_text,
                     std::optional<double> flowrate, double now);
    void set_origin(double now) { time0_graph = now; }

    // The number of samples the chart shows once it scrolls: the floor quotient of T by F, plus
    // one. The quotient is taken from fmod so that T = 30 and F = 0.1 gives 299, not 300.
    static double floor_quotient(double display_time, double display_freq);

    QCustomPlot* canvas;
    QCPGraph* ligneF;
    // Positions in seconds and flow rates; a missing or not-a-number rate is NaN, a gap.
    std::vector<double> x_data;
    std::vector<double> y_flow_data;
    std::optional<double> time0_graph;
    double display_time_float = 30.0;
    double display_freq_float = 1.0;

private:
    void draw();
    void hand_points();

    // The graph holds the samples x_data[drawn_from_, drawn_to_) while `graph_in_step_`, so that
    // a new sample is added and the oldest dropped instead of handing over the whole window.
    bool graph_in_step_ = false;
    std::size_t drawn_from_ = 0;
    std::size_t drawn_to_ = 0;
};
