#pragma once

#include "acquisition/csv_writer.h"
#include "acquisition/journal/JournalWriter.h"
#include "common/sensor_facts.h"
#include "sensor/Pelorin.h"
#include "session/MonitorSession.h"
#include "session/Refusal.h"
#include "window/platform/port_access.h"

#include <QDate>
#include <QString>
#include <cstddef>
#include <vector>

// The window's words: every sentence of the window, its save and its questions is worded here,
// from the codes and facts the layers below report. The list of unfinished recordings has its
// own beside it (recovery_texts).

// "1 row", "3 rows".
QString rows_text(std::size_t rows);
// A clock reading as local HH:mm:ss; "?" for one that no calendar holds.
QString clock_text(double seconds);

// A setting of the computer's clock: when, by the clock as set, and by how much.
QString clock_step_text(double at, double by_s);
// How far and which way: "forward by 1 h 0 min 0 s", "back by 0.45 s".
QString clock_step_amount_text(double by_s);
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
// A recording without a sensor: what its rows hold meanwhile, and that its button still stops it.
QString recording_without_sensor_text();
// A recording while the sensor is quiet.
QString recording_while_quiet_text();
// The running recording's line: since when, how often, how many rows.
QString recording_line_text(double since, double period_s, std::size_t rows);

// A state of the sensor as the operator reads it: the sensor's own name for it.
QString state_text(SensorState state);
// The readout's word for a verdict: "No", "Yes" or "Partial".
QString verdict_text(Clogging clogging);

// The sensor reports `state`, not "FLOW MEASUREMENT", since `since`.
QString not_measuring_text(const QString& state, double since);
// What could not be read in a reply: "state code 9 is not in its table".
QString unreadable_reason_text(const UnreadableCode& why);
// The sensor answers, but none of its replies since `since` could be read, the last for `why`.
QString unreadable_text(const UnreadableCode& why, double since);
// The sensor on `port` was lost at `since`, and is looked for there again.
QString lost_text(const QString& port, double since);
// No valid reply since `since`.
QString quiet_text(double since);
// A condition the status tells, in the operator's words.
QString notice_text(const Notice& notice);
// The port the sensor is on, with the system's device behind it where that differs.
QString port_text(const QString& port, const QString& device);
// What the monitor is doing with the sensor: `scanning_port` while it scans (none yet: the first),
// `where` (a port_text()) once connected, and whether its replies cannot be read while quiet.
QString activity_text(const MonitorState& state, const QString& scanning_port, const QString& where,
                      bool unreadable);
// What "In use:" says: the liquid the rows record, and the sensor's own setting where it was read
// and differs (empty: the sensor named none the table knows).
QString liquid_in_use_text(const QString& in_use, bool setting_read, const QString& setting);
// An Apply of `entry` the sensor did not take; the rows go on with `in_use`.
QString liquid_not_sent_text(const QString& entry, const QString& in_use);
// What the chart's keyboard does, as its tooltip says.
QString chart_keys_text();

// The summary of a stopped recording, each part empty where it has nothing to say: its rows that
// repeat the last values, its episodes, its gaps and the clock's settings during it (`steps`
// from `first_step` on).
// A stopped recording's rows taken while the sensor was quiet or gone, with the outages that
// hold them; empty when none were.
QString unread_summary_text(const RecordingEvents& outages, std::size_t unread);
QString outage_summary_text(const RecordingEvents& outages, std::size_t repeated);
QString episode_summary_text(const RecordingEpisodes& during);
QString timing_summary_text(const std::vector<MonitorSession::Gap>& gaps,
                            const std::vector<MonitorSession::ClockStep>& steps,
                            std::size_t first_step);
// How the last recording ended, in one short sentence; its summary's lists, which can run
// long, go to the run's log.
QString recording_ended_text(bool saved, std::size_t rows, double started);

// What went wrong with a journal; empty for What::none.
QString journal_problem_text(const JournalProblem& problem);
// The status line's word for a running recording whose journal has `problem`.
QString unprotected_text(const JournalProblem& problem);

QString journal_notice_text(const JournalNotice& notice);
// Why a save failed, and what the operator can do; empty for one that saved.
QString save_result_text(const SaveResult& result);

// The questions and boxes of a save: why the save to `path` failed, whether an unsaved
// recording of `rows` may go, and whether closing may stop the recording running since `since`.
QString save_failed_text(const QString& path, const SaveResult& result);
// The CSV at `path` was saved, but the file of its events beside it could not be.
QString events_not_saved_text(const QString& path, const SaveResult& result);
QString discard_unsaved_text(std::size_t rows);
QString close_while_recording_text();
QString close_while_recording_details(double since, std::size_t rows);
// The progress dialog's line while a save writes.
QString saving_text();

// What an episode was: "Partial clogging", "Clogging", or the state the sensor reported.
QString episode_name(const SensorEpisode& episode);
// "Partial clogging 10:21:05–10:21:25 (20 s)", or for a state "HALT 10:21:05–10:21:09 (4.0 s)".
QString episode_text(const QString& what, double from, double to);
// Seconds as the summaries say them: "2.5 s", "20 s", "1 h 0 min 3 s".
QString duration_text(double seconds);

// Why a recording's journal could not be started; empty where no start cause is known.
QString journal_start_failure_text(const JournalProblem& problem);

// A line of the run's log: the wall-clock time of `at`, then `text`.
QString log_line(double at, const QString& text);
// The local day of `at`, as the log's lines tell their dates apart; invalid where the clock
// cannot tell one.
QDate log_day(double at);
// The line the run's log shows before the first line of another day: "Saturday 19 December
// 2026".
QString log_date_line(const QDate& day);
// The first line of the run's log once it has let `lines` older lines go: where they are kept
// (the folder of the log's files and today's file in it), or, where the files could not be
// written, why (`failure`).
QString log_lines_dropped_text(long long lines, const QString& folder, const QString& today_file,
                               const QString& failure);
// The run's log could not be written to `path`, for `reason` (the system's words): said once.
QString run_log_not_written_text(const QString& path, const QString& reason);
// What the run's log says of an event the session told.
QString run_event_text(const RunEvent& event);
// A stopped recording's rows saved to `path`, or discarded.
QString recording_saved_text(std::size_t rows, const QString& path);
QString recording_discarded_text(std::size_t rows);
// The events of a saved recording went to `path`, since the file at their own name, `taken`,
// was not the operator's to replace.
QString events_moved_text(const QString& taken, const QString& path);
// A write of a stopped recording to `path` that failed, as the run's log keeps it.
QString save_not_written_text(const QString& path, const SaveResult& result);
// The informative text of the box for a connection lost on `port` at `at`, and what becomes of
// a running recording.
QString connection_lost_text(const QString& port, double at, bool recording);

// One line per candidate of a scan, in the order tried ("COM3 (/dev/pts/4): no reply"), with
// the names that had no port behind them gathered into one line ("COM1, COM2, COM4–COM20: no
// port") where the first of them stood.
QStringList scan_report_lines(const std::vector<Pelorin::ScanAttempt>& report);

// The informative text of the "Communication error" box: the scan's lines and, when a port
// refused access, what to do about it on a system that refuses ports by `rule`.
QString scan_advice(const std::vector<Pelorin::ScanAttempt>& report, PortAccessRule rule);
