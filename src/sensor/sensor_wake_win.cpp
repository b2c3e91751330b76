#include "sensor/SensorWake.h"

#include <condition_variable>
#include <mutex>

// A flag under a condition variable. The sleep's time-out is rounded by the system's timer all
// the same, so nothing finer is worth its own handle here.

struct SensorWake::Handles {
    std::mutex mutex;
    std::condition_variable woken;
    bool raised = false;
};

SensorWake::SensorWake()
    : handles_(std::make_unique<Handles>()) {}

SensorWake::~SensorWake() = default;

void SensorWake::wake() {
    {
        const std::lock_guard<std::mutex> lock(handles_->mutex);
        handles_->raised = true;
    }
    handles_->woken.notify_one();
}

bool SensorWake::sleep_until(Steady::time_point deadline) {
    std::unique_lock<std::mutex> lock(handles_->mutex);
    handles_->woken.wait_until(lock, deadline, [this] { return handles_->raised; });
    const bool raised = handles_->raised;
    handles_->raised = false;
    return raised;
}

void SensorWake::sleep() {
    std::unique_lock<std::mutex> lock(handles_->mutex);
    handles_->woken.wait(lock, [this] { return handles_->raised; });
    handles_->raised = false;
}
