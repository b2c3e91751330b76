/*
 * Turns the program's state, failures and events into the sentences the operator reads. The
 * functions only read their arguments and return text. Small ones for times, durations and row
 * counts are built into the larger ones, and notice_text(), run_event_text() and scan_advice()
 * pick or join whole sentences. Points in time are seconds since the epoch, shown in local time,
 * and one that cannot be shown becomes "?". An empty string means there is nothing to say, and
 * some functions here test the result of another for it.
 */
#include "window/texts/operator_texts.h"

#include "common/numbers.h"
#include "session/ChartRule.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>

// Only exactly 1 is singular; an empty recording has "0 rows". Sentences that go on with a verb
// choose its form from the same count.
QString rows_text(std::size_t rows) {
    return rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
}

// The limit guards the cast below: 1e14 s are 1e17 ms, and qint64 holds about 9.2e18. Casting NaN
// or a double beyond the range would be undefined behaviour. log_day() keeps the same limit.
QString clock_text(double seconds) {
    // Far inside what a date's milliseconds can hold.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e14)
        return QStringLiteral("?");
    // The cast cuts to whole milliseconds and the format drops what is left of the second, so a
    // time is not rounded up to the next one.
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000))
        .toString(QStringLiteral("HH:mm:ss"));
}

// "2.5 s", "1 h 0 min 3 s": a whole number of seconds beyond a minute.
QString duration_text(double seconds) {
    if (!std::isfinite(seconds))
        return QStringLiteral("?");
    // Negative spans take this branch too and keep their sign: -5 reads "-5.0 s".
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    // A year's seconds fit many times into the count.
    const qint64 whole = qint64(std::min(seconds, 1e15) + 0.5);
    // The count was rounded to the nearest second. For 3602.6 it is 3603, which splits into 3603 /
    // 3600 = 1 h, 3 / 60 = 0 min and 3 s.
    QStringList parts;
    if (whole >= 86400)
        parts << QStringLiteral("%1 d").arg(whole / 86400);
    // Tests the whole count and not what the days leave, so a zero hour is still named between
    // days and minutes: 86460 s read "1 d 0 h 1 min 0 s".
    if (whole >= 3600)
        parts << QStringLiteral("%1 h").arg(whole % 86400 / 3600);
    parts << QStringLiteral("%1 min").arg(whole % 3600 / 60)
          << QStringLiteral("%1 s").arg(whole % 60);
    return parts.join(QLatin1Char(' '));
}

// The sign moves into the word and the amount is shown without it: -0.04 reads "back by 0.04 s",
// 2.5 reads "forward by 2.5 s". NaN fails both comparisons and ends as "forward by ?", through
// duration_text().
QString clock_step_amount_text(double by_s) {
    // A recording at a short period tells settings of a few hundredths, which the tenths of a
    // duration would round away.
    const double by = std::abs(by_s);
    return QStringLiteral("%1 by %2")
        .arg(by_s < 0 ? QStringLiteral("back") : QStringLiteral("forward"),
             by < 1 ? QStringLiteral("%1 s").arg(by, 0, 'f', 2) : duration_text(by));
}

QString clock_step_text(double at, double by_s) {
    return QStringLiteral("The computer's clock was set %1 at %2; the rows' Time goes on "
                          "without a jump, their Date follows the clock.")
        .arg(clock_step_amount_text(by_s), clock_text(at));
}

QString period_beyond_a_day_text() {
    return QStringLiteral("One row only: the period is longer than one day.");
}

// Ends without a full stop. run_event_text() adds one for its line; the notice and the timing
// summary take the text as it stands.
QString gap_text(double last_stamp, double resumed_stamp) {
    return QStringLiteral("No rows from %1 to %2: the program was not running (the computer "
                          "slept or the program was stopped)")
        .arg(clock_text(last_stamp), clock_text(resumed_stamp));
}

// Says how a refused field has to be filled in. The lower limits come from the constants
// themselves, so a changed limit shows up here without touching the words. Field::none gives an
// empty string.
QString field_form(Refusal::Field field) {
    switch (field) {
    case Refusal::Field::period:
        return QStringLiteral("The period is a number of seconds from %1 up, written with a "
                              "point (0.5).")
            .arg(number_text(MonitorSession::shortest_recording_period_s));
    case Refusal::Field::display_time:
    case Refusal::Field::display_both:
        return QStringLiteral("The display window is a number of seconds above the sampling "
                              "time, written with a point (30).");
    case Refusal::Field::display_freq:
        return QStringLiteral("The sampling time is a number of seconds from %1 up, below the "
                              "display window, written with a point (0.5).")
            .arg(number_text(chart_rule::shortest_period_s));
    case Refusal::Field::none:
        break;
    }
    return QString();
}

