#pragma once

#include "common/sensor_facts.h"

#include <QString>
#include <QtGlobal>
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
};

// Written on the sensor thread with every reading, read by the recorder's worker without
// waiting for the poll; one small mutex keeps the values whole and together.
class LiveValues {
public:
    explicit LiveValues(const QString& fluid_in_use);

    // The reading of poll number `poll`. A liquid changes with the first reading taken after its
    // frame was sent, so that a row never pairs a reading with a liquid it was not taken with.
    void set_reading(double flowrate, Clogging clog, quint64 poll,
                     const std::optional<QString>& new_fluid = std::nullopt);
    // The sensor counts as quiet, or its connection ended; the next reading ends it. The last
    // reading stays for the readout, which shows it greyed.
    void set_lost();
    LiveSnapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    LiveSnapshot values_;
};
