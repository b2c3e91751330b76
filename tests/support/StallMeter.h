#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

// Counts the longest time the window's event loop went without running a zero-time timer.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ms = std::max(longest_ms, clock_.restart()); });
        clock_.start();
        timer_.start();
    }
    qint64 longest_ms = 0;

    // Forgets the time since the last tick; called right after a wait in which the test itself
    // blocked the loop (a child process starting or ending), which is not the window's stall.
    void forget_gap() { clock_.restart(); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
};
