#pragma once

#include "acquisition/RowEvents.h"
#include "common/sensor_facts.h"
#include "session/SensorEpisode.h"
#include "session/sensor_thread/Schedule.h"

#include <QString>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

// What a stopped recording's summary says of the sensor's episodes during it, clipped to it.
struct RecordingEpisodes {
    std::size_t not_measuring_rows = 0;
    std::vector<SensorEpisode> not_measuring;
    std::vector<SensorEpisode> clogging;
};

// The rows of a recording that carry each of its episodes, as the rows told them, and those
// taken while the sensor was not measuring.
void count_carried(RecordingEpisodes& during, const RowEvents& rows);

// The sensor's state and its episodes over the session, followed from the readings delivered to
// the session, on the session's thread.
class Episodes {
public:
    // The oldest go beyond this many.
    static constexpr std::size_t most_kept = 10000;

    // Follows the state and verdict of a delivered reading, taken at `at` (wall clock); true when
    // it changed what the sensor says of itself.
    bool follow(const DueReading& due, double at);
    // The connection ended at `at` (wall clock), after `rows` rows: nothing is known any more of
    // what the sensor says, until the next connection's first reading.
    void connection_ended(double at, std::size_t rows);
    // A new connection, whose first reading sets the state again.
    void connection_began() { sensor_state_.reset(); }

    // The state the connected sensor reports while it is not "FLOW MEASUREMENT", else none,
    // and since when (wall clock).
    std::optional<SensorState> not_measuring_state() const;
    double not_measuring_since() const { return state_since_; }
    // Oldest first.
    const std::deque<SensorEpisode>& all() const { return episodes_; }
    // The episodes between `from` and `to` (wall clock), clipped to them and counted against a
    // recording of `rows` rows.
    RecordingEpisodes during(double from, double to, std::size_t rows) const;

private:
    void begin(SensorEpisode::Kind kind, double at, double key, std::size_t rows,
               SensorState state = SensorState::flow_measurement, Clogging verdict = Clogging::No);
    // Ends the open episodes of these kinds.
    void end(bool not_measuring, bool clogging, double at, std::size_t rows);

    // None before the connection's first reading.
    std::optional<SensorState> sensor_state_;
    double state_since_ = 0;
    std::deque<SensorEpisode> episodes_;
};
