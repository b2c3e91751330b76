#pragma once

#include <chrono>
#include <memory>

// How the sensor thread sleeps between its exchanges: until the next instant of the poll's grid
// or until another thread has handed it something, whichever comes first. A period in which
// nobody hands it anything costs one system call, as a periodic timer's read does, and locks
// nothing. One implementation per platform (sensor_wake_linux.cpp, sensor_wake_win.cpp).
class SensorWake {
public:
    using Steady = std::chrono::steady_clock;

    SensorWake();
    ~SensorWake();
    SensorWake(const SensorWake&) = delete;
    SensorWake& operator=(const SensorWake&) = delete;

    // Any thread: ends the sleep in progress, or else the next one, at once.
    void wake();

    // The rest on the sensor thread only. From the next sleep on, the grid's instants are
    // `first` and every whole `period` after it, like a timer's ticks.
    void follow_grid(Steady::time_point first, std::chrono::nanoseconds period);
    void leave_grid();
    // Sleeps until the grid's next instant, or until a wake(); true when a wake() came, which
    // it takes up before an instant that is due as well. When one or more instants passed since
    // the last sleep (an exchange ran past them), it returns at once, and the grid goes on from
    // the first instant still to come.
    bool sleep_to_grid();
    // Sleeps until a wake(), off the grid.
    void sleep();

private:
    struct Handles;
    const std::unique_ptr<Handles> handles_;
};
