#pragma once

#include "common/clock.h"

#include <optional>
#include <vector>

// Compares the wall clock, which stamps the rows' Date, with the grid clock, which nobody sets
// and which runs the rows' Time, and notes every setting of the former. A setting moves the one
// against the other at once; a slew moves it by a small rate, and is not a setting.
class ClockWatch {
public:
    // Between two looks, while no recording runs, a setting is a move of more than this.
    static constexpr double clock_step_s = 0.5;
    // A slew moves the wall clock against the grid clock at most this fast (seconds per second):
    // the system's own limit for a clock being pulled into line.
    static constexpr double slew_at_most = 0.0005;

    // The computer's clock was set: at `at` by the clock as set, by `by_s` seconds.
    struct Step {
        double at;
        double by_s;
    };

    // Both clocks are read on the caller's thread; the first look is taken now.
    ClockWatch(Clock clock, Clock grid_clock);

    // Looks at both clocks again, and notes a setting since the last look. `row_period_s`: the
    // running recording's period, none while none runs; a setting that moves the rows' Date
    // against their Time by more than one row's period is noted however small. True if it noted
    // one.
    bool look(std::optional<double> row_period_s);

    // How far the wall clock has to move against the grid clock between two looks `apart_s`
    // seconds apart (on the grid clock) to count as set.
    static double least_setting_s(std::optional<double> row_period_s, double apart_s);

    // Every setting noted, in order.
    const std::vector<Step>& steps() const { return steps_; }

private:
    Clock clock_;
    Clock grid_clock_;
    // The wall clock less the grid clock, and the grid clock, at the last look.
    double offset_ = 0;
    double grid_at_ = 0;
    std::vector<Step> steps_;
};
