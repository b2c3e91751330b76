#pragma once

#include "session/Alarms.h"

#include <QString>
#include <vector>

// The words of the alarms: what each calls the operator for, in the window's title, its log,
// its notice, the desktop notification and the dialog that sets them.

// What the alarm is about, short enough for a title: "Sensor lost", "Flow outside 5.0 to 15.0
// µl/min".
QString alarm_name(const Alarm& alarm);
// The window's title while alarms stand: theirs before the window's own `title`.
QString alarm_title_text(const std::vector<Alarm>& standing, const QString& title);
// The log's and the notification's sentence of a called alarm: what, and since when.
QString alarm_raised_text(const Alarm& alarm);
// The alarm's cause ended, or the operator acknowledged it while it goes on.
QString alarm_ended_text(const Alarm& alarm);
QString alarm_acknowledged_text(const Alarm& alarm);
// The alarms as the operator set them, for the log: which are on, after how long, the band.
QString alarm_settings_text(const AlarmSettings& settings);
// The desktop notification's title.
QString alarm_notification_summary(const Alarm& alarm);
// No notification service answered on this desktop, so the alarm reached the window alone.
QString no_notification_service_text();

// The dialog that sets the alarms, and its buttons in the window.
enum class AlarmDialogText {
    title,
    lost,
    quiet,
    not_measuring,
    sensor_after,
    clogging,
    flow_band,
    low,
    high,
    band_after,
    seconds_unit,
    flow_unit,
    open_button,
    acknowledge_button,
};
QString alarm_dialog_text(AlarmDialogText text);
