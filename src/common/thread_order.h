#pragma once

#include <QMetaObject>
#include <QObject>
#include <utility>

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

// The one address the hand-overs of post_to() are marked on.
inline char hand_over_mark;

// Marks the hand-over when the toolkit moves a call into the copy it queues: everything this
// thread wrote before, the call's own captures among them, is then ordered before the call. As
// the last capture of the call it is moved last.
struct HandOver {
    HandOver() = default;
    HandOver(const HandOver&) { published_by_this_thread(&hand_over_mark); }
    HandOver(HandOver&&) noexcept { published_by_this_thread(&hand_over_mark); }
    HandOver& operator=(const HandOver&) = delete;
    HandOver& operator=(HandOver&&) = delete;
};

// Runs `call` on the thread of `receiver`, later (queued) or while this thread waits
// (Qt::BlockingQueuedConnection). Every call that crosses threads goes through here, so the
// compiler checks it and the hand-over is marked once: what this thread did before is ordered
// before the call, and for a blocking call what the call did is ordered before the return.
template <typename Call>
void post_to(QObject* receiver, Call&& call, Qt::ConnectionType type = Qt::QueuedConnection) {
    QMetaObject::invokeMethod(
        receiver,
        [call = std::forward<Call>(call), mark = HandOver()]() mutable {
            taken_over_from(&hand_over_mark);
            call();
            published_by_this_thread(&hand_over_mark);
        },
        type);
    if (type == Qt::BlockingQueuedConnection)
        taken_over_from(&hand_over_mark);
}
