/*
 * Gives the system clock's time as fractional seconds; setting that clock shifts it.
 */
#include "common/clock.h"

#include <chrono>

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
