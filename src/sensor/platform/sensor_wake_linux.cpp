#include "sensor/platform/SensorWake.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <sys/timerfd.h>
#include <unistd.h>

// A periodic timer on the steady clock carries the grid, so a sleep is one read of its count
// of expiries. A wake() makes the timer expire at once and raises a flag beside it; the grid
// is set again on the next sleep. The mutex orders each setting of the timer against a wake(),
// so that the sensor thread never overwrites a wake-up it has not seen: only a wake() and the
// rare setting after one take it.

struct SensorWake::Handles {
    int timer = -1;
    std::mutex mutex;
    std::atomic<bool> raised{false};
    // The sensor thread's own: the grid, and whether the timer is still to be set to it.
    bool on_grid = false;
    bool set_timer = true;
    Steady::time_point next;
    std::chrono::nanoseconds period{0};

    // Called with the mutex held: the grid's ticks, or none off the grid. Ticks not yet read
    // are dropped.
    void set_to_grid() {
        itimerspec ticks{};
        if (on_grid) {
            ticks.it_value = at(next.time_since_epoch());
            ticks.it_interval = at(period);
        }
        ::timerfd_settime(timer, on_grid ? TFD_TIMER_ABSTIME : 0, &ticks, nullptr);
    }

    static timespec at(std::chrono::nanoseconds t) {
        return {time_t(t.count() / 1000000000), long(t.count() % 1000000000)};
    }
};

SensorWake::SensorWake()
    : handles_(std::make_unique<Handles>()) {
    // The steady clock is the monotonic one, on which the grid's instants are told.
    handles_->timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (handles_->timer < 0)
        throw std::runtime_error("the sensor thread's timer could not be made");
}

SensorWake::~SensorWake() {
    ::close(handles_->timer);
}

void SensorWake::wake() {
    Handles& h = *handles_;
    const std::lock_guard<std::mutex> lock(h.mutex);
    h.raised.store(true);
    itimerspec now{};
    now.it_value.tv_nsec = 1;
    ::timerfd_settime(h.timer, 0, &now, nullptr);
}

void SensorWake::follow_grid(Steady::time_point first, std::chrono::nanoseconds period) {
    Handles& h = *handles_;
    h.on_grid = true;
    h.next = first;
    h.period = period;
    h.set_timer = true;
}

void SensorWake::leave_grid() {
    handles_->on_grid = false;
    handles_->set_timer = true;
}

bool SensorWake::sleep_to_grid() {
    Handles& h = *handles_;
    for (;;) {
        if (h.set_timer) {
            const std::lock_guard<std::mutex> lock(h.mutex);
            if (h.raised.exchange(false))
                return true;
            // An instant that passed meanwhile makes the timer expire at once.
            h.set_to_grid();
            h.set_timer = false;
        }
        std::uint64_t expiries = 0;
        const ssize_t n = ::read(h.timer, &expiries, sizeof expiries);
        if (n < 0 && errno == EINTR)
            continue;
        // The timer now holds the wake-up's expiry instead of the grid: the flag is taken up
        // under the mutex above, and the grid set again after it.
        if (h.raised.load()) {
            h.set_timer = true;
            continue;
        }
        if (n == ssize_t(sizeof expiries))
            h.next += h.period * std::int64_t(expiries);
        return false;
    }
}

void SensorWake::sleep() {
    Handles& h = *handles_;
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(h.mutex);
            if (h.raised.exchange(false))
                return;
            if (h.set_timer) {
                h.set_to_grid();
                h.set_timer = false;
            }
        }
        std::uint64_t expiries = 0;
        [[maybe_unused]] const ssize_t n = ::read(h.timer, &expiries, sizeof expiries);
    }
}
