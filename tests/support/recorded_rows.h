#pragma once

#include "acquisition/RecordedRows.h"

// Every row of `rows` at once, handed over as a save reads them: for a look at a short
// recording.
inline AcquisitionData read_all(const RecordedRows& rows) {
    AcquisitionData data;
    rows.read([&data](const AcquisitionRow& row, const QStringList& liquids) {
        data.rows.push_back(row);
        data.liquids = liquids;
        return true;
    });
    return data;
}
