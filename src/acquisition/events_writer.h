#pragma once

#include "acquisition/RecordingEvents.h"
#include "acquisition/csv_writer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// The file of a recording's events beside its CSV file: the CSV's name with ".events" before its
// ".csv" (in any letter case), or with ".events.csv" added to a name without one. Never the CSV's
// own name, which it always extends.
QString events_path(const QString& csv_path);

// The words of the events file, which the window's texts give: its header's fields, each
// event's name and its Detail.
struct EventWords {
    QStringList header;
    std::function<QString(RecordingEvent::Kind)> name;
    std::function<QString(const RecordingEvent&)> detail;
};

// The events file's bytes: the header, then one record per event, in the CSV file's quoting and
// line ends. The recording's own facts come first, in the order given; then whatever happened
// during it, in the order of the rows it began with.
QByteArray events_csv(const RecordingEvents& events, const EventWords& words);

// Replaces `path` with the whole events file or leaves it as it was.
SaveResult save_events(const QString& path, const RecordingEvents& events, const EventWords& words);

// The events file's name with a number: `run.events-2.csv` for `run.csv` and n = 2.
QString numbered_events_path(const QString& csv_path, int n);

// Whether the file at `path` is an events file, as its first record says.
bool is_events_file(const QString& path, const EventWords& words);

// After the CSV file at `csv_path` was saved as `csv` says: its events beside it, and how that
// went in `csv.events`. A CSV that was not saved gets no events file. The save replaces only
// what the operator confirmed: a file at the events file's name is replaced only when it is the
// events file of the CSV the save replaced (`csv_replaced`: a file stood at `csv_path` before);
// any other file there (another recording's CSV, say) stays, and the events go to the first
// free numbered name beside it, which `csv.events.taken` tells.
SaveResult save_events_beside(SaveResult csv, const QString& csv_path,
                              const RecordingEvents& events, bool csv_replaced,
                              const EventWords& words);
