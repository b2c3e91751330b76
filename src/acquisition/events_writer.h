#pragma once

#include "acquisition/RecordingEvents.h"
#include "acquisition/csv_writer.h"

#include <QByteArray>
#include <QString>

// The file of a recording's events beside its CSV file: the CSV's name with ".events" before its
// ".csv" (in any letter case), or with ".events.csv" added to a name without one. Never the CSV's
// own name, which it always extends.
QString events_path(const QString& csv_path);

// The events file's bytes: the header Event,Start,End,Rows,Detail, then one record per event,
// in the CSV file's quoting and line ends. The recording's own facts come first, in the order
// given; then whatever happened during it, by its start.
QByteArray events_csv(const RecordingEvents& events);

// Replaces `path` with the whole events file or leaves it as it was.
SaveResult save_events(const QString& path, const RecordingEvents& events);

// After the CSV file at `csv_path` was saved as `csv` says: its events beside it, and how that
// went in `csv.events`. A CSV that was not saved gets no events file.
SaveResult save_events_beside(SaveResult csv, const QString& csv_path,
                              const RecordingEvents& events);
