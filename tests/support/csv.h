#pragma once

#include "acquisition/csv_writer.h"

#include <QBuffer>
#include <QByteArray>

// The bytes the CSV writer makes of `data`: what a save of those rows must leave in the file.
inline QByteArray csv_bytes(const AcquisitionData& data) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!write_csv(buffer, data))
        return "write_csv failed";
    return buffer.data();
}
