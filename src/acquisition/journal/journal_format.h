#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/RowFacts.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// The bytes of a journal file: a header, then records, each closed by the CRC-32 of its own
// bytes so that a record cut by a power cut, or whatever the file system left after it, is never
// read as a row. Numbers are little-endian; doubles keep their exact bits (a NaN flow, -0.0).
//
// Version 3, which this program writes; every record is 40 bytes:
//   header: magic "PLRNJRNL", u32 version, u32 journal id, f64 start time, f64 period,
//           u8 stop reason, 3 zero bytes, u32 CRC
//   row:    'R', u8 flags (bit 0 has flow, bits 1-2 clogging), u16 liquid index, u32 place,
//           u32 journal id, f64 stamp, f64 time, f64 flow, u32 CRC
//   name:   'N', u8 n, u16 index, u32 place, u32 journal id, u16 offset, u16 length,
//           n <= 20 bytes of the UTF-8 name at that offset, zero padding, u32 CRC
// A record's place is its number after the header, so it stands at header + 40 x place; with
// the journal id under the CRC, a record copied from another journal or to another place is
// damage, not a row. The header is rewritten in place (no new space needed) when the journal
// stops for a full disk, and again when it goes on.
//
// Version 2: a 32-byte header (magic, u32 version, f64 start, f64 period, u32 CRC), and records
// of 32 bytes without place or id: 'R', flags, u16 liquid, f64 stamp, f64 time, f64 flow, CRC;
// 'N', n, u16 index, u16 offset, u16 length, 20 bytes of name, CRC.
// Version 1: as version 2, but a name is one record 'L', u8 0, u16 index, u32 n, n bytes, CRC.
//
// Version 3 also has records of the rows' facts, described in journal_facts.h.
// A liquid's name comes before the first row that refers to it, and indices count up from 0.
namespace journal_format {

constexpr quint32 current_version = 3;
// Names come from the window's drop-down; a longer length field is damage, not a name.
constexpr quint32 longest_name_bytes = 4096;
constexpr int name_part_bytes = 20;
// The longest record of any version: a version 1 name.
constexpr qint64 longest_record = 8 + longest_name_bytes + 4;

constexpr int header_size(quint32 version) {
    return version >= 3 ? 40 : 32;
}
constexpr int record_size(quint32 version) {
    return version >= 3 ? 40 : 32;
}

// Why a journal ended before its recording did, as far as the writer could still say so.
enum class StopReason : quint8 { none = 0, disk_full = 1, write_failed = 2 };

struct Header {
    quint32 version = current_version;
    quint32 journal_id = 0;
    double start_time = 0;
    double period_s = 0;
    StopReason stop = StopReason::none;
};

// The CRC-32 (that of zip and PNG) with which every record ends.
quint32 crc32(const char* data, qsizetype size);
// Closes a record of `size` bytes with the CRC of all before its last four.
void seal(char* record, int size);

QByteArray encode_header(const Header& header);
// Versions 1 and 2 have no journal id and no stop reason.
QByteArray encode_row(quint32 version, const AcquisitionRow& row, quint32 place = 0,
                      quint32 journal_id = 0);
// The records of one liquid name: one for version 1, as many of the rows' size as the name
// needs for the later versions, the first at `place`.
QByteArray encode_name(quint32 version, quint16 index, const QString& name, quint32 place = 0,
                       quint32 journal_id = 0);

// A header whose magic and CRC hold and whose version this program knows; what its bytes hold,
// trusted or not.
std::optional<Header> decode_header(const char* bytes, qint64 size);
// A sound header of a version this program does not know: its records cannot be told.
bool later_version(const char* bytes, qint64 size);
// Whether a header's values are ones a window could have written: a start in the calendar from
// 1970 to 9999 and a period of at least 0.01 s (an infinite one took a single row).
bool header_values_trusted(double start_time, double period_s);

// Something that happened during a recording that its rows do not tell: a setting of the clock
// (at: when, by the clock as set; seconds: how far) or rows caught up after a stall (from: when
// the first was due, to: the last one's stamp; seconds: how late the first was; rows).
struct JournalEvent {
    enum class What : quint8 { clock_set = 1, caught_up = 2 };
    What what = What::clock_set;
    double from = 0;
    double to = 0;
    double seconds = 0;
    quint16 rows = 0;
};

// The record at the start of `bytes`, if it is a good one of a version in `versions`.
struct Record {
    enum class Kind { none, row, name_part, facts, event, other };
    Kind kind = Kind::none;
    quint32 version = 0;
    qint64 size = 0;
    quint32 place = 0;      // version 3 only
    quint32 journal_id = 0; // version 3 only
    AcquisitionRow row{};   // a row
    quint16 index = 0;      // a name part: the name's index
    int offset = 0;         // where the part goes in the name
    int length = 0;         // the name's whole length; a version 1 name is one part
    const char* part = nullptr;
    int part_bytes = 0;
    RowFacts facts;     // facts (journal_facts.h), version 3 only
    JournalEvent event; // an event (journal_facts.h), version 3 only
};
// `versions` is a set of bits, bit v for version v.
constexpr unsigned versions_bit(quint32 version) {
    return 1u << version;
}
constexpr unsigned any_version = versions_bit(1) | versions_bit(2) | versions_bit(3);
Record decode_record(const char* bytes, qint64 available, unsigned versions);
// A record of version 3 or later whose kind this program does not tell: a sound frame of the
// rows' size with a place and a journal id (kind `other`), so that a kind a later program adds
// is passed over as a record of its journal, not as damage.
Record decode_frame(const char* bytes, qint64 available);

} // namespace journal_format
