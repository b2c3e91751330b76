/*
 * Turns a journal read back from disk into the list of events of its recording. Rows and records
 * go to JournalRowEvents in file order, because a facts record applies to the rows after it and an
 * event is placed by the number of rows seen before it. Once the reading is through,
 * recovered_events() joins what was gathered with the header and the scan's totals. Header values
 * are used only if the header is trusted and belongs to these rows.
 */
#include "acquisition/journal/RecoveredEvents.h"

#include "acquisition/journal/JournalFile.h"
#include "acquisition/journal/journal_facts.h"
#include "common/clock.h"

#include <cmath>

void JournalRowEvents::facts(const RowFacts& facts) {
    // Stays in force until the next facts record. Rows before the first one never reach told_.
    facts_ = facts;
}

void JournalRowEvents::record(const journal_format::Record& record) {
    using What = journal_format::JournalEvent::What;
    if (record.kind == journal_format::Record::Kind::facts) {
        facts(record.facts);
        return;
    }
    if (record.kind != journal_format::Record::Kind::event)
        return;
    const journal_format::JournalEvent& kept = record.event;
    RecordingEvent event;
    event.seconds = kept.seconds;
    event.from = kept.from;
    if (kept.what == What::clock_set) {
        event.kind = RecordingEvent::Kind::clock_set;
        // rows_ counts the rows already read, so this is the index of the row that follows the
        // record.
        event.first_row = rows_;
    } else {
        // Written once its last row was.
        event.kind = RecordingEvent::Kind::caught_up;
        event.to = kept.to;
        event.rows = kept.rows;
        // With 120 rows read and 20 caught up, the first is row 100. If damage left fewer rows
        // than the record counts, the unsigned subtraction would wrap, so it starts at 0.
        event.first_row = rows_ >= kept.rows ? rows_ - kept.rows : 0;
    }
    events_.push_back(event);
}

void JournalRowEvents::row(const AcquisitionRow& row, const QStringList& liquids) {
    // The reading hands a name lost to damage as a null string.
    const QString liquid = liquids.value(row.liquid);
    // Hands over this row's index from zero, then counts it. An index outside the list of names
    // also gives a null string, so it is treated like a lost name.
    liquids_.row(row.stamp_seconds, liquid, rows_++, !liquid.isNull());
    if (facts_)
        told_.row(journal_facts::with_row(*facts_, row.stamp_seconds, row.time, row.has_flow_rate,
                                          row.clogging, liquid));
    // The recorder skips ahead only once its next instant is more than the bound behind; a
    // row's Time is within a pass of its instant, so a longer step between two rows is a skip.
    if (last_ && std::isfinite(period_s_) &&
        row.time - last_->time > period_s_ + catch_up_bound_s(period_s_)) {
        // The step is measured in Time but reported in stamps. With a period of 1 s and a bound of
        // 5 s, a step from 10 to 17 is a gap and one from 10 to 15 is not.
        RecordingEvent gap;
        gap.kind = RecordingEvent::Kind::gap;
        gap.from = last_->stamp_seconds;
        gap.to = row.stamp_seconds;
        // rows_ already includes this row, the first after the gap.
        gap.first_row = rows_ - 1;
        gaps_.push_back(gap);
    }
    last_ = row;
}

namespace {

// Start, period and stop reason all pass this one test, so header values and values from the rows
// are not mixed.
bool header_holds(const JournalFile& file, const JournalScan& scan) {
    return file.header_trusted() && file.header && !scan.header_foreign;
}

// What the rows' facts told, as the live recording would have told it; an episode that lasted
// to the last sound row ends there.
void add_told(RecordingEvents& events, const RowEvents& told, double last_stamp) {
    using Kind = RecordingEvent::Kind;
    for (const RecordingEvent& outage : told.outages())
        events.push_back(outage);
    for (const CarriedSpan& span : told.carried()) {
        RecordingEvent event;
        event.kind = span.clogging ? Kind::clogging : Kind::sensor_state;
        // A span without a known beginning starts at its first row's stamp: since NaN, first stamp
        // 40, no end and last stamp 95 give 40 to 95.
        event.from = std::isfinite(span.since) ? span.since : span.first_stamp;
        event.to = std::isfinite(span.ended) ? span.ended : last_stamp;
        event.rows = span.rows;
        event.first_row = span.first_row;
        event.clogging = span.verdict;
        if (!span.clogging) {
            // An unknown state code keeps its span, with an empty name.
            const SensorStateName* name = state_by_code(quint32(span.state));
            event.name = name ? QString(name->reading) : QString();
        }
        events.push_back(event);
    }
    for (const RecordingEvent& setting : told.sensor_liquids())
        events.push_back(setting);
}

} // namespace

double journal_start(const JournalFile& file, const JournalScan& scan) {
    if (header_holds(file, scan))
        return file.header->start_time;
    return scan.rows > 0 ? scan.start_from_rows() : RecordingEvent::none;
}

double journal_period(const JournalFile& file, const JournalScan& scan) {
    return header_holds(file, scan) ? file.header->period_s : scan.period_from_rows();
}

RecordingEvents recovered_events(const JournalFile& file, const JournalScan& scan,
                                 const JournalRowEvents& rows) {
    using Kind = RecordingEvent::Kind;
    RecordingEvents events;
    RecordingEvent period;
    period.kind = Kind::period;
    period.seconds = journal_period(file, scan);
    events.push_back(period);
    RecordingEvent start;
    start.kind = Kind::start;
    start.from = journal_start(file, scan);
    events.push_back(start);
    RecordingEvent end;
    end.kind = Kind::end_as_found;
    end.from = scan.last_stamp;
    // Otherwise the stop reason keeps its default.
    if (header_holds(file, scan))
        end.stop = file.header->stop;
    events.push_back(end);
    RecordingEvent count;
    count.kind = Kind::rows;
    count.rows = scan.rows;
    events.push_back(count);
    // Without facts these counts would read as zero, which would claim something the journal never
    // told.
    if (rows.has_facts()) {
        RecordingEvent repeated;
        repeated.kind = Kind::rows_without_reading;
        repeated.rows = rows.told().repeated();
        events.push_back(repeated);
        RecordingEvent without_flow;
        without_flow.kind = Kind::rows_without_flow;
        without_flow.rows = rows.told().without_flow();
        events.push_back(without_flow);
    }
    if (scan.damaged()) {
        RecordingEvent damage;
        damage.kind = Kind::damage;
        damage.rows = std::size_t(scan.damaged_records);
        damage.seconds = scan.damage_after_s;
        damage.seconds_to = scan.damage_before_s;
        events.push_back(damage);
    }
    // From here the list is grouped by source, not sorted by time.
    if (rows.has_facts())
        add_told(events, rows.told(), scan.last_stamp);
    for (const RecordingEvent& liquid : rows.liquids().spans())
        events.push_back(liquid);
    for (const RecordingEvent& gap : rows.gaps())
        events.push_back(gap);
    for (const RecordingEvent& event : rows.events())
        events.push_back(event);
    return events;
}
