#include "acquisition/RecordingEvents.h"

#include "acquisition/journal/JournalFile.h"
#include "common/clock.h"

#include <cmath>

void LiquidSpans::row(double stamp, const QString& liquid, bool known) {
    if (!spans_.empty() && spans_.back().name == liquid && spans_.back().name_lost == !known) {
        spans_.back().to = stamp;
        ++*spans_.back().rows;
        return;
    }
    RecordingEvent span;
    span.kind = RecordingEvent::Kind::liquid;
    span.from = stamp;
    span.to = stamp;
    span.rows = 1;
    span.name = liquid;
    span.name_lost = !known;
    spans_.push_back(span);
}

void JournalRowEvents::row(const AcquisitionRow& row, const QStringList& liquids) {
    // The reading hands a name lost to damage as a null string.
    const QString liquid = liquids.value(row.liquid);
    liquids_.row(row.stamp_seconds, liquid, !liquid.isNull());
    // The recorder skips ahead only once its next instant is more than the bound behind; a
    // row's Time is within a pass of its instant, so a longer step between two rows is a skip.
    if (last_ && std::isfinite(period_s_) &&
        row.time - last_->time > period_s_ + catch_up_bound_s(period_s_)) {
        RecordingEvent gap;
        gap.kind = RecordingEvent::Kind::gap;
        gap.from = last_->stamp_seconds;
        gap.to = row.stamp_seconds;
        gaps_.push_back(gap);
    }
    last_ = row;
}

namespace {

bool header_holds(const JournalFile& file, const JournalScan& scan) {
    return file.header_trusted() && file.header && !scan.header_foreign;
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
    if (header_holds(file, scan))
        end.stop = file.header->stop;
    events.push_back(end);
    RecordingEvent count;
    count.kind = Kind::rows;
    count.rows = scan.rows;
    events.push_back(count);
    if (scan.damaged()) {
        RecordingEvent damage;
        damage.kind = Kind::damage;
        damage.rows = std::size_t(scan.damaged_records);
        damage.seconds = scan.damage_after_s;
        damage.seconds_to = scan.damage_before_s;
        events.push_back(damage);
    }
    for (const RecordingEvent& liquid : rows.liquids().spans())
        events.push_back(liquid);
    for (const RecordingEvent& gap : rows.gaps())
        events.push_back(gap);
    return events;
}
