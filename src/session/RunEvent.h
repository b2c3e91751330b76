#pragma once

#include "sensor/Pelorin.h"
#include "session/SensorEpisode.h"

#include <QString>
#include <cstddef>

// Something that happened in the run that the operator may need later, with its facts; the
// window words it and keeps it in the run's log. `at` is a wall-clock reading.
struct RunEvent {
    enum class Kind {
        connected,         // port, device
        not_found,         // a scan found no sensor
        lost,              // port, failure: the port failed while connected; the sensor is
                           // looked for again
        found_again,       // the lost sensor answers on its port again: port, device, since
                           // (the loss)
        disconnected,      // the operator's Disconnect
        quiet,             // no valid reply since `at`; unreadable, when replies came whole
                           // with a code outside their table
        unreadable,        // what a quiet sensor's replies hold changed to `unreadable` (empty:
                           // no replies come)
        answering,         // valid replies again after a quiet spell that began at `since`
        episode_began,     // episode (its `to` none)
        episode_ended,     // episode
        liquid_applied,    // entry
        liquid_failed,     // entry, in_use
        sensor_liquid,     // the sensor's own setting, entry, differs from in_use; empty
                           // entry: a code outside the table (unreadable) or no answer
        clock_set,         // by_s
        gap,               // rows skipped: since (last row's stamp) to `at` (resumed)
        recording_started, // period_s
        recording_stopped, // rows, repeated (repeating the reading before), without_flow
        caught_up,         // rows taken late after a stall of lasted_s: those due from `since`
                           // to `until`, the last taken at `at`
    };
    Kind kind = Kind::connected;
    double at = 0;
    QString port;
    QString device;
    QString entry;
    QString in_use;
    SensorEpisode episode;
    PortFailure failure;
    UnreadableCode unreadable;
    double since = 0;
    double until = 0;
    double lasted_s = 0;
    double by_s = 0;
    double period_s = 0;
    std::size_t rows = 0;
    std::size_t repeated = 0;
    std::size_t without_flow = 0;
};
