#include "sensor/platform/SensorWake.h"

#include <condition_variable>
#include <mutex>

// A flag under a condition variable, and the grid's arithmetic done here: the system's timer
// rounds a sleep's time-out all the same, so nothing finer is worth its own handle.

struct SensorWake::Handles {
    std::mutex mutex;
    std::condition_variable woken;
    bool raised = false;
    // The sensor thread's own.
    Steady::time_point next;
    std::chrono::nanoseconds period{0};
};

SensorWake::SensorWake()
    : handles_(std::make_unique<Handles>()) {}

SensorWake::~SensorWake() = default;

void SensorWake::wake() {
    {
        const std::lock_guard<std::mutex> lock(handles_->mutex);
        handles_->raised = true;
    }
    handles_->woken.notify_one();
}

void SensorWake::follow_grid(Steady::time_point first, std::chrono::nanoseconds period) {
    handles_->next = first;
    handles_->period = period;
}

void SensorWake::leave_grid() {}

bool SensorWake::sleep_to_grid() {
    Handles& h = *handles_;
    std::unique_lock<std::mutex> lock(h.mutex);
    if (h.woken.wait_until(lock, h.next, [&h] { return h.raised; })) {
        h.raised = false;
        return true;
    }
    // The first instant still to come, as a periodic timer's next tick.
    const Steady::time_point now = Steady::now();
    h.next += h.period;
    if (h.next <= now)
        h.next += ((now - h.next) / h.period + 1) * h.period;
    return false;
}

void SensorWake::sleep() {
    Handles& h = *handles_;
    std::unique_lock<std::mutex> lock(h.mutex);
    h.woken.wait(lock, [&h] { return h.raised; });
    h.raised = false;
}