QString recording_without_sensor_text() {
    return QStringLiteral("Recording without a sensor: the rows have no flow rate until it is "
                          "connected again. Stop Acquisition ends the recording and saves it, "
                          "with or without a sensor.");
}

// The request is asked first, the rule second, and the rule only where a request can fail in more
// than one way. A period or display field at fault is explained by field_form(), after words that
// say what was not done.
QString refusal_text(const Refusal& refusal) {
    using Rule = Refusal::Rule;
    switch (refusal.request) {
    case Refusal::Request::start_recording:
        if (refusal.rule == Rule::recording_runs)
            return QStringLiteral("A recording is already running.");
        if (refusal.rule == Rule::needs_connection)
            return QStringLiteral("Nothing was recorded. Connect the sensor first.");
        // Whatever is neither a running recording nor a missing connection is taken for a field
        // filled in wrongly.
        return QStringLiteral("Nothing was recorded. ") + field_form(refusal.field);
    case Refusal::Request::stop_recording:
        return QStringLiteral("No recording is running.");
    case Refusal::Request::reset_graph:
        return QStringLiteral("The chart was not restarted. ") + field_form(refusal.field);
    case Refusal::Request::apply_liquid:
        if (refusal.rule == Rule::unknown_liquid)
            return QStringLiteral("The liquid was not sent: the sensor knows no such liquid.");
        // Any rule other than the unknown liquid is read as a missing connection, so a new rule
        // for this request needs a branch above.
        return QStringLiteral("The liquid was not sent. Connect the sensor first.");
    }
    return QString();
}

// Takes the state as words already; notice_text() gets them from state_text().
QString not_measuring_text(const QString& state, double since) {
    return QStringLiteral("The sensor reports %1 since %2: its flow is not a measurement.")
        .arg(state, clock_text(since));
}

// A part of a sentence, without a capital or full stop, because unreadable_text() and
// run_event_text() set it behind a colon.
QString unreadable_reason_text(const UnreadableCode& why) {
    QString field;
    switch (why.field) {
    case UnreadableCode::Field::clogging:
        field = QStringLiteral("clogging");
        break;
    case UnreadableCode::Field::state:
        field = QStringLiteral("state");
        break;
    case UnreadableCode::Field::liquid:
        field = QStringLiteral("liquid");
        break;
    }
    // The field's word goes in first and the number second; neither can hold a place marker that
    // the other would fill.
    return QStringLiteral("%1 code %2 is not in its table").arg(field).arg(why.code);
}

QString unreadable_text(const UnreadableCode& why, double since) {
    return QStringLiteral("The sensor answers, but its replies cannot be read since %1: %2.")
        .arg(clock_text(since), unreadable_reason_text(why));
}

namespace {

// How often the lost sensor is looked for, as the operator reads it.
QString look_again_text() {
    // Whole-number division drops a remainder: 2500 ms would read "2 s". The words match the timer
    // as long as the interval is a whole number of seconds.
    return QStringLiteral("%1 s").arg(SensorLink::look_again_ms / 1000);
}

} // namespace

QString lost_text(const QString& port, double since) {
    return QStringLiteral("The sensor on %1 was lost at %2; it is looked for there again every "
                          "%3.")
        .arg(port, clock_text(since), look_again_text());
}

// The lookup goes by the state's numeric code. Its pointer is null for a code without an entry, so
// it is tested first, and the state then reads as empty.
QString state_text(SensorState state) {
    const SensorStateName* name = state_by_code(quint32(state));
    return name ? QString(name->reading) : QString();
}

QString verdict_text(Clogging clogging) {
    // The readout says the verdict in the word its recorded rows hold.
    return clogging_text(clogging);
}

// An episode of not measuring is named after the state the sensor reported. Among cloggings only
// Partial has a name of its own, and every other verdict reads "Clogging".
QString episode_name(const SensorEpisode& episode) {
    if (episode.kind == SensorEpisode::Kind::not_measuring)
        return state_text(episode.state);
    return episode.verdict == Clogging::Partial ? QStringLiteral("Partial clogging")
                                                : QStringLiteral("Clogging");
}

QString episode_text(const QString& what, double from, double to) {
    // Three ranges: 9.5 s keeps its tenth, 42.6 becomes int(43.1) and reads "43 s", and 95.2 goes
    // to duration_text() as "1 min 35 s". Ends that do not give a finite span go there as well and
    // read "?".
    const double seconds = to - from;
    // Whole seconds from ten up, where a tenth says nothing more.
    const QString lasted = std::isfinite(seconds) && seconds >= 10 && seconds < 60
                               ? QStringLiteral("%1 s").arg(qint64(seconds + 0.5))
                               : duration_text(seconds);
    return QStringLiteral("%1 %2\u2013%3 (%4)").arg(what, clock_text(from), clock_text(to), lasted);
}

