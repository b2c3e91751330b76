/*
 * Words the alarms for the operator: window title, raised, ended and acknowledged messages,
 * settings summary, notification and dialog labels. The texts about a particular alarm all take
 * its name from alarm_name(), so a change of wording there reaches each of them. The functions
 * keep no state: each text depends only on the arguments and on the number, clock and state
 * helpers.
 */
#include "window/texts/alarm_texts.h"

#include "common/numbers.h"
#include "window/texts/operator_texts.h"

#include <QStringList>

namespace {

QString band_text(double low, double high) {
    return QStringLiteral("%1 to %2 \u03bcl/min").arg(number_text(low), number_text(high));
}

} // namespace

// The kind decides which other fields are read: `unreadable` for quiet, `state` for not_measuring,
// `clogging` for clogging, the two limits for flow_band. They must be filled in to match the kind.
QString alarm_name(const Alarm& alarm) {
    switch (alarm.kind) {
    case Alarm::Kind::lost:
        return QStringLiteral("Sensor lost");
    case Alarm::Kind::quiet:
        return alarm.unreadable ? QStringLiteral("Sensor replies unreadable")
                                : QStringLiteral("No reply from the sensor");
    case Alarm::Kind::not_measuring:
        return QStringLiteral("Sensor not measuring (%1)").arg(state_text(alarm.state));
    case Alarm::Kind::clogging:
        // Every value other than Yes reads as partial clogging, so this kind fits only an alarm
        // raised for one of the two.
        return alarm.clogging == Clogging::Yes ? QStringLiteral("Clogging")
                                               : QStringLiteral("Partial clogging");
    case Alarm::Kind::flow_band:
        return QStringLiteral("Flow outside ") + band_text(alarm.low_ul_min, alarm.high_ul_min);
    }
    return QString();
}

QString alarm_title_text(const std::vector<Alarm>& standing, const QString& title) {
    if (standing.empty())
        return title;
    QStringList names;
    for (const Alarm& alarm : standing)
        names << alarm_name(alarm);
    // Equal names are shown once, the first keeping its place. The whole text is compared, so two
    // flow alarms whose bands read differently both stay.
    names.removeDuplicates();
    // Both values go in through one arg() call, so a "%2" within a name or the title stays as
    // written; chained calls would replace it.
    return QStringLiteral("ALARM: %1 \u2014 %2").arg(names.join(QStringLiteral("; ")), title);
}

QString alarm_raised_text(const Alarm& alarm) {
    QString text =
        QStringLiteral("Alarm: %1 since %2").arg(alarm_name(alarm), clock_text(alarm.since));
    // The flow that left the band, since "outside" alone does not say which way.
    if (alarm.kind == Alarm::Kind::flow_band)
        text += QStringLiteral(" (%1 \u03bcl/min)").arg(number_text(alarm.flow));
    return text + QLatin1Char('.');
}

QString alarm_ended_text(const Alarm& alarm) {
    // An alarm that has no end time yet shows its start in both places, rather than failing on the
    // empty value.
    return QStringLiteral("Alarm over: %1, since %2 until %3.")
        .arg(alarm_name(alarm), clock_text(alarm.since),
             clock_text(alarm.ended.value_or(alarm.since)));
}

QString alarm_acknowledged_text(const Alarm& alarm) {
    return QStringLiteral("Alarm acknowledged: %1 (since %2); it is called again if it ends and "
                          "comes back.")
        .arg(alarm_name(alarm), clock_text(alarm.since));
}

// The three sensor alarms share one delay, so they form a single item, with commas inside it and
// semicolons between items. With lost, quiet and clogging on and a delay of 30, the text is
// "Alarms set: sensor lost, no readable reply after 30 s; clogging or partial clogging." Clogging
// has no delay to tell.
QString alarm_settings_text(const AlarmSettings& settings) {
    QStringList sensor;
    if (settings.lost)
        sensor << QStringLiteral("sensor lost");
    if (settings.quiet)
        sensor << QStringLiteral("no readable reply");
    if (settings.not_measuring)
        sensor << QStringLiteral("not measuring");
    QStringList on;
    // Without this test, settings with no sensor alarm on would still list a delay with nothing
    // before it.
    if (!sensor.isEmpty())
        on << QStringLiteral("%1 after %2 s")
                  .arg(sensor.join(QStringLiteral(", ")), number_text(settings.sensor_after_s));
    if (settings.clogging)
        on << QStringLiteral("clogging or partial clogging");
    if (settings.flow_band)
        on << QStringLiteral("flow outside %1 for longer than %2 s")
                  .arg(band_text(settings.low_ul_min, settings.high_ul_min),
                       number_text(settings.band_after_s));
    return on.isEmpty() ? QStringLiteral("Alarms set: none.")
                        : QStringLiteral("Alarms set: %1.").arg(on.join(QStringLiteral("; ")));
}

QString alarm_notification_summary(const Alarm& alarm) {
    return QStringLiteral("Pelorin: ") + alarm_name(alarm);
}

QString no_notification_service_text() {
    return QStringLiteral("No desktop notification could be sent for the alarm: no "
                          "notification service answers on this desktop.");
}

// These labels are worded apart from alarm_name(), so a condition renamed there must be changed
// here too. A new enumerator needs its own case, or it gets the empty string at the end.
QString alarm_dialog_text(AlarmDialogText text) {
    switch (text) {
    case AlarmDialogText::title:
        return QStringLiteral("Alarms");
    case AlarmDialogText::lost:
        return QStringLiteral("Sensor lost (its port failed)");
    case AlarmDialogText::quiet:
        return QStringLiteral("No readable reply from the sensor");
    case AlarmDialogText::not_measuring:
        return QStringLiteral("Sensor not in FLOW MEASUREMENT");
    case AlarmDialogText::sensor_after:
        return QStringLiteral("Call these after");
    case AlarmDialogText::clogging:
        return QStringLiteral("Clogging or partial clogging begins");
    case AlarmDialogText::flow_band:
        return QStringLiteral("Flow outside the band");
    case AlarmDialogText::low:
        return QStringLiteral("Low");
    case AlarmDialogText::high:
        return QStringLiteral("High");
    case AlarmDialogText::band_after:
        return QStringLiteral("For longer than");
    case AlarmDialogText::seconds_unit:
        return QStringLiteral("s");
    case AlarmDialogText::flow_unit:
        return QStringLiteral("\u03bcl/min");
    case AlarmDialogText::open_button:
        return QStringLiteral("Alarms\u2026");
    case AlarmDialogText::acknowledge_button:
        return QStringLiteral("Acknowledge");
    }
    return QString();
}
