#include "window/texts/operator_texts.h"

#include "common/numbers.h"
#include "session/ChartRule.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>

QString rows_text(std::size_t rows) {
    return rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
}

QString clock_text(double seconds) {
    // Far inside what a date's milliseconds can hold.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e14)
        return QStringLiteral("?");
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000))
        .toString(QStringLiteral("HH:mm:ss"));
}

// "2.5 s", "1 h 0 min 3 s": a whole number of seconds beyond a minute.
QString duration_text(double seconds) {
    if (!std::isfinite(seconds))
        return QStringLiteral("?");
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    // A year's seconds fit many times into the count.
    const qint64 whole = qint64(std::min(seconds, 1e15) + 0.5);
    QStringList parts;
    if (whole >= 86400)
        parts << QStringLiteral("%1 d").arg(whole / 86400);
    if (whole >= 3600)
        parts << QStringLiteral("%1 h").arg(whole % 86400 / 3600);
    parts << QStringLiteral("%1 min").arg(whole % 3600 / 60)
          << QStringLiteral("%1 s").arg(whole % 60);
    return parts.join(QLatin1Char(' '));
}

QString clock_step_text(double at, double by_s) {
    // A recording at a short period tells settings of a few hundredths, which the tenths of a
    // duration would round away.
    const double by = std::abs(by_s);
    return QStringLiteral("The computer's clock was set %1 by %2 at %3; the rows' Time goes on "
                          "without a jump, their Date follows the clock.")
        .arg(by_s < 0 ? QStringLiteral("back") : QStringLiteral("forward"),
             by < 1 ? QStringLiteral("%1 s").arg(by, 0, 'f', 2) : duration_text(by),
             clock_text(at));
}

QString period_beyond_a_day_text() {
    return QStringLiteral("One row only: the period is longer than one day.");
}

QString gap_text(double last_stamp, double resumed_stamp) {
    return QStringLiteral("No rows from %1 to %2: the program was not running (the computer "
                          "slept or the program was stopped)")
        .arg(clock_text(last_stamp), clock_text(resumed_stamp));
}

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

QString refusal_text(const Refusal& refusal) {
    using Rule = Refusal::Rule;
    switch (refusal.request) {
    case Refusal::Request::start_recording:
        if (refusal.rule == Rule::recording_runs)
            return QStringLiteral("A recording is already running.");
        if (refusal.rule == Rule::needs_connection)
            return QStringLiteral("Nothing was recorded. Connect the sensor first.");
        return QStringLiteral("Nothing was recorded. ") + field_form(refusal.field);
    case Refusal::Request::stop_recording:
        return QStringLiteral("No recording is running.");
    case Refusal::Request::reset_graph:
        return QStringLiteral("The chart was not restarted. ") + field_form(refusal.field);
    case Refusal::Request::apply_liquid:
        if (refusal.rule == Rule::unknown_liquid)
            return QStringLiteral("The liquid was not sent: the sensor knows no such liquid.");
        return QStringLiteral("The liquid was not sent. Connect the sensor first.");
    }
    return QString();
}

QString not_measuring_text(const QString& state, double since) {
    return QStringLiteral("The sensor reports %1 since %2: its flow is not a measurement.")
        .arg(state, clock_text(since));
}

QString unreadable_text(const QString& why, double since) {
    return QStringLiteral("The sensor answers, but its replies cannot be read since %1: %2.")
        .arg(clock_text(since), why);
}

QString state_text(SensorState state) {
    const SensorStateName* name = state_by_code(quint32(state));
    return name ? QString(name->reading) : QString();
}

QString verdict_text(Clogging clogging) {
    // The readout says the verdict in the word its recorded rows hold.
    return clogging_text(clogging);
}

QString episode_name(const SensorEpisode& episode) {
    switch (episode.kind) {
    case SensorEpisode::Kind::partial_clogging:
        return QStringLiteral("Partial clogging");
    case SensorEpisode::Kind::clogging:
        return QStringLiteral("Clogging");
    case SensorEpisode::Kind::not_measuring:
        break;
    }
    return state_text(episode.state);
}

