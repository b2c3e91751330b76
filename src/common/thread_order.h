#pragma once

// Tells ThreadSanitizer about an order between two threads that passes through the toolkit:
// its event queue, blocking queued calls and QThread::wait() lock with primitives the sanitizer
// cannot see, because the toolkit is not built with it. `published_by_this_thread(p)` marks
// that everything this thread did so far is handed over through `p`; a later
// `taken_over_from(p)` on another thread orders it after that. Elsewhere both compile to nothing.

#if defined(__SANITIZE_THREAD__)
#define PELORIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELORIN_THREAD_SANITIZER 1
#endif
#endif

#ifdef PELORIN_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>

inline void published_by_this_thread(const void* handle) {
    __tsan_release(const_cast<void*>(handle));
}
inline void taken_over_from(const void* handle) {
    __tsan_acquire(const_cast<void*>(handle));
}
#else
inline void published_by_this_thread(const void*) {}
inline void taken_over_from(const void*) {}
#endif
