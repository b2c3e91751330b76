#include "window/operator_texts.h"

#include "common/numbers.h"
#include "session/ChartRule.h"
#include "session/MonitorSession.h"

#include <QDateTime>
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
    return QStringLiteral("Recording without a sensor: the rows repeat the last values. To end "
                          "the recording, connect the sensor again and press Stop Acquisition, "
                          "or close the window, which stops and saves it.");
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
