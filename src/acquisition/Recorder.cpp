#include "acquisition/Recorder.h"

#include "common/numbers.h"

#include <chrono>
#include <utility>

Recorder::Recorder(const LiveValues& live, Clock clock)
    : live_(live)
    , clock_(std::move(clock)) {}

Recorder::~Recorder() {
    request_stop();
    join();
}

void Recorder::clear() {
    data_.clear();
}

void Recorder::start(double period_s, double start_time_s) {
    // Assigning over a running std::thread would terminate the program.
    if (record_thread.joinable()) {
        request_stop();
        join();
    }
    start_time = start_time_s;
    acq_freq_float = period_s;
    is_recording_.store(true);
    record_thread = std::thread(&Recorder::record_data, this);
}

void Recorder::request_stop() {
    is_recording_.store(false);
}

bool Recorder::join() {
    if (!record_thread.joinable())
        return false;
    record_thread.join();
    return true;
}

void Recorder::record_data() {
    // The grid grows by one period per appended row, so rows missed during a stall are caught up
    // one per pass and the grid never drifts.
    double next_time = start_time;
    while (is_recording_.load()) {
        const double t = clock_();
        const double time = round_decimal(t - start_time, 2);
        const LiveSnapshot live = live_.snapshot();
        const Clogging clogging = clogging_from_verdict(live.clog);
        const double stamp = get_time();
        if (t >= next_time) {
            data_.append(stamp, time, live.flowrate, clogging, live.fluid_in_use);
            next_time += acq_freq_float;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
