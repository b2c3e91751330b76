/*
 * Builds the sentences the operator reads from plain values: counts, clock readings, durations,
 * refusals, sensor states and journal failures. The functions keep no state and call each other
 * downwards: the longer sentences take their times from clock_text() and duration_text(),
 * refusal_text() ends some answers with the hint of field_form(), and episode_name() falls back on
 * state_text(). Input that cannot be worded does not fail: an unusable number becomes "?", and an
 * enum value with nothing to say mostly gives an empty string, which callers must expect.
 */
#include "window/operator_texts.h"

#include "common/numbers.h"
#include "session/ChartRule.h"
#include "session/MonitorSession.h"

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <algorithm>
#include <cmath>

QString rows_text(std::size_t rows) {
    // Only exactly one is singular, so zero reads "0 rows".
    return rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
}

// `seconds` counts from the Unix epoch, and the result is in the computer's local time zone.
QString clock_text(double seconds) {
    // Far inside what a date's milliseconds can hold.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e14)
        return QStringLiteral("?");
    // The check above must come first: converting a NaN or a value too large for qint64 is
    // undefined. At its limit, 1e14 s make 1e17 ms, which still fits. Fractions of a second are
    // cut, not rounded.
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000))
        .toString(QStringLiteral("HH:mm:ss"));
}

// "2.5 s", "1 h 0 min 3 s": a whole number of seconds beyond a minute.
QString duration_text(double seconds) {
    // Catches NaN and both infinities before the conversion to an integer below.
    if (!std::isfinite(seconds))
        return QStringLiteral("?");
    // Negative durations take this branch too and keep their sign.
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    // A year's seconds fit many times into the count.
    const qint64 whole = qint64(std::min(seconds, 1e15) + 0.5);
    // 93784 s gives 1 d, then 7384 s left as 2 h, 3 min and 4 s: "1 d 2 h 3 min 4 s".
    QStringList parts;
    if (whole >= 86400)
        parts << QStringLiteral("%1 d").arg(whole / 86400);
    // Tests the whole count, not what the days leave, so a zero between larger and smaller units
    // stays: 86400 s reads "1 d 0 h 0 min 0 s".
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
    // The sign of `by_s` picks the word and the size is told without it: -0.04 reads "back by 0.04
    // s", 90 reads "forward by 1 min 30 s".
    return QStringLiteral("The computer's clock was set %1 by %2 at %3; the rows' Time goes on "
                          "without a jump, their Date follows the clock.")
        .arg(by_s < 0 ? QStringLiteral("back") : QStringLiteral("forward"),
             by < 1 ? QStringLiteral("%1 s").arg(by, 0, 'f', 2) : duration_text(by),
             clock_text(at));
}

QString period_beyond_a_day_text() {
    return QStringLiteral("One row only: the period is longer than one day.");
}

// Both ends are told without their date, so a gap across midnight shows an end earlier than its
// start.
QString gap_text(double last_stamp, double resumed_stamp) {
    return QStringLiteral("No rows from %1 to %2: the program was not running (the computer "
                          "slept or the program was stopped)")
        .arg(clock_text(last_stamp), clock_text(resumed_stamp));
}

QString field_form(Refusal::Field field) {
    switch (field) {
    case Refusal::Field::period:
        // The limit is put in from the session's constant, so the hint follows when that changes.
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
    // Reached for Field::none: refusal_text() then adds nothing after its first sentence.
    return QString();
}

QString recording_without_sensor_text() {
    return QStringLiteral("Recording without a sensor: the rows repeat the last values. To end "
                          "the recording, connect the sensor again and press Stop Acquisition, "
                          "or close the window, which stops and saves it.");
}

// Within each request the rules with a sentence of their own are tested first; what remains gets
// that request's general answer.
QString refusal_text(const Refusal& refusal) {
    using Rule = Refusal::Rule;
    switch (refusal.request) {
    case Refusal::Request::start_recording:
        if (refusal.rule == Rule::recording_runs)
            return QStringLiteral("A recording is already running.");
        if (refusal.rule == Rule::needs_connection)
            return QStringLiteral("Nothing was recorded. Connect the sensor first.");
        // Any other rule is taken to be about the number typed, so the hint for its field follows.
        return QStringLiteral("Nothing was recorded. ") + field_form(refusal.field);
    case Refusal::Request::stop_recording:
        if (refusal.rule == Rule::no_recording)
            return QStringLiteral("No recording is running.");
        return QStringLiteral("The recording goes on. To end it, connect the sensor again and "
                              "press Stop Acquisition, or close the window, which stops and "
                              "saves it.");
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
    // Both texts go in with one arg() call, which does not search inserted text for markers: a
    // "%1" within `why` stays as it is.
    return QStringLiteral("The sensor answers, but its replies cannot be read since %1: %2.")
        .arg(clock_text(since), why);
}

// A code without an entry in the table gives an empty string, which episode_name() passes on.
QString state_text(SensorState state) {
    const SensorStateName* name = state_by_code(quint32(state));
    return name ? QString(name->reading) : QString();
}

QString verdict_text(Clogging clogging) {
    switch (clogging) {
    case Clogging::Yes:
        return QStringLiteral("Yes");
    case Clogging::Partial:
        return QStringLiteral("Partial");
    case Clogging::No:
        break;
    }
    return QStringLiteral("No");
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
    // Only an episode of not measuring is named after its state; the clogging kinds ignore that
    // field.
    return state_text(episode.state);
}

QString episode_text(const QString& what, double from, double to) {
    // An end that is NaN or infinite makes this non-finite too, and duration_text() then answers
    // "?".
    const double seconds = to - from;
    // Whole seconds from ten up, where a tenth says nothing more.
    const QString lasted = std::isfinite(seconds) && seconds >= 10 && seconds < 60
                               ? QStringLiteral("%1 s").arg(qint64(seconds + 0.5))
                               : duration_text(seconds);
    // 12.6 s reads "13 s" here, while 4 s and 75 s go through duration_text() as "4.0 s" and "1
    // min 15 s". The dash's escape takes exactly four hex digits, so the %3 behind it remains a
    // marker.
    return QStringLiteral("%1 %2\u2013%3 (%4)").arg(what, clock_text(from), clock_text(to), lasted);
}

QString journal_start_failure_text(const JournalStartFailure& failure) {
    // Shown with the system's own separators, backslashes on Windows, so that the path can be used
    // as it reads.
    const QString folder = QDir::toNativeSeparators(failure.folder);
    switch (failure.cause) {
    case JournalStartFailure::Cause::disk_full:
        return QStringLiteral("The disk that holds the journal folder %1 is full.").arg(folder);
    case JournalStartFailure::Cause::folder_not_writable:
        return QStringLiteral("The journal folder %1 cannot be made or written to. Check that "
                              "you may write there.")
            .arg(folder);
    case JournalStartFailure::Cause::none:
        break;
    }
    return QString();
}
