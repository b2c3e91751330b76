#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

// Counts the longest time the window's event loop went without running a zero-time timer.
// It measures from construction, or from start() when it was made stopped.
class StallMeter {
public:
    explicit StallMeter(bool running = true) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        if (running)
            start();
    }

    void start() {
        clock_.start();
        last_ns_ = 0;
        longest_ns_ = 0;
        longest_start_ns_ = 0;
        longest_ms = 0;
        timer_.start();
    }
    // Ends the measurement; the longest gap in seconds.
    double stop() {
        tick();
        timer_.stop();
        return double(longest_ns_) / 1e9;
    }
    // When the longest gap began, in seconds from the start: a stall the program causes comes
    // at the same moment in every run, one that the machine's load causes does not.
    double longest_at() const { return double(longest_start_ns_) / 1e9; }

    qint64 longest_ms = 0;

    // Forgets the time since the last tick; called right after a wait in which the test itself
    // blocked the loop (a child process starting or ending), which is not the window's stall.
    void forget_gap() { last_ns_ = clock_.nsecsElapsed(); }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        if (now - last_ns_ > longest_ns_) {
            longest_ns_ = now - last_ns_;
            longest_start_ns_ = last_ns_;
            longest_ms = longest_ns_ / 1000000;
        }
        last_ns_ = now;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ns_ = 0;
    qint64 longest_ns_ = 0;
    qint64 longest_start_ns_ = 0;
};
