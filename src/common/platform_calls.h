#pragma once

#include <ctime>

// The few calls whose spelling differs by platform; each platform's file in common/platform/
// spells them, so no layer carries an #ifdef of its own.

// Names the calling thread for the system's tools (top, the debugger, the benchmarks' figures).
// At most 15 characters are kept; a platform without thread names ignores it.
void name_this_thread(const char* name);

// Reads the time zone from the environment again, so that a changed TZ takes effect.
void reload_time_zone();

// The local calendar time of `seconds` since the epoch; false where it has none.
bool local_time(std::time_t seconds, std::tm& out);
