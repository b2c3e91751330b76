/*
 * Gives the writer of the events file its vocabulary as one table: the header words and two
 * functions, one for an event's name and one for its detail. The event's kind decides which of its
 * other fields are read, and alarms and damage have helpers of their own for that. An empty detail
 * means there is nothing to add. Clock steps and stalls are worded by the operator texts'
 * functions, so the file and the window put them alike.
 */
#include "window/texts/events_texts.h"

#include "common/numbers.h"
#include "common/sensor_facts.h"
#include "window/texts/operator_texts.h"

#include <cmath>

namespace {

using Kind = RecordingEvent::Kind;

// Without a default label, compilers that warn of unhandled enumerators can point at a kind added
// later. Until it is named here, its name is empty.
QString event_name(Kind kind) {
    switch (kind) {
    case Kind::period:
        return QStringLiteral("Period");
    case Kind::start:
        return QStringLiteral("Start");
    case Kind::stop:
        return QStringLiteral("Stop");
    case Kind::end_as_found:
        return QStringLiteral("End as found");
    case Kind::rows:
        return QStringLiteral("Rows");
    case Kind::rows_without_reading:
        return QStringLiteral("Rows without fresh reading");
    case Kind::rows_without_flow:
        return QStringLiteral("Rows without flow rate");
    case Kind::outage:
        return QStringLiteral("Outage");
    case Kind::sensor_state:
        return QStringLiteral("Sensor state");
    case Kind::clogging:
        return QStringLiteral("Clogging");
    case Kind::liquid:
        return QStringLiteral("Liquid");
    case Kind::sensor_liquid:
        return QStringLiteral("Sensor liquid");
    case Kind::clock_set:
        return QStringLiteral("Clock set");
    case Kind::gap:
        return QStringLiteral("Gap");
    case Kind::damage:
        return QStringLiteral("Damage");
    case Kind::caught_up:
        return QStringLiteral("Caught up");
    case Kind::alarm:
        return QStringLiteral("Alarm");
    }
    return QString();
}

// The cause decides which fields count: `name` for a sensor not measuring, `clogging` for a
// clogging, the two limits for a flow outside its band. The other causes are told by their words
// alone.
QString alarm_detail(const RecordingEvent& event) {
    using Cause = RecordingEvent::AlarmCause;
    switch (event.alarm) {
    case Cause::sensor_lost:
        return QStringLiteral("sensor lost");
    case Cause::sensor_quiet:
        return QStringLiteral("no reply from the sensor");
    case Cause::replies_unreadable:
        return QStringLiteral("replies cannot be read");
    case Cause::sensor_not_measuring:
        return QStringLiteral("not measuring: ") + event.name;
    case Cause::clogging:
        return QStringLiteral("clogging: ") + clogging_text(event.clogging);
    case Cause::flow_outside_band:
        // The unit is plain ASCII here, unlike the chart's labels, which carry the Greek letter.
        return QStringLiteral("flow outside %1 to %2 ul/min")
            .arg(number_text(event.low_ul_min), number_text(event.high_ul_min));
    }
    return QString();
}

QString seconds_text(double seconds) {
    return number_text(seconds) + QStringLiteral(" s");
}

// A bound that is not finite counts as unknown. With both known the damage lies between them, with
// one it lies after or before that one, and with neither the detail stays empty.
QString damage_detail(const RecordingEvent& event) {
    const bool after = std::isfinite(event.seconds);
    const bool before = std::isfinite(event.seconds_to);
    if (after && before)
        return QStringLiteral("between %1 and %2")
            .arg(seconds_text(event.seconds), seconds_text(event.seconds_to));
    if (after)
        return QStringLiteral("after ") + seconds_text(event.seconds);
    if (before)
        return QStringLiteral("before ") + seconds_text(event.seconds_to);
    return QString();
}

QString event_detail(const RecordingEvent& event) {
    switch (event.kind) {
    case Kind::period:
        // NaN marks a period that is not known and leaves the detail empty. A known one is written
        // as a bare number, without its unit.
        return std::isnan(event.seconds) ? QString() : number_text(event.seconds);
    case Kind::clock_set:
        return std::isnan(event.seconds) ? QString() : clock_step_amount_text(event.seconds);
    case Kind::end_as_found:
        switch (event.stop) {
        case journal_format::StopReason::disk_full:
            return QStringLiteral("journal stopped: disk full");
        case journal_format::StopReason::write_failed:
            return QStringLiteral("journal stopped: write failed");
        case journal_format::StopReason::none:
            // Leaves the inner switch only; the return behind it keeps this case from running on
            // into the sensor's state.
            break;
        }
        return QString();
    case Kind::sensor_state:
        return event.name;
    case Kind::liquid:
        // The lost flag is asked first, so whatever `name` still holds is not shown as the liquid.
        return event.name_lost ? QStringLiteral("unknown: its name was lost to damage")
                               : event.name;
    case Kind::sensor_liquid:
        return event.name.isEmpty() ? QStringLiteral("unknown") : event.name;
    case Kind::clogging:
        return clogging_text(event.clogging);
    case Kind::damage:
        return damage_detail(event);
    case Kind::outage:
        return QStringLiteral("%1 without flow rate, %2 repeating a reading")
            .arg(event.without_flow)
            .arg(event.repeated);
    case Kind::caught_up:
        return QStringLiteral("after a stall of %1").arg(duration_text(event.seconds));
    case Kind::alarm:
        return alarm_detail(event);
    // Start, stop, gap and the kinds of rows end here, as does a kind added later: unlike in
    // event_name(), the default keeps a compiler quiet about it.
    default:
        return QString();
    }
}

} // namespace

const EventWords& events_words() {
    // Built on the first call and shared by reference from then on. The initialisers have to
    // follow the order EventWords expects: header, names, details.
    static const EventWords words{{QStringLiteral("Event"), QStringLiteral("Start"),
                                   QStringLiteral("End"), QStringLiteral("Rows"),
                                   QStringLiteral("Detail")},
                                  event_name,
                                  event_detail};
    return words;
}