QString episode_text(const QString& what, double from, double to) {
    const double seconds = to - from;
    // Whole seconds from ten up, where a tenth says nothing more.
    const QString lasted = std::isfinite(seconds) && seconds >= 10 && seconds < 60
                               ? QStringLiteral("%1 s").arg(qint64(seconds + 0.5))
                               : duration_text(seconds);
    return QStringLiteral("%1 %2\u2013%3 (%4)").arg(what, clock_text(from), clock_text(to), lasted);
}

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

QString port_text(const QString& port, const QString& device) {
    return device.isEmpty() ? port : QStringLiteral("%1 (%2)").arg(port, device);
}

QString activity_text(const MonitorState& state, const QString& scanning_port, const QString& where,
                      bool unreadable) {
    using Connection = MonitorState::Connection;
    if (state.closing != MonitorState::Closing::open)
        return QStringLiteral("Closing.");
    switch (state.connection) {
    case Connection::idle:
        return QStringLiteral("Not connected.");
    case Connection::scanning:
        return QStringLiteral("Looking for the sensor on %1\u2026")
            .arg(scanning_port.isEmpty() ? QStringLiteral("COM1") : scanning_port);
    case Connection::connected:
        return QStringLiteral("Connected to the sensor on %1.").arg(where);
    case Connection::quiet:
        break;
    }
    if (unreadable)
        return QStringLiteral("Connected on %1; the sensor's replies cannot be read.").arg(where);
    return QStringLiteral("Connected on %1; the sensor does not answer.").arg(where);
}

QString liquid_in_use_text(const QString& in_use, bool setting_read, const QString& setting) {
    if (!setting_read || setting == in_use)
        return QStringLiteral("In use: %1").arg(in_use);
    if (setting.isEmpty())
        return QStringLiteral("In use: %1; the sensor's own setting is unknown.").arg(in_use);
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

// A few spans, then an ellipsis for the rest.
constexpr int most_spans = 3;

QString spans_text(QStringList spans) {
    if (spans.size() > most_spans)
        spans = spans.mid(0, most_spans) << QStringLiteral("\u2026");
    return spans.join(QStringLiteral(", "));
}

} // namespace

QString unread_summary_text(std::size_t unread) {
    if (unread == 0)
        return QString();
    return QStringLiteral("%1 taken while the sensor was quiet or disconnected %2 no flow rate.")
        .arg(rows_text(unread), unread == 1 ? QStringLiteral("has") : QStringLiteral("have"));
}

QString outage_summary_text(const std::vector<MonitorSession::Outage>& outages,
                            std::size_t repeated) {
    if (repeated == 0)
        return QString();
    QStringList spans;
    for (const MonitorSession::Outage& outage : outages)
        spans << QStringLiteral("%1\u2013%2")
                     .arg(clock_text(outage.first_stamp), clock_text(outage.last_stamp));
    const QString said = QStringLiteral("%1 taken without a fresh reading %2 the last values")
                             .arg(rows_text(repeated), repeated == 1 ? QStringLiteral("repeats")
                                                                     : QStringLiteral("repeat"));
    return spans.isEmpty() ? said + QLatin1Char('.')
                           : QStringLiteral("%1 (%2).").arg(said, spans_text(spans));
}

QString episode_summary_text(const RecordingEpisodes& during) {
    QStringList lines;
    if (!during.not_measuring.empty()) {
        QStringList spans;
        for (const SensorEpisode& episode : during.not_measuring)
            spans << QStringLiteral("%1 %2\u2013%3")
                         .arg(state_text(episode.state), clock_text(episode.from),
                              clock_text(*episode.to));
        lines << QStringLiteral("%1 taken while the sensor was not measuring (%2).")
                     .arg(rows_text(during.not_measuring_rows), spans_text(spans));
    }
    std::vector<SensorEpisode> clogging = during.clogging;
    // Many episodes are told by the longest, which matter most.
    constexpr std::size_t most_in_order = 3;
    constexpr std::size_t most_told = 10;
    if (clogging.size() > most_in_order)
        std::stable_sort(clogging.begin(), clogging.end(),
                         [](const SensorEpisode& a, const SensorEpisode& b) {
                             return *a.to - a.from > *b.to - b.from;
                         });
    for (std::size_t i = 0; i < clogging.size() && i < most_told; ++i)
        lines << episode_text(episode_name(clogging[i]), clogging[i].from, *clogging[i].to);
    if (clogging.size() > most_told)
        lines << QStringLiteral("\u2026 and %1 shorter clogging episodes.")
                     .arg(clogging.size() - most_told);
    return lines.join(QLatin1Char('\n'));
}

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
    case Outcome::saved:
        break;
    case Outcome::not_created:
        return QStringLiteral("The file could not be created (%1). Check that the folder exists, "
                              "that you may write to it and that the file is not read-only.")
            .arg(result.reason);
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

