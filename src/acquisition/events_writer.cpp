#include "acquisition/events_writer.h"

#include "acquisition/write_all.h"
#include "common/numbers.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

using Kind = RecordingEvent::Kind;

QString alarm_detail(const RecordingEvent& event);

QString kind_text(Kind kind) {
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
    case Kind::clock_set:
        return QStringLiteral("Clock set");
    case Kind::gap:
        return QStringLiteral("Gap");
    case Kind::damage:
        return QStringLiteral("Damage");
    case Kind::alarm:
        return QStringLiteral("Alarm");
    }
    return QString();
}

// Whatever happened during the recording, as against the facts of the recording as a whole.
bool during(Kind kind) {
    switch (kind) {
    case Kind::outage:
    case Kind::sensor_state:
    case Kind::clogging:
    case Kind::liquid:
    case Kind::clock_set:
    case Kind::gap:
    case Kind::alarm:
        return true;
    default:
        return false;
    }
}

QString stamp_or_empty(double at) {
    return std::isfinite(at) ? format_stamp(at) : QString();
}

QString seconds_text(double seconds) {
    return number_text(seconds) + QStringLiteral(" s");
}

QString detail(const RecordingEvent& event) {
    switch (event.kind) {
    case Kind::period:
    case Kind::clock_set:
        return std::isnan(event.seconds) ? QString() : number_text(event.seconds);
    case Kind::end_as_found:
        switch (event.stop) {
        case journal_format::StopReason::disk_full:
            return QStringLiteral("journal stopped: disk full");
        case journal_format::StopReason::write_failed:
            return QStringLiteral("journal stopped: write failed");
        case journal_format::StopReason::none:
            break;
        }
        return QString();
    case Kind::sensor_state:
        return event.name;
    case Kind::liquid:
        return event.name_lost ? QStringLiteral("unknown: its name was lost to damage")
                               : event.name;
    case Kind::clogging:
        return clogging_text(event.clogging);
    case Kind::damage: {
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
    case Kind::alarm:
        return alarm_detail(event);
    default:
        return QString();
    }
}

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
        return QStringLiteral("flow outside %1 to %2 ul/min")
            .arg(number_text(event.low_ul_min), number_text(event.high_ul_min));
    }
    return QString();
}

} // namespace

QString events_path(const QString& csv_path) {
    static const QString suffix = QStringLiteral(".csv");
    if (csv_path.endsWith(suffix, Qt::CaseInsensitive) && csv_path.size() > suffix.size())
        return csv_path.left(csv_path.size() - suffix.size()) + QStringLiteral(".events") +
               csv_path.right(suffix.size());
    return csv_path + QStringLiteral(".events.csv");
}

QByteArray events_csv(const RecordingEvents& events) {
    RecordingEvents ordered = events;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const RecordingEvent& a, const RecordingEvent& b) {
                         if (during(a.kind) != during(b.kind))
                             return during(b.kind);
                         return during(a.kind) && a.from < b.from;
                     });
    QByteArray bytes =
        csv_record({QStringLiteral("Event"), QStringLiteral("Start"), QStringLiteral("End"),
                    QStringLiteral("Rows"), QStringLiteral("Detail")});
    for (const RecordingEvent& event : ordered)
        bytes += csv_record(
            {kind_text(event.kind), stamp_or_empty(event.from), stamp_or_empty(event.to),
             event.rows ? QString::number(qulonglong(*event.rows)) : QString(), detail(event)});
    return bytes;
}

SaveResult save_events(const QString& path, const RecordingEvents& events) {
    return save_whole(path, [&events](QIODevice& out, SaveResult&) {
        return write_all(out, events_csv(events));
    });
}

SaveResult save_events_beside(SaveResult csv, const QString& csv_path,
                              const RecordingEvents& events) {
    if (!csv.saved())
        return csv;
    const QString path = events_path(csv_path);
    const SaveResult written = save_events(path, events);
    csv.events = SaveResult::Beside{true, written.outcome, path, written.reason};
    return csv;
}
