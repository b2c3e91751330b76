/*
 * Decides whether the chart's window and period can be accepted, and how its samples are counted
 * and grouped. faults() marks each field by itself, and refused() reduces the two marks to the
 * single complaint a restart gives.
 */
#include "session/ChartRule.h"

#include <cmath>

namespace chart_rule {

FieldFaults faults(std::optional<double> display_time, std::optional<double> display_freq) {
    FieldFaults faults;
    if (!display_time)
        faults.display_time = Broken::display_time_unreadable;
    if (!display_freq)
        faults.display_freq = Broken::display_freq_unreadable;
    else if (period_too_short(*display_freq))
        faults.display_freq = Broken::display_freq_short;
    // Negated so that a nan fails as well. A field with a fault of its own keeps it: with T = 0.05
    // and F = 0.05, F stays display_freq_short and only T gets window_not_longer.
    if (display_time && display_freq && !(*display_time > *display_freq)) {
        if (faults.display_time == Broken::nothing)
            faults.display_time = Broken::window_not_longer;
        if (faults.display_freq == Broken::nothing)
            faults.display_freq = Broken::window_not_longer;
    }
    return faults;
}

Refused refused(const FieldFaults& faults, bool time_first) {
    const auto own = [](Broken broken) {
        return broken != Broken::nothing && broken != Broken::window_not_longer;
    };
    const bool time_own = own(faults.display_time);
    const bool freq_own = own(faults.display_freq);
    if (time_own && (!freq_own || time_first))
        return {faults.display_time, true, false};
    if (freq_own)
        return {faults.display_freq, false, true};
    // Neither field has a fault of its own here, so faults() gave both the joint one and looking
    // at T is enough.
    if (faults.display_time == Broken::window_not_longer)
        return {Broken::window_not_longer, true, true};
    return {};
}

double floor_quotient(double display_time, double display_freq) {
    const double remainder = std::fmod(display_time, display_freq);
    const double quotient = (display_time - remainder) / display_freq;
    double whole = std::floor(quotient);
    if (quotient - whole > 0.5)
        whole += 1.0;
    return whole;
}

std::size_t shown_samples(double display_time, double display_freq, std::size_t size) {
    const double shown = floor_quotient(display_time, display_freq) + 1.0;
    // Compared as doubles before the cast: a nan or a huge count fails the test and yields size,
    // not an out-of-range conversion.
    return shown < double(size) ? std::size_t(shown) : size;
}

} // namespace chart_rule

std::vector<chart_rule::Run> chart_rule::runs(std::optional<double> flowrate, std::size_t instants,
                                              bool gaps, bool skipped, bool measuring) {
    std::vector<Run> runs;
    // With 5 instants and a skip, one gap is followed by a run of 4.
    if (skipped && instants > 0) {
        runs.push_back({std::nullopt, 1, true});
        --instants;
    }
    if (instants > 0)
        runs.push_back({gaps ? std::nullopt : flowrate, instants, measuring});
    return runs;
}