// Answers only for the causes that keep a journal from starting. The empty string for Cause::none
// tells unprotected_text() to fall back on journal_problem_text().
QString journal_start_failure_text(const JournalProblem& problem) {
    using Cause = JournalProblem::StartCause;
    const QString folder = QDir::toNativeSeparators(problem.folder);
    switch (problem.start_cause) {
    case Cause::disk_full:
        return QStringLiteral("The disk that holds the journal folder %1 is full.").arg(folder);
    case Cause::folder_not_writable:
        return QStringLiteral("The journal folder %1 cannot be made or written to. Check that "
                              "you may write there.")
            .arg(folder);
    case Cause::none:
        break;
    }
    return QString();
}

QString recording_while_quiet_text() {
    return QStringLiteral("The recording goes on: its rows have no flow rate until the sensor "
                          "answers again.");
}

QString recording_line_text(double since, double period_s, std::size_t rows) {
    return QStringLiteral("Recording since %1, every %2 s: %3.")
        .arg(clock_text(since), number_text(period_s), rows_text(rows));
}

QString quiet_text(double since) {
    return QStringLiteral("No reply from the sensor since %1.").arg(clock_text(since));
}

// Without a device name the port stands alone, so no empty brackets appear.
QString port_text(const QString& port, const QString& device) {
    return device.isEmpty() ? port : QStringLiteral("%1 (%2)").arg(port, device);
}

QString activity_text(const MonitorState& state, const QString& scanning_port, const QString& where,
                      bool unreadable) {
    using Connection = MonitorState::Connection;
    // Closing outranks the connection: once the window is on its way out, it no longer matters
    // what the sensor does.
    if (state.closing != MonitorState::Closing::open)
        return QStringLiteral("Closing.");
    switch (state.connection) {
    case Connection::idle:
        return QStringLiteral("Not connected.");
    case Connection::scanning:
        // An empty port name shows COM1, so the sentence has no hole in it.
        return QStringLiteral("Looking for the sensor on %1\u2026")
            .arg(scanning_port.isEmpty() ? QStringLiteral("COM1") : scanning_port);
    case Connection::connected:
        return QStringLiteral("Connected to the sensor on %1.").arg(where);
    case Connection::lost:
        return QStringLiteral("Looking for the lost sensor on %1 again.").arg(where);
    // Leaves the switch for the two sentences below, where `unreadable` decides. The flag has no
    // effect in the other connections, which have returned by then.
    case Connection::quiet:
        break;
    }
    if (unreadable)
        return QStringLiteral("Connected on %1; the sensor's replies cannot be read.").arg(where);
    return QStringLiteral("Connected on %1; the sensor does not answer.").arg(where);
}

QString liquid_in_use_text(const QString& in_use, bool setting_read, const QString& setting) {
    // An unread setting is passed over in silence, and one that agrees needs no remark. The order
    // matters: only after this test does an empty `setting` mean that it was asked for and is
    // unknown.
    if (!setting_read || setting == in_use)
        return QStringLiteral("In use: %1").arg(in_use);
    if (setting.isEmpty())
        return QStringLiteral("In use: %1; the sensor's own setting is unknown.").arg(in_use);
    // Reached only when both are known and differ. With the sensor on Water and Ethanol in use it
    // reads "The sensor is set to Water; rows record Ethanol until you Apply."
    return QStringLiteral("The sensor is set to %1; rows record %2 until you Apply.")
        .arg(setting, in_use);
}

QString liquid_not_sent_text(const QString& entry, const QString& in_use) {
    return QStringLiteral("%1 could not be sent to the sensor; the rows go on recording %2.")
        .arg(entry, in_use);
}

QString chart_keys_text() {
    return QStringLiteral("Alt+G gives the chart the keyboard: space pauses, + and - zoom, the "
                          "arrows pan, Home follows, the Menu key opens its menu.");
}

namespace {

// Every span, however many: the log holds the whole line.
QString spans_text(const QStringList& spans) {
    return spans.join(QStringLiteral(", "));
}

// Picks the outages with at least one row of the wanted sort. An outage with rows of both sorts is
// therefore listed in both summaries, under the same times.
QString outage_spans(const RecordingEvents& outages, bool without_flow) {
    QStringList spans;
    for (const RecordingEvent& outage : outages)
        if ((without_flow ? outage.without_flow : outage.repeated) > 0)
            spans
                << QStringLiteral("%1\u2013%2").arg(clock_text(outage.from), clock_text(outage.to));
    return spans_text(spans);
}

} // namespace

