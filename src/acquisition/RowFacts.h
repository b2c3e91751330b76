#pragma once

#include "common/sensor_facts.h"

#include <QString>
#include <limits>
#include <optional>

// What a recorded row carried beyond its CSV fields: whether its reading was fresh, and the
// sensor's state, verdict and liquid setting of that reading. Told row by row, on the thread
// that takes the rows, or read back from a journal.
struct RowFacts {
    static constexpr double none = std::numeric_limits<double>::quiet_NaN();

    double stamp = 0; // the Date stamp's clock reading
    double time = 0;  // the Time column
    bool has_flow = false;
    // It carries the same reading as the row before it.
    bool repeated = false;
    Clogging clogging = Clogging::No;
    // The reading's state; FLOW MEASUREMENT for a row without a reading.
    SensorState state = SensorState::flow_measurement;
    // The instants at which the reading's state and verdict began, on the grid clock: they tell
    // one episode from the next, also across rows that carry no reading. NaN without a reading.
    double state_key = none;
    double clog_key = none;
    // The same instants on the wall clock, as told to the operator.
    double state_since = none;
    double clog_since = none;
    QString liquid;
    // The sensor's own liquid setting, once read at its connection: its entry, empty when the
    // sensor named none the monitor knows; none while not read.
    std::optional<QString> sensor_liquid;
};

// Same key: both NaN, or equal.
inline bool same_key(double a, double b) {
    return a == b || (a != a && b != b);
}
