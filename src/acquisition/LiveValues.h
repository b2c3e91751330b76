#pragma once

#include <QString>
#include <mutex>
#include <optional>

// The live values the recorder samples, as one consistent copy.
struct LiveSnapshot {
    std::optional<double> flowrate; // µl/min, already rounded to 3 decimals
    std::optional<QString> clog;    // the sensor's verdict text
    QString fluid_in_use;
};

// Written by the window thread on every reading and on Apply, read by the recorder's worker
// without waiting for the poll; one small mutex keeps every value whole.
class LiveValues {
public:
    explicit LiveValues(const QString& fluid_in_use);

    void set_reading(double flowrate, const QString& clog);
    void set_fluid(const QString& fluid_in_use);
    LiveSnapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    LiveSnapshot values_;
};