// The caller's total and the spans come from different arguments: `unread` decides whether there
// is a sentence at all, while the outages only add its times in brackets. The two have to describe
// the same recording.
QString unread_summary_text(const RecordingEvents& outages, std::size_t unread) {
    if (unread == 0)
        return QString();
    const QString said =
        QStringLiteral("%1 taken while the sensor was quiet or disconnected %2 no flow rate")
            .arg(rows_text(unread), unread == 1 ? QStringLiteral("has") : QStringLiteral("have"));
    const QString spans = outage_spans(outages, true);
    // With no matching outage the sentence closes at once, without empty brackets.
    return spans.isEmpty() ? said + QLatin1Char('.') : QStringLiteral("%1 (%2).").arg(said, spans);
}

// The counterpart of unread_summary_text() for rows that repeat a reading. It passes false to
// outage_spans() to choose that count.
QString outage_summary_text(const RecordingEvents& outages, std::size_t repeated) {
    if (repeated == 0)
        return QString();
    const QString said = QStringLiteral("%1 taken without a fresh reading %2 the last values")
                             .arg(rows_text(repeated), repeated == 1 ? QStringLiteral("repeats")
                                                                     : QStringLiteral("repeat"));
    const QString spans = outage_spans(outages, false);
    return spans.isEmpty() ? said + QLatin1Char('.') : QStringLiteral("%1 (%2).").arg(said, spans);
}

// Precondition: each episode handed in has ended. `to` is read without a test here, and reading it
// unset would be undefined behaviour; an episode still running has to be given an end first.
QString episode_summary_text(const RecordingEpisodes& during) {
    QStringList lines;
    // All spans of not measuring share one line with one count of rows, while each clogging below
    // gets a line of its own with its duration.
    if (!during.not_measuring.empty()) {
        QStringList spans;
        for (const SensorEpisode& episode : during.not_measuring)
            spans << QStringLiteral("%1 %2\u2013%3")
                         .arg(state_text(episode.state), clock_text(episode.from),
                              clock_text(*episode.to));
        lines << QStringLiteral("%1 taken while the sensor was not measuring (%2).")
                     .arg(rows_text(during.not_measuring_rows), spans_text(spans));
    }
    // In the order they happened, every one: the log keeps them all.
    for (const SensorEpisode& episode : during.clogging)
        lines << episode_text(episode_name(episode), episode.from, *episode.to);
    // With no episodes of either sort the list is empty, and so is the text.
    return lines.join(QLatin1Char('\n'));
}

// `first_step` is an index and lets the caller leave out steps told elsewhere: with five steps and
// a value of 2, those at 2, 3 and 4 are told. A value at or past the end tells none. The gaps come
// first as a group, so the lines are not in order of time across both sorts.
QString timing_summary_text(const std::vector<MonitorSession::Gap>& gaps,
                            const std::vector<MonitorSession::ClockStep>& steps,
                            std::size_t first_step) {
    QStringList lines;
    for (const MonitorSession::Gap& gap : gaps)
        lines << gap_text(gap.last_stamp, gap.resumed_stamp);
    for (std::size_t i = first_step; i < steps.size(); ++i)
        lines << clock_step_text(steps[i].at, steps[i].by_s);
    return lines.join(QLatin1Char('\n'));
}

QString recording_ended_text(bool saved, std::size_t rows, double started) {
    return QStringLiteral("The last recording, %1 from %2, was %3.")
        .arg(rows_text(rows), clock_text(started),
             saved ? QStringLiteral("saved") : QStringLiteral("discarded"));
}

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

// `path` is a folder in some cases and the journal itself in others, and each sentence is worded
// to fit. `reason` is used only where a sentence has brackets for it.
QString journal_problem_text(const JournalProblem& problem) {
    using What = JournalProblem::What;
    const QString path = native(problem.path);
    switch (problem.what) {
    case What::none:
        break;
    case What::folder_not_created:
        return QStringLiteral("The folder %1 could not be created.").arg(path);
    case What::no_free_name:
        return QStringLiteral("No new journal could be named in %1.").arg(path);
    case What::lock_not_created:
        return QStringLiteral("The journal's lock could not be created in %1. Check that the "
                              "folder exists and that you may write to it.")
            .arg(path);
    case What::not_created:
        return QStringLiteral("The journal %1 could not be created (%2).")
            .arg(path, problem.reason);
    case What::header_not_written:
        return QStringLiteral("Writing the journal in %1 failed.").arg(path);
    case What::write_failed:
        return QStringLiteral("Writing the journal %1 failed (%2).").arg(path, problem.reason);
    case What::sync_failed:
        return QStringLiteral("The journal %1 could not be synced to the disk.").arg(path);
    // Making the replacement may have failed with a problem of its own, which is then worded by a
    // recursive call. Without one the plain reason fills the brackets. A chain of causes has to
    // end, or the call would not return.
    case What::removed_not_replaced:
        return QStringLiteral("The journal %1 was removed during the recording, and no new one "
                              "could be made (%2).")
            .arg(path, problem.cause ? journal_problem_text(*problem.cause) : problem.reason);
    case What::not_deleted:
        return QStringLiteral("The journal %1 could not be deleted.").arg(path);
    case What::already_open:
        return QStringLiteral("The journal of this recording is already open.");
    }
    return QString();
}

