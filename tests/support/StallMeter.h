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

private:
    QTimer timer_;
    QElapsedTimer clock_;
};
