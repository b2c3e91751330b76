#include "acquisition/LiveValues.h"

LiveValues::LiveValues(const QString& fluid_in_use) {
    values_.fluid_in_use = fluid_in_use;
}

void LiveValues::set_reading(double flowrate, Clogging clog, quint64 poll,
                             const std::optional<QString>& new_fluid) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.flowrate = flowrate;
    values_.clog = clog;
    values_.poll = poll;
    values_.lost = false;
    if (new_fluid)
        values_.fluid_in_use = *new_fluid;
}

void LiveValues::set_lost() {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.lost = true;
}

LiveSnapshot LiveValues::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
}
