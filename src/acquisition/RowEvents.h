#pragma once

#include "acquisition/RecordingEvents.h"
#include "acquisition/RowFacts.h"
#include "common/sensor_facts.h"

#include <QString>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

// A run of rows that carry one state other than FLOW MEASUREMENT, or one verdict of clogging:
// the rows, and the instant the episode began by its key.
struct CarriedSpan {
    bool clogging = false; // else a state
    SensorState state = SensorState::flow_measurement;
    Clogging verdict = Clogging::No;
    double key = RowFacts::none;
    double since = RowFacts::none;
    double first_stamp = 0;
    double last_stamp = 0;
    std::size_t first_row = 0;
    std::size_t rows = 0;
    // The stamp of the first row after it that no longer carried it; NaN if none did.
    double ended = RowFacts::none;
};

// The runs of rows without a fresh reading that are worth a line: a row without flow rate, or
// repeats of a reading more than this old by their last row's Time.
constexpr double long_outage_s = 1.0;

// Whether a run of rows without a fresh reading gets a line of its own.
bool outage_is_listed(std::size_t without_flow, double reading_age_s);

// Follows the rows as they are taken and keeps what they tell beyond their CSV fields: the
// totals of rows without a fresh reading, the outages, the spans of states, verdicts, liquids
// and of a sensor set to another liquid. Pure: the same facts give the same events, live or
// read back from a journal.
class RowEvents {
public:
    void row(const RowFacts& facts);
    void clear() { *this = RowEvents(); }

    std::size_t rows() const { return rows_; }
    std::size_t repeated() const { return repeated_; }
    std::size_t without_flow() const { return without_flow_; }
    // The outages in order, the last one included while it lasts.
    const RecordingEvents& outages() const { return outages_; }
    const RecordingEvents& liquids() const { return liquids_.spans(); }
    const RecordingEvents& sensor_liquids() const { return sensor_liquids_; }
    // The runs of carried states and verdicts, in the order they began; a run broken only by
    // rows without a reading goes on as one.
    const std::vector<CarriedSpan>& carried() const { return carried_; }
    // The rows that carried the episode of this kind that began at `key`.
    std::size_t rows_carrying(bool clogging, double key) const;

private:
    void follow_outage(const RowFacts& facts);
    void follow_carried(bool clogging, bool carries, double key, double since,
                        const RowFacts& facts);
    void follow_sensor_liquid(const RowFacts& facts);

    std::size_t rows_ = 0;
    std::size_t repeated_ = 0;
    std::size_t without_flow_ = 0;
    RecordingEvents outages_;
    // The run going on: an outage, once listed, is the last of outages_.
    std::optional<RecordingEvent> run_;
    bool run_listed_ = false;
    double fresh_time_ = RowFacts::none;
    LiquidSpans liquids_;
    RecordingEvents sensor_liquids_;
    bool sensor_liquid_open_ = false;
    std::vector<CarriedSpan> carried_;
    // Where the open state and verdict runs stand in carried_, if any.
    std::optional<std::size_t> open_state_;
    std::optional<std::size_t> open_clog_;
};
