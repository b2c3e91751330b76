#pragma once

#include "common/clock.h"

#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

// A clock the test steps by hand. The recorder reads it from its own thread: counting the
// readings made off the thread that built the clock lets a test wait until the worker has made
// passes that saw the latest step, instead of guessing how long a pass takes.
class FakeClock {
public:
    static constexpr double default_start = 1689157149.25; // 23/07/12_10:19:09.25 in UTC

    explicit FakeClock(double start = default_start)
        : start_(start)
        , now_(start) {}

    double operator()() const { return now_.load(); }
    void set(double t) { now_.store(t); }
    void advance(double seconds) { now_.store(now_.load() + seconds); }
    Clock function() {
        return [this] {
            // The sensor thread reads it too, to pick the readings the window is due for; only
            // the recorder's readings count as its passes.
            if (std::this_thread::get_id() != owner_ &&
                QThread::currentThread()->objectName() != QLatin1String("sensor"))
                worker_reads_.fetch_add(1);
            return now_.load();
        };
    }

    long worker_reads() const { return worker_reads_.load(); }
    // Until the worker has read the clock `more` more times; it reads it twice a pass.
    bool wait_for_worker_reads(long more) const {
        const long seen = worker_reads_.load();
        return QTest::qWaitFor([&] { return worker_reads_.load() >= seen + more; }, 5000);
    }
    // Moves the clock to `elapsed_s` after its start and waits for several whole passes there.
    bool step_to(double elapsed_s) {
        set(start_ + elapsed_s);
        return wait_for_worker_reads(12);
    }

private:
    const double start_;
    std::atomic<double> now_;
    std::atomic<long> worker_reads_{0};
    const std::thread::id owner_ = std::this_thread::get_id();
};
