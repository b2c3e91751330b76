/*
 * Spells the platform calls with POSIX functions; on systems other than Linux the thread's name is
 * ignored.
 */
#include "common/platform_calls.h"

#include <pthread.h>

void name_this_thread(const char* name) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

void reload_time_zone() {
    tzset();
}

bool local_time(std::time_t seconds, std::tm& out) {
    return localtime_r(&seconds, &out) != nullptr;
}
