#pragma once

#include "common/sensor_facts.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <deque>
#include <optional>

// The verdict a row records: a missing one is recorded as none.
inline Clogging clogging_from_verdict(std::optional<Clogging> clog) {
    return clog.value_or(Clogging::No);
}

// One recorded sample, kept compact because a recording at 10 ms for a whole day holds
// millions of them: the Date stamp is kept as the clock reading it is formed from and the
// liquid as an index into its recording's names; both are turned into text only when saved.
struct AcquisitionRow {
    double stamp_seconds; // wall-clock reading the Date stamp is formed from
    double time;          // seconds since the start, rounded to 2 decimals
    double flow_rate;     // µl/min, rounded to flow_decimals; meaningful only if has_flow_rate
    bool has_flow_rate;   // false before the first reading: the CSV field stays empty
    Clogging clogging;
    quint16 liquid; // index into AcquisitionData::liquids
};

// The rows of one acquisition and the liquid names they refer to.
class AcquisitionData {
public:
    void clear();
    bool empty() const { return rows.empty(); }
    std::size_t size() const { return rows.size(); }
    void append(double stamp_seconds, double time, std::optional<double> flow_rate,
                Clogging clogging, const QString& liquid);

    std::deque<AcquisitionRow> rows;
    QStringList liquids;
};
