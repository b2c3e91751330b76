#pragma once

#include "acquisition/journal/journal_format.h"

#include <QByteArray>
#include <QString>

// Journal bytes made by hand through the journal's own format, for the cases a running writer
// never makes: a header with values no window accepts, a stop the writer marked, and the older
// versions' records, which the program reads but no longer writes.
namespace journal_bytes {

namespace format = journal_format;

// The size of a version's header and records.
inline int header_size(quint32 version = format::current_version) {
    return format::header_size(version);
}
inline int record_size(quint32 version = format::current_version) {
    return format::record_size(version);
}
// Where record `place` of a version stands in its file.
inline int record_at(int place, quint32 version = format::current_version) {
    return header_size(version) + place * record_size(version);
}

inline QByteArray header(quint32 version, double start_time, double period_s,
                         quint32 journal_id = 0,
                         format::StopReason stop = format::StopReason::none) {
    format::Header h;
    h.version = version;
    h.journal_id = journal_id;
    h.start_time = start_time;
    h.period_s = period_s;
    h.stop = stop;
    return format::encode_header(h);
}

// A row of version 1 or 2, which are alike, with a flow.
inline QByteArray row(double stamp, double time, double flow, quint16 liquid) {
    return format::encode_row(2, AcquisitionRow{stamp, time, flow, true, Clogging::No, liquid});
}

// A name record of the first version: variable in size.
inline QByteArray v1_liquid(quint16 index, const QString& name) {
    return format::encode_name(1, index, name);
}

// The journal id in a version 3 header.
inline quint32 journal_id_of(const QByteArray& journal) {
    const auto h = format::decode_header(journal.constData(), journal.size());
    return h ? h->journal_id : 0;
}

// The journal with its header replaced by one of the same id holding `start_time`, `period_s`
// and `stop`.
inline QByteArray with_header(const QByteArray& journal, double start_time, double period_s,
                              format::StopReason stop = format::StopReason::none) {
    return header(format::current_version, start_time, period_s, journal_id_of(journal), stop) +
           journal.mid(header_size());
}

} // namespace journal_bytes
