#pragma once

#include "common/sensor_facts.h"

#include <QString>
#include <QtGlobal>
#include <limits>
#include <mutex>
#include <optional>

// The live values the recorder samples, as one consistent copy.
struct LiveSnapshot {
    std::optional<double> flowrate; // µl/min, already rounded to flow_decimals
    std::optional<Clogging> clog;   // the sensor's verdict
    QString fluid_in_use;
    // The number of the poll that took the reading, 0 before the first: two rows with the same
    // number repeat one reading, as they do during a stall shorter than the sensor takes to count
    // as quiet.
    quint64 poll = 0;
    // The sensor is disconnected or quiet since the last reading: a row taken now has no reading,
    // since the last one is no longer a measurement of the flow now.
    bool lost = false;
    // The reading's state, and the instants (on the grid clock) at which the connection's
    // readings began to say that state and that verdict: they name the episode a row carries.
    SensorState state = SensorState::flow_measurement;
    double state_since = std::numeric_limits<double>::quiet_NaN();
    double clog_since = std::numeric_limits<double>::quiet_NaN();
    // The sensor's own liquid setting once it is known (read at the connection, or applied): its
    // entry, empty when the sensor named none the monitor knows; none while not known.
    std::optional<QString> sensor_liquid;
};

// Where a reading's state and verdict began, as the sensor thread follows them.
struct ReadingOrigin {
    SensorState state = SensorState::flow_measurement;
    double state_since = std::numeric_limits<double>::quiet_NaN();
    double clog_since = std::numeric_limits<double>::quiet_NaN();
};

// Written on the sensor thread with every reading, read by the recorder's worker without
// waiting for the poll; one small mutex keeps the values whole and together.
class LiveValues {
public:
    explicit LiveValues(const QString& fluid_in_use);

    // The reading of poll number `poll`. A liquid changes with the first reading taken after its
    // frame was sent, so that a row never pairs a reading with a liquid it was not taken with.
    // A liquid applied is also the sensor's own setting from then on.
    void set_reading(double flowrate, Clogging clog, quint64 poll,
                     const std::optional<QString>& new_fluid = std::nullopt,
                     const ReadingOrigin& origin = {});
    // The sensor counts as quiet, or its connection ended; the next reading ends it. The last
    // reading stays for the readout, which shows it greyed.
    void set_lost();
    // The sensor's own liquid setting as read (an entry, empty for one the monitor does not
    // know), or none once nothing is known of it (a connection ended).
    void set_sensor_liquid(const std::optional<QString>& entry);
    LiveSnapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    LiveSnapshot values_;
};
