/*
 * Defines the bytes of a journal: a sealed header, and records that begin with a type byte and end
 * with a CRC-32 of everything before it. The encode functions build complete records in memory;
 * decode_record goes the other way, trying the layouts of the versions asked for and returning
 * kind none if nothing fits. Version 3 gives each record a place and a journal id at fixed
 * offsets, so that decode_frame can read them whatever the type. Facts and event records are left
 * to journal_facts, whose results are wrapped in the same Record.
 */
#include "acquisition/journal/journal_format.h"

#include "acquisition/journal/journal_facts.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace journal_format {

namespace {

constexpr char magic[8] = {'P', 'L', 'R', 'N', 'J', 'R', 'N', 'L'};
constexpr char row_type = 'R';
constexpr char name_type = 'N';
constexpr char liquid_type = 'L';
constexpr int liquid_head_size = 8;
// The window accepts no shorter period.
constexpr double shortest_period_s = 0.01;
// Start times up to the end of year 9999: what a date in the offer can show.
constexpr double latest_start_s = 253402300800.0;

// Builds the table for the usual reflected CRC-32 at compile time, one entry per byte value. Entry
// 128, for example, is shifted down to 1 in seven steps, and the eighth turns it into 0xEDB88320.
constexpr std::array<quint32, 256> make_crc_table() {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<quint32, 256> crc_table = make_crc_table();

void put_u16(char* out, quint16 value) {
    qToLittleEndian(value, out);
}
void put_u32(char* out, quint32 value) {
    qToLittleEndian(value, out);
}
void put_f64(char* out, double value) {
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, out);
}
quint16 get_u16(const char* in) {
    return qFromLittleEndian<quint16>(in);
}
quint32 get_u32(const char* in) {
    return qFromLittleEndian<quint32>(in);
}
double get_f64(const char* in) {
    const quint64 bits = qFromLittleEndian<quint64>(in);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Reads `size` bytes unasked, so callers compare it with what is available first.
bool sealed(const char* record, int size) {
    return get_u32(record + size - 4) == crc32(record, size - 4);
}

// Where the fields after the type byte stand: version 3 puts its place and id first.
struct Layout {
    int size;
    int fields; // the row's doubles, or the name's offset field
};
// Three doubles and the CRC follow the fields' offset: 12 + 24 + 4 = 40 for version 3, 4 + 24 + 4
// = 32 before.
constexpr Layout layout(quint32 version) {
    return version >= 3 ? Layout{40, 12} : Layout{32, 4};
}

Record decode_row(const char* p, qint64 available, quint32 version) {
    const Layout at = layout(version);
    Record record;
    if (available < at.size || !sealed(p, at.size))
        return record;
    // Bit 0 tells whether there is a reading and bits 1 and 2 hold the clogging verdict: flags of
    // 5 mean a reading with verdict 2.
    const quint8 flags = quint8(p[1]);
    const quint8 clogging = quint8(flags >> 1);
    // Refuses unknown bits and verdicts even under a matching CRC, before the cast to Clogging.
    if ((flags & ~0x7u) != 0 || clogging > quint8(Clogging::Partial))
        return record;
    record.kind = Record::Kind::row;
    record.version = version;
    record.size = at.size;
    if (version >= 3) {
        record.place = get_u32(p + 4);
        record.journal_id = get_u32(p + 8);
    }
    // Filled by position: stamp, time, flow rate, has-flow, clogging, liquid. A change in the
    // order of AcquisitionRow's members has to be followed here.
    record.row = AcquisitionRow{get_f64(p + at.fields),      get_f64(p + at.fields + 8),
                                get_f64(p + at.fields + 16), (flags & 1) != 0,
                                Clogging(clogging),          get_u16(p + 2)};
    return record;
}

Record decode_name_part(const char* p, qint64 available, quint32 version) {
    const Layout at = layout(version);
    Record record;
    if (available < at.size || !sealed(p, at.size))
        return record;
    const int n = quint8(p[1]);
    const int offset = get_u16(p + at.fields);
    const int length = get_u16(p + at.fields + 2);
    // Keeps the part inside the record and inside the name it claims to belong to. A part without
    // bytes is accepted only for an empty name.
    if (n > name_part_bytes || length > int(longest_name_bytes) || offset + n > length ||
        (n == 0 && length != 0))
        return record;
    record.kind = Record::Kind::name_part;
    record.version = version;
    record.size = at.size;
    if (version >= 3) {
        record.place = get_u32(p + 4);
        record.journal_id = get_u32(p + 8);
    }
    record.index = get_u16(p + 2);
    record.offset = offset;
    record.length = length;
    // Points into the caller's buffer, so the record's text is valid only as long as those bytes
    // are.
    record.part = p + at.fields + 4;
    record.part_bytes = n;
    return record;
}

// A version 1 name is one record of varying size: an 8-byte head, the text and the CRC. A name of
// 5 bytes takes 8 + 5 + 4 = 17.
Record decode_v1_name(const char* p, qint64 available) {
    Record record;
    if (available < liquid_head_size)
        return record;
    const quint32 n = get_u32(p + 4);
    // The length is not yet covered by any check, so it is limited and compared with the available
    // bytes before the CRC is looked for behind it. The sum is made in 64 bits and cannot wrap.
    if (n > longest_name_bytes || available < liquid_head_size + qint64(n) + 4)
        return record;
    const int body = liquid_head_size + int(n);
    if (get_u32(p + body) != crc32(p, body))
        return record;
    record.kind = Record::Kind::name_part;
    record.version = 1;
    record.size = body + 4;
    record.index = get_u16(p + 2);
    // The whole name comes as a single part, so callers can treat it like the name parts of later
    // versions.
    record.length = int(n);
    record.part = p + liquid_head_size;
    record.part_bytes = int(n);
    return record;
}

Record decode_facts(const char* p, qint64 available) {
    Record record;
    const std::optional<journal_facts::Decoded> decoded = journal_facts::decode(p, available);
    if (!decoded)
        return record;
    record.kind = Record::Kind::facts;
    record.version = 3;
    record.size = journal_facts::size;
    record.place = decoded->place;
    record.journal_id = decoded->journal_id;
    record.facts = decoded->facts;
    return record;
}

Record decode_event(const char* p, qint64 available) {
    Record record;
    const std::optional<journal_facts::DecodedEvent> decoded =
        journal_facts::decode_event(p, available);
    if (!decoded)
        return record;
    record.kind = Record::Kind::event;
    record.version = 3;
    record.size = journal_facts::size;
    record.place = decoded->place;
    record.journal_id = decoded->journal_id;
    record.event = decoded->event;
    return record;
}

} // namespace

quint32 crc32(const char* data, qsizetype size) {
    // Starting from all ones makes leading zeros count. The CRC of 36 zero bytes is therefore not
    // zero, and a zeroed stretch of 40 bytes does not pass as sealed.
    quint32 c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        c = crc_table[(c ^ quint8(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Any byte changed afterwards makes the record unreadable, so the encoders call this once the
// other fields are in place.
void seal(char* record, int size) {
    put_u32(record + size - 4, crc32(record, size - 4));
}

QByteArray encode_header(const Header& header) {
    const int size = header_size(header.version);
    // The size must not exceed the 40-byte buffer below; a longer header in a new version needs
    // both changed.
    char p[40] = {};
    std::memcpy(p, magic, sizeof magic);
    put_u32(p + 8, header.version);
    if (header.version >= 3) {
        // The id takes bytes 12 to 15, which moves the two times 4 bytes on from where versions 1
        // and 2 have them. The stop reason is stored in version 3 alone.
        put_u32(p + 12, header.journal_id);
        put_f64(p + 16, header.start_time);
        put_f64(p + 24, header.period_s);
        p[32] = char(header.stop);
    } else {
        put_f64(p + 12, header.start_time);
        put_f64(p + 20, header.period_s);
    }
    seal(p, size);
    return QByteArray(p, size);
}

QByteArray encode_row(quint32 version, const AcquisitionRow& row, quint32 place,
                      quint32 journal_id) {
    const Layout at = layout(version);
    QByteArray bytes(at.size, '\0');
    char* p = bytes.data();
    p[0] = row_type;
    // The reverse of decode_row's split: a reading with verdict 2 gives 1 | 4 = 5.
    p[1] = char((row.has_flow_rate ? 1 : 0) | (quint8(row.clogging) << 1));
    put_u16(p + 2, row.liquid);
    // Older layouts have no room for place and id, so both arguments are ignored for them.
    if (version >= 3) {
        put_u32(p + 4, place);
        put_u32(p + 8, journal_id);
    }
    put_f64(p + at.fields, row.stamp_seconds);
    put_f64(p + at.fields + 8, row.time);
    put_f64(p + at.fields + 16, row.flow_rate);
    seal(p, at.size);
    return bytes;
}

QByteArray encode_name(quint32 version, quint16 index, const QString& name, quint32 place,
                       quint32 journal_id) {
    QByteArray utf8 = name.toUtf8();
    // Both name decoders refuse a longer name, so it is cut here rather than lost altogether.
    if (utf8.size() > int(longest_name_bytes))
        utf8.truncate(int(longest_name_bytes));
    if (version == 1) {
        QByteArray bytes(liquid_head_size + utf8.size() + 4, '\0');
        bytes[0] = liquid_type;
        put_u16(bytes.data() + 2, index);
        put_u32(bytes.data() + 4, quint32(utf8.size()));
        std::memcpy(bytes.data() + liquid_head_size, utf8.constData(), std::size_t(utf8.size()));
        seal(bytes.data(), bytes.size());
        return bytes;
    }
    // In records of the rows' size, so that every record of the file has one size.
    const Layout at = layout(version);
    QByteArray bytes;
    int offset = 0;
    // The body runs at least once, so an empty name still yields one record, with no bytes and
    // length 0.
    do {
        const int n = std::min(name_part_bytes, utf8.size() - offset);
        QByteArray record(at.size, '\0');
        char* p = record.data();
        p[0] = name_type;
        p[1] = char(n);
        put_u16(p + 2, index);
        if (version >= 3) {
            // Each part takes a place of its own. `place` is a copy, so the caller has to move its
            // own count on by the number of records returned.
            put_u32(p + 4, place++);
            put_u32(p + 8, journal_id);
        }
        put_u16(p + at.fields, quint16(offset));
        // Every part repeats the full length, so a reader can tell from any of them how much text
        // belongs to the name.
        put_u16(p + at.fields + 2, quint16(utf8.size()));
        // Both layouts leave 20 bytes for the text before the CRC: 16 to 35 in version 3, 8 to 27
        // in version 2. name_part_bytes must not exceed that.
        std::memcpy(p + at.fields + 4, utf8.constData() + offset, std::size_t(n));
        seal(p, at.size);
        bytes += record;
        offset += n;
    } while (offset < utf8.size());
    return bytes;
}

std::optional<Header> decode_header(const char* bytes, qint64 size) {
    // Twelve bytes are the 8 of the magic and the 4 of the version, which must be known before the
    // header's size is.
    if (size < 12 || std::memcmp(bytes, magic, sizeof magic) != 0)
        return std::nullopt;
    Header header;
    header.version = get_u32(bytes + 8);
    if (header.version < 1 || header.version > current_version)
        return std::nullopt;
    const int n = header_size(header.version);
    if (size < n || !sealed(bytes, n))
        return std::nullopt;
    if (header.version >= 3) {
        header.journal_id = get_u32(bytes + 12);
        header.start_time = get_f64(bytes + 16);
        header.period_s = get_f64(bytes + 24);
        header.stop = StopReason(quint8(bytes[32]));
    } else {
        header.start_time = get_f64(bytes + 12);
        header.period_s = get_f64(bytes + 20);
    }
    // The times are passed on as stored, even NaN or out of range; header_values_trusted is the
    // check for those.
    return header;
}

// Tells a header from a newer program from one with a damaged version number. The size of a later
// header is unknown here, so the seal is tried at 32 and at 40 bytes; without a match the number
// is not believed.
bool later_version(const char* bytes, qint64 size) {
    if (size < 12 || std::memcmp(bytes, magic, sizeof magic) != 0 ||
        get_u32(bytes + 8) <= current_version)
        return false;
    return (size >= 32 && sealed(bytes, 32)) || (size >= 40 && sealed(bytes, 40));
}

// A start of 0 is accepted and one equal to latest_start_s is not; a period of exactly 0.01 s
// passes.
bool header_values_trusted(double start_time, double period_s) {
    const bool start_ok =
        std::isfinite(start_time) && start_time >= 0 && start_time < latest_start_s;
    const bool period_ok = period_s >= shortest_period_s; // false for NaN; true for infinity
    return start_ok && period_ok;
}

// `versions` is a set of bits, so a caller can ask for several versions at once. The type byte
// selects the decoders, and each checks length and CRC itself.
Record decode_record(const char* bytes, qint64 available, unsigned versions) {
    if (available < 1)
        return {};
    const bool v3 = (versions & versions_bit(3)) != 0;
    const bool v2 = (versions & versions_bit(2)) != 0;
    const bool v1 = (versions & versions_bit(1)) != 0;
    // Rows of versions 1 and 2 are alike; they are told as the older version asked for.
    const quint32 old_rows = v2 ? 2 : 1;
    Record record;
    switch (bytes[0]) {
    case row_type:
        if (v3)
            record = decode_row(bytes, available, 3);
        // Version 3 shares the type byte with the older rows but has its CRC at another offset, so
        // the older layout is tried only after version 3 has failed.
        if (record.kind == Record::Kind::none && (v1 || v2))
            record = decode_row(bytes, available, old_rows);
        break;
    case name_type:
        if (v3)
            record = decode_name_part(bytes, available, 3);
        // Version 2 is the oldest to use this type; version 1 names have their own.
        if (record.kind == Record::Kind::none && v2)
            record = decode_name_part(bytes, available, 2);
        break;
    case liquid_type:
        if (v1)
            record = decode_v1_name(bytes, available);
        break;
    case journal_facts::type:
        if (v3)
            record = decode_facts(bytes, available);
        break;
    case journal_facts::event_type:
        if (v3)
            record = decode_event(bytes, available);
        break;
    default:
        break;
    }
    return record;
}

// For version 3 records that are intact but of a type or content decode_record does not know. It
// leaves the type byte unexamined and still gives size, place and journal id, which stand at the
// same offsets in each version 3 record.
Record decode_frame(const char* bytes, qint64 available) {
    const Layout at = layout(3);
    Record record;
    if (available < at.size || !sealed(bytes, at.size))
        return record;
    record.kind = Record::Kind::other;
    record.version = 3;
    record.size = at.size;
    record.place = get_u32(bytes + 4);
    record.journal_id = get_u32(bytes + 8);
    return record;
}

} // namespace journal_format
