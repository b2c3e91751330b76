#include "acquisition/events_writer.h"

#include "acquisition/write_all.h"
#include "common/numbers.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

using Kind = RecordingEvent::Kind;

// Whatever happened during the recording, as against the facts of the recording as a whole.
bool during(Kind kind) {
    switch (kind) {
    case Kind::outage:
    case Kind::sensor_state:
    case Kind::clogging:
    case Kind::liquid:
    case Kind::sensor_liquid:
    case Kind::clock_set:
    case Kind::gap:
    case Kind::alarm:
    case Kind::caught_up:
        return true;
    default:
        return false;
    }
}

QString stamp_or_empty(double at) {
    return std::isfinite(at) ? format_stamp(at) : QString();
}

} // namespace

QString events_path(const QString& csv_path) {
    static const QString suffix = QStringLiteral(".csv");
    if (csv_path.endsWith(suffix, Qt::CaseInsensitive) && csv_path.size() > suffix.size())
        return csv_path.left(csv_path.size() - suffix.size()) + QStringLiteral(".events") +
               csv_path.right(suffix.size());
    return csv_path + QStringLiteral(".events.csv");
}

QByteArray events_csv(const RecordingEvents& events, const EventWords& words) {
    RecordingEvents ordered = events;
    // By the rows they began with, not by their times: a clock set during the recording moves
    // the times of what followed, not its place.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const RecordingEvent& a, const RecordingEvent& b) {
                         if (during(a.kind) != during(b.kind))
                             return during(b.kind);
                         return during(a.kind) && a.first_row < b.first_row;
                     });
    QByteArray bytes = csv_record(words.header);
    for (const RecordingEvent& event : ordered)
        bytes += csv_record({words.name(event.kind), stamp_or_empty(event.from),
                             stamp_or_empty(event.to),
                             event.rows ? QString::number(qulonglong(*event.rows)) : QString(),
                             words.detail(event)});
    return bytes;
}

SaveResult save_events(const QString& path, const RecordingEvents& events,
                       const EventWords& words) {
    return save_whole(path, [&](QIODevice& out, SaveResult&) {
        return write_all(out, events_csv(events, words));
    });
}

QString numbered_events_path(const QString& csv_path, int n) {
    const QString own = events_path(csv_path);
    // events_path() always ends in ".csv" of some letter case.
    const int stem = own.size() - 4;
    return own.left(stem) + QStringLiteral("-%1").arg(n) + own.mid(stem);
}

bool is_events_file(const QString& path, const EventWords& words) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = csv_record(words.header);
    return file.read(header.size()) == header;
}

namespace {

// The most numbered names tried before the save gives up on a folder full of them.
constexpr int most_numbered_names = 1000;

// Makes an empty file at the first free numbered name, so that nothing written meanwhile by
// someone else is replaced by the events; empty if none could be made.
QString reserve_numbered(const QString& csv_path) {
    for (int n = 2; n <= most_numbered_names; ++n) {
        const QString candidate = numbered_events_path(csv_path, n);
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return candidate;
    }
    return QString();
}

} // namespace

SaveResult save_events_beside(SaveResult csv, const QString& csv_path,
                              const RecordingEvents& events, bool csv_replaced,
                              const EventWords& words) {
    if (!csv.saved())
        return csv;
    const QString own = events_path(csv_path);
    const QFileInfo standing(own);
    // A folder at the name is no file to keep: writing there fails, and says so.
    const bool keep =
        standing.exists() && !standing.isDir() && !(csv_replaced && is_events_file(own, words));
    QString path = own;
    QString taken;
    if (keep) {
        taken = own;
        path = reserve_numbered(csv_path);
        if (path.isEmpty()) {
            csv.events =
                SaveResult::Beside{true, SaveResult::Outcome::not_created, own, QString(), taken};
            return csv;
        }
    }
    const SaveResult written = save_events(path, events, words);
    if (!written.saved() && keep)
        QFile::remove(path);
    csv.events = SaveResult::Beside{true, written.outcome, path, written.reason, taken};
    return csv;
}