QString unprotected_text(const JournalProblem& problem) {
    // A journal that never started says why it could not, where that is known.
    const QString why = journal_start_failure_text(problem);
    return QStringLiteral("This recording is not protected against a crash: %1")
        .arg(why.isEmpty() ? journal_problem_text(problem) : why);
}

// Two outcomes only: any notice other than `replaced` reads as the old journal being writable
// again, and `new_path` is not looked at.
QString journal_notice_text(const JournalNotice& notice) {
    if (notice.what == JournalNotice::What::replaced)
        return QStringLiteral("The journal %1 was removed during the recording; a new journal %2 "
                              "holds every row so far.")
            .arg(native(notice.path), native(notice.new_path));
    return QStringLiteral("The journal %1 can be written again and holds every row so far.")
        .arg(native(notice.path));
}

QString save_result_text(const SaveResult& result) {
    using Outcome = SaveResult::Outcome;
    switch (result.outcome) {
    // Success has no sentence here and gives an empty string; recording_saved_text() tells of it.
    case Outcome::saved:
        break;
    case Outcome::not_created:
        return QStringLiteral("The file could not be created (%1). Check that the folder exists, "
                              "that you may write to it and that the file is not read-only.")
            .arg(result.reason);
    // This outcome and the failures in writing and completing tell what became of an existing
    // file, since the operator may have chosen to replace one.
    case Outcome::cancelled:
        return QStringLiteral("The save was cancelled; an existing file was left as it was.");
    case Outcome::write_failed:
        return QStringLiteral("Writing the file failed (%1); an existing file was left as it was. "
                              "Check that the disk has room.")
            .arg(result.reason);
    case Outcome::not_completed:
        return QStringLiteral("The file could not be completed (%1); an existing file was left "
                              "as it was. Check that the disk has room and that you may replace "
                              "the file.")
            .arg(result.reason);
    case Outcome::journal_read_failed:
        return QStringLiteral("Reading the journal %1 failed (%2).")
            .arg(native(result.path), result.reason);
    case Outcome::journal_unreadable:
        return QStringLiteral("The journal could not be read: %1").arg(result.reason);
    }
    return QString();
}

QString save_failed_text(const QString& path, const SaveResult& result) {
    return QStringLiteral("The recording could not be saved to %1:\n%2\n\nChoose another file to "
                          "keep it.")
        .arg(native(path), save_result_text(result));
}

QString events_not_saved_text(const QString& path, const SaveResult& result) {
    // The events carry an outcome, a path and a reason of their own. Packed as a SaveResult they
    // can be worded by save_result_text(), whose sentences fit either file. The three values have
    // to stay in the order of SaveResult's members.
    const SaveResult events{result.events.outcome, result.events.path, result.events.reason};
    return QStringLiteral("The recording was saved to %1, but its events could not be saved to "
                          "%2:\n%3")
        .arg(native(path), native(result.events.path), save_result_text(events));
}

QString discard_unsaved_text(std::size_t rows) {
    return QStringLiteral("The recording of %1 has not been saved. Discard it?")
        .arg(rows_text(rows));
}

QString close_while_recording_text() {
    return QStringLiteral("A recording is running. Closing the window stops it.");
}

QString close_while_recording_details(double since, std::size_t rows) {
    return QStringLiteral("It has been running since %1 and holds %2.")
        .arg(clock_text(since), rows_text(rows));
}

QString saving_text() {
    return QStringLiteral("Saving the recording\u2026");
}

// A time that cannot be shown still gives a line, which then starts with "?".
QString log_line(double at, const QString& text) {
    return clock_text(at) + QLatin1Char(' ') + text;
}

// Has to use the limit and the cut to milliseconds of clock_text(), so that the day and the time
// of one line belong to the same instant. A time outside the limit gives an invalid date.
QDate log_day(double at) {
    // As clock_text() tells the time of the same instant.
    if (!std::isfinite(at) || std::abs(at) > 1e14)
        return QDate();
    return QDateTime::fromMSecsSinceEpoch(qint64(at * 1000)).date();
}