QString log_line(double at, const QString& text) {
    return clock_text(at) + QLatin1Char(' ') + text;
}

QDate log_day(double at) {
    // As clock_text() tells the time of the same instant.
    if (!std::isfinite(at) || std::abs(at) > 1e14)
        return QDate();
    return QDateTime::fromMSecsSinceEpoch(qint64(at * 1000)).date();
}

QString log_date_line(const QDate& day) {
    return QLocale::c().toString(day, QStringLiteral("dddd d MMMM yyyy"));
}

QString log_lines_dropped_text(long long lines, const QString& folder, const QString& today_file,
                               const QString& failure) {
    const QString dropped = lines == 1 ? QStringLiteral("1 older line is")
                                       : QStringLiteral("%1 older lines are").arg(lines);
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
    switch (episode.kind) {
    case SensorEpisode::Kind::not_measuring:
        return QStringLiteral("The sensor reports %1, not FLOW MEASUREMENT.")
            .arg(state_text(episode.state));
    case SensorEpisode::Kind::partial_clogging:
        return QStringLiteral("Partial clogging began.");
    case SensorEpisode::Kind::clogging:
        break;
    }
    return QStringLiteral("Clogging began.");
}

QString episode_ended_text(const SensorEpisode& episode) {
    const QString span =
        episode_text(episode_name(episode), episode.from, episode.to.value_or(episode.from));
    return episode.kind == SensorEpisode::Kind::not_measuring
               ? QStringLiteral("Not measuring, ended: %1.").arg(span)
               : QStringLiteral("Ended: %1.").arg(span);
}

} // namespace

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
    case Kind::disconnected:
        return QStringLiteral("Disconnected from the sensor.");
    case Kind::quiet:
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
    case Kind::sensor_liquid:
        return event.entry.isEmpty()
                   ? QStringLiteral("The sensor is set to a liquid outside the list, not %1.")
                         .arg(event.in_use)
                   : QStringLiteral("The sensor is set to %1, not %2.")
                         .arg(event.entry, event.in_use);
    case Kind::clock_set:
        return clock_step_text(event.at, event.by_s);
    case Kind::gap:
        return gap_text(event.since, event.at) + QLatin1Char('.');
    case Kind::recording_started:
        return QStringLiteral("Recording started, one row every %1 s.")
            .arg(number_text(event.period_s));
    case Kind::recording_stopped:
        return event.repeated == 0
                   ? QStringLiteral("Recording stopped: %1.").arg(rows_text(event.rows))
                   : QStringLiteral("Recording stopped: %1, %2 without a fresh reading.")
                         .arg(rows_text(event.rows), rows_text(event.repeated));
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

QString recording_discarded_text(std::size_t rows) {
    return QStringLiteral("%1 discarded, not saved.").arg(rows_text(rows));
}

QString save_not_written_text(const QString& path, const SaveResult& result) {
    return QStringLiteral("Saving the recording to %1 failed: %2")
        .arg(QDir::toNativeSeparators(path), save_result_text(result));
}

QString connection_lost_text(const QString& port, double at, bool recording) {
    QString text = QStringLiteral("The sensor on %1 was lost at %2.").arg(port, clock_text(at));
    if (recording)
        text += QStringLiteral(" The recording goes on until Stop Acquisition; its rows have no "
                               "flow rate until the sensor is connected again.");
    return text;
}
