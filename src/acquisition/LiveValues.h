#pragma once

#include <QString>
#include <mutex>
#include <optional>

// The live values the recorder samples, as one consistent copy.
struct LiveSnapshot {
    std::optional<double> flowrate; // µl/min, already rounded to 3 decimals
    std::optional<QString> clog;    // the sensor's verdict text
    QString fluid_in_use;
    // False before the first reading and from the moment the sensor stops answering or the
    // connection ends, until the next reading: a row taken then repeats the last values.
    bool fresh = false;
};

// Written on the sensor thread with every reading, read by the recorder's worker without
// waiting for the poll; one small mutex keeps the values whole and together.
class LiveValues {
public:
    explicit LiveValues(const QString& fluid_in_use);

    // A liquid changes with the first reading taken after its frame was sent, so that a row
    // never pairs a reading with a liquid it was not taken with.
    void set_reading(double flowrate, const QString& clog,
                     const std::optional<QString>& new_fluid = std::nullopt);
    void set_fluid(const QString& fluid_in_use);
    // The values stay, but no longer come from a sensor that answers.
    void set_stale();
    LiveSnapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    LiveSnapshot values_;
};