QString log_date_line(const QDate& day) {
    // The C locale gives English names of days and months, whatever language the desktop is set
    // to, to go with the English log.
    return QLocale::c().toString(day, QStringLiteral("dddd d MMMM yyyy"));
}

QString log_lines_dropped_text(long long lines, const QString& folder, const QString& today_file,
                               const QString& failure) {
    // The verb is part of this piece, so both sentences below can go on from it: "1 older line is
    // no longer shown here", "12 older lines are no longer shown here".
    const QString dropped = lines == 1 ? QStringLiteral("1 older line is")
                                       : QStringLiteral("%1 older lines are").arg(lines);
    // With a failure there is no file to point to, so folder and file name are left out and the
    // reason takes their place.
    if (!failure.isEmpty())
        return QStringLiteral("%1 no longer shown here, and the log could not be kept in a file "
                              "(%2).")
            .arg(dropped, failure);
    return QStringLiteral("%1 no longer shown here; the whole log is in %2, one file a day "
                          "(today's is %3).")
        .arg(dropped, QDir::toNativeSeparators(folder), today_file);
}

QString run_log_not_written_text(const QString& path, const QString& reason) {
    return QStringLiteral("The run's log could not be written to %1 (%2); it is kept only in "
                          "this window, and only its last lines.")
        .arg(QDir::toNativeSeparators(path), reason);
}

namespace {

QString episode_began_text(const SensorEpisode& episode) {
    if (episode.kind == SensorEpisode::Kind::not_measuring)
        return QStringLiteral("The sensor reports %1, not FLOW MEASUREMENT.")
            .arg(state_text(episode.state));
    return episode.verdict == Clogging::Partial ? QStringLiteral("Partial clogging began.")
                                                : QStringLiteral("Clogging began.");
}

QString episode_ended_text(const SensorEpisode& episode) {
    // An episode without an end falls back on its beginning and reads as a span of "0.0 s", so the
    // optional is not read while empty.
    const QString span =
        episode_text(episode_name(episode), episode.from, episode.to.value_or(episode.from));
    return episode.kind == SensorEpisode::Kind::not_measuring
               ? QStringLiteral("Not measuring, ended: %1.").arg(span)
               : QStringLiteral("Ended: %1.").arg(span);
}

} // namespace

// The kind decides which fields are read. Where a kind has more than one sentence, the fields that
// are filled in choose between them.
QString run_event_text(const RunEvent& event) {
    using Kind = RunEvent::Kind;
    switch (event.kind) {
    case Kind::connected:
        return QStringLiteral("Connected to the sensor on %1.")
            .arg(port_text(event.port, event.device));
    case Kind::not_found:
        return QStringLiteral("No sensor found.");
    case Kind::lost:
        return QStringLiteral("The connection to the sensor on %1 was lost.").arg(event.port);
    // `since` is when the sensor was lost and `at` when it answered, so their difference is the
    // time without it.
    case Kind::found_again:
        return QStringLiteral("The sensor on %1 answers again, after %2 lost.")
            .arg(port_text(event.port, event.device), duration_text(event.at - event.since));
    case Kind::disconnected:
        return QStringLiteral("Disconnected from the sensor.");
    // Both kinds share a branch, and the code decides: one that is filled in shows that replies
    // came but could not be read, and an empty one that none came.
    case Kind::quiet:
    case Kind::unreadable:
        if (!event.unreadable.empty())
            return QStringLiteral("The sensor answers, but its replies cannot be read: %1.")
                .arg(unreadable_reason_text(event.unreadable));
        return QStringLiteral("The sensor stopped answering.");
    case Kind::answering:
        return QStringLiteral("The sensor answers again, after %1 without a valid reply.")
            .arg(duration_text(event.at - event.since));
    case Kind::episode_began:
        return episode_began_text(event.episode);
    case Kind::episode_ended:
        return episode_ended_text(event.episode);
    case Kind::liquid_applied:
        return QStringLiteral("Liquid applied: %1.").arg(event.entry);
    case Kind::liquid_failed:
        return liquid_not_sent_text(event.entry, event.in_use);
    // Three degrees of knowledge, the best first: the liquid's name, then only a code with no
    // entry in the list, then no answer at all.
    case Kind::sensor_liquid:
        if (!event.entry.isEmpty())
            return QStringLiteral("The sensor is set to %1, not %2.")
                .arg(event.entry, event.in_use);
        if (!event.unreadable.empty())
            return QStringLiteral("The sensor is set to a liquid outside the list (code %1), "
                                  "not %2.")
                .arg(event.unreadable.code)
                .arg(event.in_use);
        return QStringLiteral("The sensor did not answer the read of its liquid setting: it is "
                              "unknown; the rows record %1.")
            .arg(event.in_use);
    case Kind::clock_set:
        return clock_step_text(event.at, event.by_s);
    // Here `since` is the last row's time and `at` the time the rows resumed.
    case Kind::gap:
        return gap_text(event.since, event.at) + QLatin1Char('.');
    case Kind::recording_started:
        return QStringLiteral("Recording started, one row every %1 s.")
            .arg(number_text(event.period_s));
    case Kind::recording_stopped:
        // The plain sentence is for a recording in which each row had a fresh reading, so an
        // ordinary stop is not burdened with zeros.
        if (event.repeated == 0 && event.without_flow == 0)
            return QStringLiteral("Recording stopped: %1.").arg(rows_text(event.rows));
        // The second count is the sum of the two in brackets: 100 rows with 3 repeated and 2
        // without flow read "100 rows, 5 rows without a fresh reading (3 repeating a reading, 2
        // without a flow rate)". The first arg() fills two places, and each later one takes the
        // lowest place left.
        return QStringLiteral("Recording stopped: %1, %2 without a fresh reading (%3 repeating a "
                              "reading, %4 without a flow rate).")
            .arg(rows_text(event.rows), rows_text(event.repeated + event.without_flow))
            .arg(event.repeated)
            .arg(event.without_flow);
    case Kind::caught_up:
        return QStringLiteral("%1 caught up after a stall of %2, due %3\u2013%4.")
            .arg(rows_text(event.rows), duration_text(event.lasted_s), clock_text(event.since),
                 clock_text(event.until));
    }
    return QString();
}

