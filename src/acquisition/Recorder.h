#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/LiveValues.h"
#include "common/clock.h"

#include <atomic>
#include <thread>

// Samples the live values on a grid of its own period on a worker thread. The worker never
// talks to the sensor: it reads what the window's poll keeps up to date.
class Recorder {
public:
    // `clock` is called from the worker thread.
    Recorder(const LiveValues& live, Clock clock);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Empties the rows; only while no worker runs.
    void clear();
    // Starts the worker, whose first row is taken at once at `start_time`. `period_s` >= 0.01.
    void start(double period_s, double start_time);
    // Tells the worker to stop; it sees this within one 2 ms pass.
    void request_stop();
    // Waits for the worker; true if there was one to wait for.
    bool join();

    bool is_recording() const { return is_recording_.load(); }
    bool has_worker() const { return record_thread.joinable(); }
    // The rows; read only while no worker runs.
    const AcquisitionData& data() const { return data_; }

    // A fresh clock reading for a row's Date stamp.
    double get_time() const { return clock_(); }

private:
    void record_data();

    const LiveValues& live_;
    Clock clock_;
    std::atomic<bool> is_recording_{false};
    std::thread record_thread;
    double start_time = 0;
    double acq_freq_float = 1.0;
    AcquisitionData data_;
};
