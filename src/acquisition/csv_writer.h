#pragma once

#include "acquisition/AcquisitionRow.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;

// "%y/%m/%d_%H:%M:%S." in local time and the truncated hundredths, all from the one reading.
QString format_stamp(double wall_seconds);

// One CSV record with its CR LF; a field is quoted only if it holds a comma, a double quote,
// CR or LF, with inner quotes doubled.
QByteArray csv_record(const QStringList& fields);

// The header and every row, in order.
bool write_csv(QIODevice& out, const AcquisitionData& data);

// Replaces `path` with the whole file or leaves it as it was. Returns an empty text on
// success, otherwise why it failed, in words an operator can act on.
QString save_csv(const QString& path, const AcquisitionData& data);
