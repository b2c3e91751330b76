#pragma once

#include "acquisition/RecordingEvents.h"
#include "session/Alarms.h"

#include <QObject>
#include <QTimer>
#include <optional>

class MonitorSession;

// Watches the session for the alarms the operator set: it hands the session's facts to Alarms
// whenever they change and a few times a second besides, since a delay runs out while nothing
// happens (a lost sensor sends nothing). Runs on the session's thread.
class AlarmWatch : public QObject {
    Q_OBJECT
public:
    // How often the delays are looked at while nothing else happens.
    static constexpr int check_ms = 250;

    explicit AlarmWatch(MonitorSession& session);

    const AlarmSettings& settings() const { return alarms_.settings(); }
    void set_settings(const AlarmSettings& settings);
    // The operator's acknowledgement of every standing alarm.
    void acknowledge();
    const Alarms& alarms() const { return alarms_; }
    // The alarms that stood during [from, to], for a recording's events file: from the alarm's
    // call (or `from`) to its cause's end (none: it outlasted the recording).
    RecordingEvents events_during(double from, double to) const;

signals:
    void changed(const AlarmChange& change);

private:
    AlarmFacts facts() const;
    void check();
    void tell(const std::vector<AlarmChange>& changes);

    MonitorSession& session_;
    Alarms alarms_;
    QTimer timer_;
    // Since the port failed, until the next connection or the operator's Disconnect.
    std::optional<double> lost_since_;
};
