#pragma once

#include "acquisition/JournalStartFailure.h"
#include "common/sensor_facts.h"
#include "session/Refusal.h"

#include <QString>
#include <cstddef>

// The few words the window and its dialogs say in many places, said once.

// "1 row", "3 rows".
QString rows_text(std::size_t rows);
// A clock reading as local HH:mm:ss; "?" for one that no calendar holds.
QString clock_text(double seconds);

// A setting of the computer's clock: when, by the clock as set, and by how much.
QString clock_step_text(double at, double by_s);
// Rows not taken because the program was not running, between the rows stamped `last_stamp`
// and `resumed_stamp`.
QString gap_text(double last_stamp, double resumed_stamp);

// What a number field accepts, as its tooltip says: the acquisition period, the chart's display
// window or its sampling time (the last for both chart fields together, too).
QString field_form(Refusal::Field field);
// Why a request was refused, in the operator's words.
QString refusal_text(const Refusal& refusal);
// A running recording whose period is longer than a day.
QString period_beyond_a_day_text();
// How a recording without a sensor ends, since its button waits for a connection.
QString recording_without_sensor_text();

// A state of the sensor as the operator reads it: the sensor's own name for it.
QString state_text(SensorState state);
// The readout's word for a verdict: "No", "Yes" or "Partial".
QString verdict_text(Clogging clogging);

// The sensor reports `state`, not "FLOW MEASUREMENT", since `since`.
QString not_measuring_text(const QString& state, double since);
// The sensor answers, but none of its replies since `since` could be read, the last for `why`.
QString unreadable_text(const QString& why, double since);
struct SensorEpisode;
// What an episode was: "Partial clogging", "Clogging", or the state the sensor reported.
QString episode_name(const SensorEpisode& episode);
// "Partial clogging 10:21:05–10:21:25 (20 s)", or for a state "HALT 10:21:05–10:21:09 (4.0 s)".
QString episode_text(const QString& what, double from, double to);
// Seconds as the summaries say them: "2.5 s", "20 s", "1 h 0 min 3 s".
QString duration_text(double seconds);

// Why a recording's journal could not be started.
QString journal_start_failure_text(const JournalStartFailure& failure);
