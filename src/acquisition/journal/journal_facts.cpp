/*
 * Turns the facts of a row and the events of a recording into sealed 40-byte records and back. The
 * encoders fill a zeroed buffer at fixed offsets, numbers little-endian, and seal it last; the
 * decoders check length, type byte and CRC before they use a field, and return nullopt for what
 * does not fit. Both kinds of record keep place and journal id at offsets 4 and 8, where
 * decode_frame in journal_format looks for them too. with_row then joins decoded facts with the
 * fields that come from the row itself.
 */
#include "acquisition/journal/journal_facts.h"

#include "acquisition/journal/journal_format.h"

#include <QtEndian>
#include <cstring>
#include <iterator>

namespace journal_facts {

namespace {

constexpr quint8 repeated_bit = 1;
constexpr quint8 sensor_liquid_bit = 2;
// decode refuses a record with a bit set outside these, so a new flag has to be added here as well
// as in encode.
constexpr quint8 known_bits = repeated_bit | sensor_liquid_bit;
// Fills the liquid byte in two cases: the sensor's liquid is not in the list, or none is known.
// sensor_liquid_bit tells them apart.
constexpr quint8 unknown_liquid = 255;

// Copies the bit pattern, so a NaN comes back as NaN and the file does not depend on the machine's
// byte order.
void put_f64(char* out, double value) {
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, out);
}
double get_f64(const char* in) {
    const quint64 bits = qFromLittleEndian<quint64>(in);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The index goes into the file and decode looks it up in the same list, so moving an entry would
// change what journals already written say.
quint8 liquid_place(const QString& entry) {
    for (std::size_t i = 0; i < std::size(liquids); ++i)
        if (entry == liquids[i].entry)
            return quint8(i);
    return unknown_liquid;
}

} // namespace

// The times go through same_key, since a plain != counts NaN as different from NaN.
bool differ(const RowFacts& a, const RowFacts& b) {
    return a.repeated != b.repeated || a.state != b.state ||
           !same_key(a.state_since, b.state_since) || !same_key(a.clog_since, b.clog_since) ||
           a.sensor_liquid != b.sensor_liquid;
}

QByteArray encode(const RowFacts& facts, quint32 place, quint32 journal_id) {
    QByteArray bytes(size, '\0');
    char* p = bytes.data();
    p[0] = type;
    // A repeated reading with a known sensor liquid gives 1 | 2 = 3.
    p[1] =
        char((facts.repeated ? repeated_bit : 0) | (facts.sensor_liquid ? sensor_liquid_bit : 0));
    p[2] = char(quint8(facts.state));
    p[3] = char(facts.sensor_liquid ? liquid_place(*facts.sensor_liquid) : unknown_liquid);
    qToLittleEndian(place, p + 4);
    qToLittleEndian(journal_id, p + 8);
    put_f64(p + 12, facts.state_since);
    put_f64(p + 20, facts.clog_since);
    // Has to come last: the CRC covers bytes 0 to 35. Bytes 28 to 35 are still zero from the
    // initial fill, as decode demands.
    journal_format::seal(p, size);
    return bytes;
}

std::optional<Decoded> decode(const char* p, qint64 available) {
    // The length is tested first, so that nothing past `available` is read.
    if (available < size || p[0] != type ||
        qFromLittleEndian<quint32>(p + size - 4) != journal_format::crc32(p, size - 4))
        return std::nullopt;
    const quint8 flags = quint8(p[1]);
    const quint8 liquid = quint8(p[3]);
    // A matching CRC shows the bytes are as they were written, not that this program knows their
    // codes. They are checked before one is cast to SensorState and the other used as an index.
    if ((flags & ~known_bits) != 0 || !state_by_code(quint8(p[2])) ||
        (liquid != unknown_liquid && liquid >= std::size(liquids)))
        return std::nullopt;
    for (int i = 28; i < 36; ++i)
        if (p[i] != 0)
            return std::nullopt;
    Decoded decoded;
    RowFacts& facts = decoded.facts;
    facts.repeated = (flags & repeated_bit) != 0;
    facts.state = SensorState(quint8(p[2]));
    // An empty string means a liquid that is not in the list; an unset value means that none is
    // known.
    if (flags & sensor_liquid_bit)
        facts.sensor_liquid = liquid == unknown_liquid ? QString() : QString(liquids[liquid].entry);
    facts.state_since = get_f64(p + 12);
    facts.clog_since = get_f64(p + 20);
    // The record holds the times but no keys, so the times serve as keys for decoded facts.
    facts.state_key = facts.state_since;
    facts.clog_key = facts.clog_since;
    decoded.place = qFromLittleEndian<quint32>(p + 4);
    decoded.journal_id = qFromLittleEndian<quint32>(p + 8);
    return decoded;
}

QByteArray encode_event(const journal_format::JournalEvent& event, quint32 place,
                        quint32 journal_id) {
    QByteArray bytes(size, '\0');
    char* p = bytes.data();
    p[0] = event_type;
    p[1] = char(quint8(event.what));
    qToLittleEndian(event.rows, p + 2);
    qToLittleEndian(place, p + 4);
    qToLittleEndian(journal_id, p + 8);
    put_f64(p + 12, event.from);
    put_f64(p + 20, event.to);
    // The third double ends at byte 36, where the CRC begins, so an event record has no spare
    // bytes.
    put_f64(p + 28, event.seconds);
    journal_format::seal(p, size);
    return bytes;
}

std::optional<DecodedEvent> decode_event(const char* p, qint64 available) {
    using What = journal_format::JournalEvent::What;
    if (available < size || p[0] != event_type ||
        qFromLittleEndian<quint32>(p + size - 4) != journal_format::crc32(p, size - 4))
        return std::nullopt;
    const quint8 what = quint8(p[1]);
    // Refuses other codes before the cast below.
    if (what != quint8(What::clock_set) && what != quint8(What::caught_up))
        return std::nullopt;
    DecodedEvent decoded;
    decoded.event.what = What(what);
    decoded.event.rows = qFromLittleEndian<quint16>(p + 2);
    decoded.event.from = get_f64(p + 12);
    decoded.event.to = get_f64(p + 20);
    decoded.event.seconds = get_f64(p + 28);
    decoded.place = qFromLittleEndian<quint32>(p + 4);
    decoded.journal_id = qFromLittleEndian<quint32>(p + 8);
    return decoded;
}

RowFacts with_row(const RowFacts& journalled, double stamp, double time, bool has_flow,
                  Clogging clogging, const QString& liquid) {
    // Works on a copy, because the same journalled facts serve the following rows until the next
    // facts record.
    RowFacts facts = journalled;
    facts.stamp = stamp;
    facts.time = time;
    facts.has_flow = has_flow;
    facts.clogging = clogging;
    facts.liquid = liquid;
    if (!has_flow) {
        // A row without a reading carries nothing of the sensor's, whatever the last record said.
        facts.repeated = false;
        facts.state = SensorState::flow_measurement;
        facts.state_key = facts.clog_key = facts.state_since = facts.clog_since = RowFacts::none;
    }
    return facts;
}

} // namespace journal_facts
