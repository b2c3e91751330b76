#pragma once

#include <functional>

// Wall-clock seconds since the epoch. Every "now" of the window and the recorder goes through
// a Clock so that tests can step time instead of waiting for it; the recorder calls it from its
// worker thread, so a replacement must be safe to call from any thread.
using Clock = std::function<double()>;

double wall_clock_seconds();
