/*
 * Detects settings of the wall clock by how far its offset from the grid clock moves between one
 * look and the next.
 */
#include "session/ClockWatch.h"

#include <algorithm>
#include <cmath>

ClockWatch::ClockWatch(Clock clock, Clock grid_clock)
    : clock_(std::move(clock))
    , grid_clock_(std::move(grid_clock)) {
    grid_at_ = grid_clock_();
    offset_ = clock_() - grid_at_;
}

double ClockWatch::least_setting_s(std::optional<double> row_period_s, double apart_s) {
    const double setting = row_period_s ? std::min(clock_step_s, *row_period_s) : clock_step_s;
    // For looks 3600 s apart a slew may account for 1.8 s, which then outweighs the 0.5 s.
    return std::max(setting, slew_at_most * std::abs(apart_s));
}

bool ClockWatch::look(std::optional<double> row_period_s) {
    const double grid = grid_clock_();
    const double wall = clock_();
    const double offset = wall - grid;
    const double moved = offset - offset_;
    const bool set =
        std::isfinite(moved) && std::abs(moved) > least_setting_s(row_period_s, grid - grid_at_);
    if (set)
        steps_.push_back({wall, moved});
    // Kept even when nothing was noted, so that small moves do not add up over several looks.
    offset_ = offset;
    grid_at_ = grid;
    return set;
}
