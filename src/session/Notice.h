#pragma once

#include "acquisition/journal/JournalWriter.h"
#include "common/sensor_facts.h"
#include "sensor/Pelorin.h"

#include <QString>
#include <optional>

// A condition that stands while it lasts and that the status under the chart tells, with its
// facts. The session says which stand and in what order; the window words them.
struct Notice {
    enum class Kind {
        clock_set,                // at, by_s: the wall clock's last setting
        gap,                      // last_stamp, resumed_stamp: the recording skipped a span
        lost,                     // port, since: the port failed; the sensor is looked for there
        unreadable,               // since, reason: the sensor answers, but not readably
        quiet,                    // since: no reply
        not_measuring,            // state, since: the sensor's flow is no measurement
        unprotected,              // problem: the journal cannot keep the recording
        journal_changed,          // journal: the journal was replaced or is writable again
        recording_without_sensor, // the recording goes on with no sensor connected
        recording_while_quiet,    // the recording goes on while the sensor is quiet
    };
    Kind kind = Kind::quiet;
    double at = 0; // clock_set: when the clock was set; the others: since
    double by_s = 0;
    double last_stamp = 0;
    double resumed_stamp = 0;
    QString port;
    UnreadableCode reason;
    SensorState state = SensorState::flow_measurement;
    JournalProblem problem;
    JournalNotice journal;
};
