#include "acquisition/AcquisitionRow.h"

#include <limits>

// A recording at 10 ms for a day holds millions of rows: a row stays within 32 bytes, which
// with the deque's own overhead keeps the memory per recorded row near 34 bytes.
static_assert(sizeof(AcquisitionRow) <= 32, "AcquisitionRow must stay compact");

void AcquisitionData::clear() {
    // Swapping gives the memory of a long recording back instead of keeping its blocks.
    std::deque<AcquisitionRow>().swap(rows);
    liquids.clear();
}

void AcquisitionData::append(double stamp_seconds, double time, std::optional<double> flow_rate,
                             Clogging clogging, const QString& liquid) {
    int index = liquids.indexOf(liquid);
    if (index < 0) {
        // The names come from the window's drop-down, so a handful at most.
        Q_ASSERT(liquids.size() <= std::numeric_limits<quint16>::max());
        index = liquids.size();
        liquids.append(liquid);
    }
    rows.push_back(AcquisitionRow{stamp_seconds, time, flow_rate.value_or(0.0),
                                  flow_rate.has_value(), clogging, quint16(index)});
}
