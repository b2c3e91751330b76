/*
 * Each setter changes its fields under the one mutex and snapshot() copies the whole struct under
 * it, so a reader sees either all of an update or none of it.
 */
#include "acquisition/LiveValues.h"

LiveValues::LiveValues(const QString& fluid_in_use) {
    values_.fluid_in_use = fluid_in_use;
}

void LiveValues::set_reading(double flowrate, Clogging clog, quint64 poll,
                             const std::optional<QString>& new_fluid, const ReadingOrigin& origin) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.flowrate = flowrate;
    values_.clog = clog;
    values_.poll = poll;
    values_.lost = false;
    values_.state = origin.state;
    values_.state_since = origin.state_since;
    values_.clog_since = origin.clog_since;
    // Without a new liquid both entries stay as they were; a present but empty string still counts
    // as a change and overwrites both.
    if (new_fluid) {
        values_.fluid_in_use = *new_fluid;
        values_.sensor_liquid = *new_fluid;
    }
}

void LiveValues::set_sensor_liquid(const std::optional<QString>& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.sensor_liquid = entry;
}

void LiveValues::set_lost() {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.lost = true;
}

LiveSnapshot LiveValues::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
}
