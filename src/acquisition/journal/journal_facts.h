#pragma once

#include "acquisition/RowEvents.h"
#include "acquisition/journal/journal_format.h"

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// The record of a row's facts that its row record cannot hold (version 3 only, 40 bytes):
//   facts: 'F', u8 flags (bit 0 repeats a reading, bit 1 the sensor's liquid is known),
//          u8 state code, u8 the sensor's liquid (its place in the drop-down, 255 for one the
//          monitor does not know), u32 place, u32 journal id, f64 since when the state was
//          reported, f64 since when the verdict was (wall clock; NaN without a reading),
//          8 zero bytes, u32 CRC
// It holds for the rows after it up to the next one, and is written only when the facts change,
// so a journal of steady readings holds one. Journals without it are read as before.
namespace journal_facts {

constexpr char type = 'F';
constexpr int size = 40;

// Whether the facts the journal keeps differ between two rows.
bool differ(const RowFacts& a, const RowFacts& b);

QByteArray encode(const RowFacts& facts, quint32 place, quint32 journal_id);

// The facts record at `p`, if it is a sound one: the facts it holds (stamp, time, flow,
// verdict and liquid are the rows'), and its place and journal id.
struct Decoded {
    RowFacts facts;
    quint32 place = 0;
    quint32 journal_id = 0;
};
std::optional<Decoded> decode(const char* p, qint64 available);

// The record of an event the rows do not tell, also version 3 only and 40 bytes:
//   event: 'E', u8 what (1 a clock setting, 2 rows caught up), u16 rows, u32 place,
//          u32 journal id, f64 from, f64 to, f64 seconds, u32 CRC
// written as the recording learns of it, after the rows before it.
constexpr char event_type = 'E';

QByteArray encode_event(const journal_format::JournalEvent& event, quint32 place,
                        quint32 journal_id);
struct DecodedEvent {
    journal_format::JournalEvent event;
    quint32 place = 0;
    quint32 journal_id = 0;
};
std::optional<DecodedEvent> decode_event(const char* p, qint64 available);

// A row's facts: those of the last facts record before it, completed by the row's own fields.
RowFacts with_row(const RowFacts& journalled, double stamp, double time, bool has_flow,
                  Clogging clogging, const QString& liquid);

} // namespace journal_facts
