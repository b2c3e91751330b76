#include "common/clock.h"

#include <ctime>

double grid_clock_seconds() {
    timespec now{};
#ifdef CLOCK_BOOTTIME
    // The monotonic clock stops while the system is suspended; this one does not.
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0)
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
#endif
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
