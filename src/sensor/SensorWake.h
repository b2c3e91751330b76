#pragma once

#include <chrono>
#include <memory>

// How the sensor thread sleeps between its exchanges: until the next instant of the poll's grid
// or until another thread has handed it something, whichever comes first. A sleep is one system
// call, as the least a thread on a grid can cost; nothing is locked or woken on the way back.
// One implementation per platform (sensor_wake_posix.cpp, sensor_wake_win.cpp).
class SensorWake {
public:
    using Steady = std::chrono::steady_clock;

    SensorWake();
    ~SensorWake();
    SensorWake(const SensorWake&) = delete;
    SensorWake& operator=(const SensorWake&) = delete;

    // Any thread: ends the sleep in progress, or else the next one, at once.
    void wake();
    // The sensor thread only. Sleeps until `deadline`, or until a wake(); true when a wake() came,
    // which it takes up. A deadline already past still takes up a wake() that came before it, so
    // that exchanges that keep running late never shut the other threads out.
    bool sleep_until(Steady::time_point deadline);
    // The same without a deadline.
    void sleep();

private:
    struct Handles;
    const std::unique_ptr<Handles> handles_;
};