QString recording_saved_text(std::size_t rows, const QString& path) {
    return QStringLiteral("%1 saved to %2.").arg(rows_text(rows), QDir::toNativeSeparators(path));
}

// The sentence names the files in the reverse order of the parameters: `path` is where the events
// went, `taken` the name that was already in use. Swapped arguments would still compile, as both
// are strings.
QString events_moved_text(const QString& taken, const QString& path) {
    return QStringLiteral("Its events went to %1: %2 is another file, kept as it was.")
        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(taken));
}

QString recording_discarded_text(std::size_t rows) {
    return QStringLiteral("%1 discarded, not saved.").arg(rows_text(rows));
}

QString save_not_written_text(const QString& path, const SaveResult& result) {
    return QStringLiteral("Saving the recording to %1 failed: %2")
        .arg(QDir::toNativeSeparators(path), save_result_text(result));
}

// The longer telling of a loss, with what ends the search; lost_text() is the short one for the
// notice. The sentence on the recording starts with a space because it is appended.
QString connection_lost_text(const QString& port, double at, bool recording) {
    QString text = QStringLiteral("The sensor on %1 was lost at %2. It is looked for there again "
                                  "every %3, until it answers or you disconnect.")
                       .arg(port, clock_text(at), look_again_text());
    if (recording)
        text += QStringLiteral(" The recording goes on until Stop Acquisition; its rows have no "
                               "flow rate until the sensor answers again.");
    return text;
}

// The scan's lines and a refused port's remedy.

