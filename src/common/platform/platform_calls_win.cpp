#include "common/platform_calls.h"

#include <time.h>

// The names only serve the measurements, which are taken on Linux.
void name_this_thread(const char*) {}

void reload_time_zone() {
    _tzset();
}

bool local_time(std::time_t seconds, std::tm& out) {
    return localtime_s(&out, &seconds) == 0;
}
