#pragma once

#include <algorithm>
#include <functional>

// Wall-clock seconds since the epoch. Every "now" of the window and the recorder goes through
// a Clock so that tests can step time instead of waiting for it; the recorder calls it from its
// worker thread, so a replacement must be safe to call from any thread.
using Clock = std::function<double()>;

double wall_clock_seconds();

// Seconds on a clock that nobody sets: it only moves forward, and it goes on counting while
// the computer sleeps, so the time between two readings is the time that really passed. The
// grids of the recording, the readout and the chart run on it; only stamps come from the wall
// clock. Safe to call from any thread.
double grid_clock_seconds();

// A grid of period `period_s` this late for its next instant has not been running (the computer
// slept, the process was stopped): the instants it missed are skipped, not made up afterwards.
// Shorter delays, as a loaded machine has them, are caught up instant by instant. The recording's
// grid, the readout's and the chart's all hold to it.
inline double catch_up_bound_s(double period_s) {
    return std::max(2.0, 2.0 * period_s);
}
