#pragma once

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// Writes all of `bytes` or fails. A file that fills up first takes part of a write without an
// error; writing the rest is what brings out the reason (no space, file too large).
bool write_all(QIODevice& out, const char* bytes, qint64 size);
inline bool write_all(QIODevice& out, const QByteArray& bytes) {
    return write_all(out, bytes.constData(), bytes.size());
}
