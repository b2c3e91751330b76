#pragma once

#include "common/clock.h"

#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

// A clock the test steps by hand. The recorder reads it from its own thread: counting the
// readings made off the thread that built the clock lets a test wait until the worker has made
// passes that saw the latest step, instead of guessing how long a pass takes.
//
// It is two clocks: function() reads the wall clock, grid_function() a clock nobody sets. Both
// move together with set() and advance(); step_wall() sets the wall clock alone, as an operator
// or a time server does.
class FakeClock {
public:
    static constexpr double default_start = 1689157149.25; // 23/07/12_10:19:09.25 in UTC

    explicit FakeClock(double start = default_start)
        : start_(start)
        , now_(start) {}

    // The wall clock's reading.
    double operator()() const { return now_.load() + wall_offset_.load(); }
    // The grid clock's reading, which starts equal to the wall clock's.
    double grid() const { return now_.load(); }
    void set(double t) { now_.store(t - wall_offset_.load()); }
    void advance(double seconds) { now_.store(now_.load() + seconds); }
    void step_wall(double seconds) { wall_offset_.store(wall_offset_.load() + seconds); }
    Clock function() {
        return [this] {
            count_read();
            return (*this)();
        };
    }
    Clock grid_function() {
        return [this] {
            count_read();
            return grid();
        };
    }

    long worker_reads() const { return worker_reads_.load(); }
    // Until the worker has read the clock `more` more times; it reads it twice a pass.
    bool wait_for_worker_reads(long more) const {
        const long seen = worker_reads_.load();
        return QTest::qWaitFor([&] { return worker_reads_.load() >= seen + more; }, 5000);
    }
    // Moves the clock to `elapsed_s` after its start and waits for several whole passes there:
    // the grid clock's elapsed time, the wall clock with it as far as it was not stepped alone.
    bool step_to(double elapsed_s) {
        now_.store(start_ + elapsed_s);
        return wait_for_worker_reads(12);
    }

private:
    void count_read() {
        // The sensor thread reads it too, to pick the readings the window is due for; only the
        // recorder's readings count as its passes.
        if (std::this_thread::get_id() != owner_ &&
            QThread::currentThread()->objectName() != QLatin1String("sensor"))
            worker_reads_.fetch_add(1);
    }

    const double start_;
    std::atomic<double> now_;
    std::atomic<double> wall_offset_{0};
    std::atomic<long> worker_reads_{0};
    const std::thread::id owner_ = std::this_thread::get_id();
};