namespace {

QString access_remedy(PortAccessRule rule) {
    switch (rule) {
    case PortAccessRule::exclusive_open:
        return QStringLiteral(
            "Another program has the port open: close that program, then connect again.");
    // Leaves the switch for the text below, which also serves a rule without a case of its own.
    case PortAccessRule::group_membership:
        break;
    }
    return QStringLiteral(
        "Serial ports are open to the members of their group: on Debian, add your user to the "
        "group dialout (sudo adduser $USER dialout), then log out and log in again. A port "
        "that another program has open is refused as well.");
}

// The number of a COM name, or -1 for a name of another form.
int com_number(const QString& port) {
    // Static, so the pattern is compiled once and not for each name. The anchors demand the whole
    // name in capitals: "COM12" gives 12, while "ttyUSB0" and "com1" give -1.
    static const QRegularExpression pattern(QStringLiteral("^COM([0-9]+)$"));
    const QRegularExpressionMatch match = pattern.match(port);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// "COM1, COM2, COM4–COM20": runs of three or more consecutive numbers become a range.
QString gathered_names(const QStringList& ports) {
    QStringList parts;
    for (int i = 0; i < ports.size();) {
        int end = i;
        // -1 keeps the loop below from starting, so a name of another form stands alone.
        const int first = com_number(ports[i]);
        // Each next name must be one higher than the last: from COM4 the name two places on has to
        // be COM6. The names are taken in the order given, so a repeated or unsorted one ends the
        // run.
        while (first >= 0 && end + 1 < ports.size() &&
               com_number(ports[end + 1]) == first + (end + 1 - i))
            ++end;
        // `end` is the last index of the run, so a difference of 2 means three names. COM1 and
        // COM2 differ by 1 and are written singly, as a range would save nothing.
        if (end - i >= 2) {
            parts << ports[i] + QChar(0x2013) + ports[end];
        } else {
            for (int k = i; k <= end; ++k)
                parts << ports[k];
        }
        // `end` is at least `i`, so each round moves on by one name or more and the loop ends.
        i = end + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString where(const Pelorin::ScanAttempt& attempt) {
    // A device with the same name as its port would only be said twice.
    if (attempt.device.isEmpty() || attempt.device == attempt.port)
        return attempt.port;
    return QStringLiteral("%1 (%2)").arg(attempt.port, attempt.device);
}

QString what_happened(const Pelorin::ScanAttempt& attempt) {
    using Outcome = Pelorin::ScanAttempt::Outcome;
    switch (attempt.outcome) {
    // Reached for a name that has a device behind it; scan_report_lines() gathers the others under
    // "no port" before asking here.
    case Outcome::absent:
        return QStringLiteral("does not open");
    case Outcome::refused:
        return QStringLiteral("access refused");
    case Outcome::no_reply:
        return QStringLiteral("no reply");
    case Outcome::other_state:
        return QStringLiteral("answered ") + attempt.state;
    case Outcome::found:
        return QStringLiteral("sensor found");
    }
    return QString();
}

} // namespace

QStringList scan_report_lines(const std::vector<Pelorin::ScanAttempt>& report) {
    QStringList lines;
    QStringList no_port;
    // The index of the shared line, or -1 as long as no such name has come up.
    int no_port_line = -1;
    for (const Pelorin::ScanAttempt& attempt : report) {
        // A name with no device behind it is noise on its own: twenty of them say only that
        // there are few ports, so they share one line.
        if (attempt.outcome == Pelorin::ScanAttempt::Outcome::absent && attempt.device.isEmpty()) {
            // The first such name reserves the line with an empty string, so the shared line
            // stands where that name was tried. Its words have to wait until all names are
            // collected. COM1 absent, COM3 silent and COM4 absent give "COM1, COM4: no port" and
            // then "COM3: no reply".
            if (no_port_line < 0) {
                no_port_line = lines.size();
                lines << QString();
            }
            no_port << attempt.port;
            continue;
        }
        lines << where(attempt) + QStringLiteral(": ") + what_happened(attempt);
    }
    // Fills the reserved line. Without this step it would stay blank in the report.
    if (no_port_line >= 0)
        lines[no_port_line] = gathered_names(no_port) + QStringLiteral(": no port");
    return lines;
}

QString scan_advice(const std::vector<Pelorin::ScanAttempt>& report, PortAccessRule rule) {
    QString text = scan_report_lines(report).join(QLatin1Char('\n'));
    // One refused port is enough, and the remedy is added once however many there are, set off by
    // a blank line. An empty report gives an empty text.
    const bool refused = std::any_of(report.begin(), report.end(), [](const auto& attempt) {
        return attempt.outcome == Pelorin::ScanAttempt::Outcome::refused;
    });
    if (refused)
        text += QStringLiteral("\n\n") + access_remedy(rule);
    return text;
}

// Chooses the function for a notice and hands it the fields that kind uses. `at` serves as the
// moment of a clock step and as the beginning of a loss, a silence, unreadable replies or a state
// of not measuring.
QString notice_text(const Notice& notice) {
    switch (notice.kind) {
    case Notice::Kind::clock_set:
        return clock_step_text(notice.at, notice.by_s);
    case Notice::Kind::gap:
        return gap_text(notice.last_stamp, notice.resumed_stamp);
    case Notice::Kind::lost:
        return lost_text(notice.port, notice.at);
    case Notice::Kind::unreadable:
        return unreadable_text(notice.reason, notice.at);
    case Notice::Kind::quiet:
        return quiet_text(notice.at);
    case Notice::Kind::not_measuring:
        return not_measuring_text(state_text(notice.state), notice.at);
    case Notice::Kind::unprotected:
        return unprotected_text(notice.problem);
    case Notice::Kind::journal_changed:
        return journal_notice_text(notice.journal);
    case Notice::Kind::recording_without_sensor:
        return recording_without_sensor_text();
    case Notice::Kind::recording_while_quiet:
        return recording_while_quiet_text();
    }
    return {};
}
