#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

// What the flow samples of a span come to. Missing and non-finite samples are gaps, and samples
// taken while the sensor said its flow was no measurement are no measurements: each counted
// apart and left out of the statistics. The line draws both kinds of finite sample alike.
struct SampleSummary {
    std::size_t count = 0; // finite measurements
    std::size_t gaps = 0;
    std::size_t not_measuring = 0; // finite samples that are no measurement
    double mean = 0.0;
    // The sum of the squared deviations from the mean, merged as Chan's parallel form does,
    // so that a long span keeps its precision.
    double m2 = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    // Indices of the first sample that holds the minimum and of the one that holds the maximum.
    std::size_t minimum_at = 0;
    std::size_t maximum_at = 0;
    // The extremes of every finite sample, measurement or not, as the line draws them.
    std::size_t drawn = 0;
    double lowest = 0.0;
    double highest = 0.0;
    std::size_t lowest_at = 0;
    std::size_t highest_at = 0;

    void add(std::size_t index, double value, bool measuring = true);
    void merge(const SampleSummary& later);
    // The sample standard deviation (divided by count − 1); 0 for a single sample.
    double standard_deviation() const;
    // The standard deviation in % of the mean's magnitude; NaN for a mean of zero.
    double coefficient_of_variation() const;
};

// The chart's samples since the last restart and the rule that places them, without a widget:
// a sample appends a position and a flow rate, a restart starts again with one. The whole
// history stays, and any span of it is summed up, or thinned to the pixels that draw it, in a
// time that does not grow with its length.
class ChartSamples {
public:
    // Appends `count` samples of `flowrate`; a missing one is NaN, a gap. `measuring` is false
    // while the sensor says its flow is no measurement.
    void add(std::optional<double> flowrate, std::size_t count = 1, bool measuring = true);
    // Starts again with T, F and one sample at position 0, taken at `now`.
    void restart(double display_time, double display_freq, std::optional<double> flowrate,
                 double now, bool measuring = true);
    void set_origin(double now) { time0_graph_ = now; }

    // Positions in seconds, formed by repeated addition of F.
    const std::vector<double>& x_data() const { return x_data_; }
    // Flow rates as they were taken (µl/min): NaN for a missing one, an infinity as it came.
    const std::vector<double>& y_flow_data() const { return y_flow_data_; }
    // Whether sample i was taken while the sensor measured.
    bool measuring(std::size_t i) const { return !not_measuring_[i]; }
    const std::optional<double>& time0_graph() const { return time0_graph_; }
    double display_time_float() const { return display_time_float_; }
    double display_freq_float() const { return display_freq_float_; }
    std::size_t size() const { return x_data_.size(); }
    // Counts the restarts, so that a view can tell whether the samples it drew are still these.
    std::size_t restarts() const { return restarts_; }

    // Of the first `size` samples, the first that the chart shows while it follows: the first
    // of all until the last of them lies beyond T, then the first of the newest N.
    std::size_t following_from(std::size_t size) const;
    // The samples whose positions lie within [lower, upper], as indices [from, to).
    std::pair<std::size_t, std::size_t> within(double lower, double upper) const;
    SampleSummary summary(std::size_t from, std::size_t to) const;

    // What draws the samples [from, to) on `columns` pixel columns: the samples themselves
    // while they are at most four a column; else, for each column in order, its first and last
    // sample and the extremes of all its samples, and a gap at its end when it holds one. Every
    // point is a sample's own position and value; a gap (a non-finite value too) is NaN.
    std::vector<std::pair<double, double>> points(std::size_t from, std::size_t to,
                                                  int columns) const;

private:
    // Summaries of every whole run of block_size samples, and of every whole run of
    // super_block_size, so that a span is summed up from at most a few hundred parts.
    static constexpr std::size_t block_size = 64;
    static constexpr std::size_t super_block_size = block_size * 64;

    std::vector<double> x_data_;
    std::vector<double> y_flow_data_;
    std::vector<bool> not_measuring_;
    std::optional<double> time0_graph_;
    double display_time_float_ = 30.0;
    double display_freq_float_ = 1.0;
    std::size_t restarts_ = 0;
    std::vector<SampleSummary> blocks_;
    std::vector<SampleSummary> super_blocks_;
};
