#pragma once

#include "acquisition/LiveValues.h"
#include "sensor/SensorLink.h"
#include "session/sensor_thread/Schedule.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// The session's half on the sensor thread. It takes every poll as it ends: it keeps the live
// values that the recorder samples, runs the schedule that decides which readout and chart
// instants each poll serves, pairs a liquid just sent with the first reading taken after it,
// and hands the session whatever a poll served. Everything here runs on the sensor thread
// except tell(), the one way in from the session's thread.
class SensorSide {
public:
    // `hand_over` is called on the sensor thread and must carry the value to the session's
    // thread.
    SensorSide(LiveValues& live, std::function<void(const DueReading& due)> hand_over);
    SensorSide(const SensorSide&) = delete;
    SensorSide& operator=(const SensorSide&) = delete;

    // From the session's thread: a change of the connection or the chart, applied before the
    // next poll is looked at. A poll being looked at meanwhile is finished first, so once tell()
    // has returned, a reading of an ended connection can no longer reach the live values.
    void tell(const ScheduleChange& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        changes_.push_back(change);
    }

    // Called on the sensor thread: how many rows the recorder has taken so far.
    void set_row_counter(std::function<std::size_t()> rows_taken) {
        rows_taken_ = std::move(rows_taken);
    }

    // The link's poll sink.
    void polled(const SensorLink::Poll& poll);
    // The link's liquid hook: the frame for `entry` has left the port.
    void liquid_sent(const QString& entry);

private:
    LiveValues& live_;
    const std::function<void(const DueReading&)> hand_over_;
    // Held while a poll is looked at, and by tell().
    std::mutex mutex_;
    std::vector<ScheduleChange> changes_;
    Schedule schedule_;
    // A liquid sent but not yet paired with a reading.
    std::optional<QString> liquid_sent_;
    std::function<std::size_t()> rows_taken_;
    // The connection's last reading's state and verdict, and the unreadable reply last told;
    // none before the connection's first reading.
    std::optional<SensorState> last_state_;
    std::optional<Clogging> last_verdict_;
    // When (requested, on the grid clock) the last state and verdict began.
    double state_since_ = 0;
    double verdict_since_ = 0;
    UnreadableCode unreadable_told_;
};
