#pragma once

#include <cstddef>
#include <optional>
#include <vector>

// The chart's display window T and sampling period F.
struct ChartFields {
    double window_s; // T
    double period_s; // F
};

// What the chart's fields must be and what they decide: the restart's acceptance, the samples'
// positions and how many of the newest samples a full window shows. The session, the chart and
// the window's field marks all ask here, so the rule has one home.
namespace chart_rule {

constexpr double shortest_period_s = 0.1;

// Which part of the rule a pair of field values breaks.
enum class Broken {
    nothing,
    display_time_unreadable, // T's text is not a number
    display_freq_unreadable, // F's text is not a number
    display_freq_short,      // F below the shortest period (or not a number at all: nan)
    window_not_longer,       // T not above F: the rule that joins the two fields
};

// Whether F is below the shortest sampling period (nan included), whatever T is.
inline bool period_too_short(double display_freq) {
    return !(display_freq >= shortest_period_s);
}

// Which part of the rule each field's value breaks: its own part (readable; for F, not below the
// shortest period), else window_not_longer for both fields when T is not above F. None (a
// missing value) is an unreadable text. This is the rule; everything below is read from it.
struct FieldFaults {
    Broken display_time = Broken::nothing;
    Broken display_freq = Broken::nothing;
};
FieldFaults faults(std::optional<double> display_time, std::optional<double> display_freq);

// What a restart refuses for, and which fields it names: a field's own part before the one that
// joins them, which names both; of two fields that each break their own, T when `time_first`,
// else F.
struct Refused {
    Broken broken = Broken::nothing;
    bool display_time = false;
    bool display_freq = false;
};
Refused refused(const FieldFaults& faults, bool time_first);

// The first part of the rule the values break, in the order a restart tests them: T's own, F's
// own, then the one that joins them.
inline Broken broken(std::optional<double> display_time, std::optional<double> display_freq) {
    return refused(faults(display_time, display_freq), true).broken;
}

// Q: the floor quotient of T by F as the chart has always formed it: r = fmod(T, F),
// q = (T − r) / F, rounded to the nearest whole number with an exact half rounding down.
// For T = 30 and F = 0.1 it is 299, not the 300 of floor(T / F).
double floor_quotient(double display_time, double display_freq);

// Where the sample after `last` stands: 0.0 for the first, else the last position plus F.
// Positions come from repeated addition, never from a multiple of F.
inline double next_position(std::optional<double> last, double display_freq) {
    return last ? *last + display_freq : 0.0;
}

// A run of samples the chart appends as one: `count` samples of `flowrate` (none: gaps), which
// count in the statistics unless the sensor said its flow was no measurement.
struct Run {
    std::optional<double> flowrate;
    std::size_t count = 0;
    bool measuring = true;
};
// The runs for `instants` chart instants served by one reading: when the grid skipped instants
// nobody was running to sample (`skipped`), the first of them stands for all as one gap; the
// instants that fell due while the sensor was quiet (`gaps`) are gaps; a sample the sensor says
// is no measurement is drawn but kept out of the statistics.
std::vector<Run> runs(std::optional<double> flowrate, std::size_t instants, bool gaps, bool skipped,
                      bool measuring);

// How many of the newest samples the chart shows once the last position lies beyond T:
// N = Q + 1, or all `size` of them when they are fewer.
std::size_t shown_samples(double display_time, double display_freq, std::size_t size);

} // namespace chart_rule
