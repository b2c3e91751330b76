#pragma once

#include "acquisition/Journal.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <cstring>

// Journal bytes made by hand, for the cases a running writer never makes: a header with values
// no window accepts, and the first version's records, which the program reads but no longer
// writes. The layout is the journal's own (see Journal.cpp).
namespace journal_bytes {

inline void put_f64(char* out, double value) {
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, out);
}

// Closes a record of `size` bytes with the CRC of all before its last four.
inline void seal(char* record, int size) {
    qToLittleEndian(journal_crc32(record, size - 4), record + size - 4);
}

inline QByteArray header(quint32 version, double start_time, double period_s) {
    char p[32] = {'P', 'L', 'R', 'N', 'J', 'R', 'N', 'L'};
    qToLittleEndian(version, p + 8);
    put_f64(p + 12, start_time);
    put_f64(p + 20, period_s);
    seal(p, 32);
    return QByteArray(p, 32);
}

inline QByteArray row(double stamp, double time, double flow, quint16 liquid) {
    char p[32] = {'R', 1};
    qToLittleEndian(liquid, p + 2);
    put_f64(p + 4, stamp);
    put_f64(p + 12, time);
    put_f64(p + 20, flow);
    seal(p, 32);
    return QByteArray(p, 32);
}

// A name record of the first version: variable in size.
inline QByteArray v1_liquid(quint16 index, const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    QByteArray bytes(12 + utf8.size(), '\0');
    bytes[0] = 'L';
    qToLittleEndian(index, bytes.data() + 2);
    qToLittleEndian(quint32(utf8.size()), bytes.data() + 4);
    std::memcpy(bytes.data() + 8, utf8.constData(), std::size_t(utf8.size()));
    seal(bytes.data(), bytes.size());
    return bytes;
}

} // namespace journal_bytes
