#pragma once

#include "common/sensor_facts.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

// What the operator wants to be called for, and after how long. The sensor's own troubles are
// watched from the start, so that a night nobody set up is still watched; the clogging and the
// flow band wait for the operator.
struct AlarmSettings {
    bool lost = true;          // the port failed and the sensor has not been connected since
    bool quiet = true;         // the port is open but no readable reply comes
    bool not_measuring = true; // a state other than "FLOW MEASUREMENT"
    // How long one of those three lasts before it is called.
    double sensor_after_s = 10;
    bool clogging = false; // a clogging or partial clogging begins: called at once
    bool flow_band = false;
    // The band the flow is to stay in, µl/min, both ends inside it.
    double low_ul_min = 0;
    double high_ul_min = 100;
    // How long the flow is outside the band before it is called.
    double band_after_s = 10;
};

// The session's facts an alarm is decided from, as they stand now. Times are wall-clock
// readings.
struct AlarmFacts {
    std::optional<double> lost_since;
    std::optional<double> quiet_since;
    // While quiet: replies come, but cannot be read.
    bool unreadable = false;
    std::optional<double> not_measuring_since;
    SensorState state = SensorState::flow_measurement;
    // The clogging or partial clogging episode open now, by its start.
    std::optional<double> clogging_since;
    Clogging clogging = Clogging::No;
};

// One alarm, from the moment it was called until its cause ended.
struct Alarm {
    enum class Kind { lost, quiet, not_measuring, clogging, flow_band };
    Kind kind = Kind::lost;
    double since = 0;  // its cause began
    double raised = 0; // it was called
    // Its cause ended (or the operator switched the alarm off); none while it lasts.
    std::optional<double> ended;
    // The operator acknowledged it while its cause went on.
    std::optional<double> acknowledged;
    bool unreadable = false;          // quiet: replies came but could not be read
    SensorState state = SensorState::flow_measurement;    // not_measuring: the state
    Clogging clogging = Clogging::No; // clogging: the verdict that began
    // flow_band: the first flow outside the band, and the band as it was set then.
    double flow = 0;
    double low_ul_min = 0;
    double high_ul_min = 0;

    // Calls for the operator: called, its cause goes on and nobody acknowledged it.
    bool standing() const { return !ended && !acknowledged; }
};

struct AlarmChange {
    enum class What { raised, ended, acknowledged };
    What what = What::raised;
    Alarm alarm;
};

// Which alarms hold, decided from the session's facts and the operator's settings; no widget,
// no timer: the caller hands it the facts and the time, as often as it likes.
class Alarms {
public:
    // The oldest go beyond this many.
    static constexpr std::size_t most_kept = 10000;

    // Whether a flow counts against the band [low, high]: a flow that is no number (nan) is
    // outside every band, an infinite one beyond the end it points to, and -0.0 is 0.
    static bool outside(double flow, double low, double high);

    const AlarmSettings& settings() const { return settings_; }
    // Takes effect with the next update(): an alarm switched off ends then.
    void set_settings(const AlarmSettings& settings);
    // A reading's flow, taken at `at`; none while no flow reaches the session (a quiet, lost or
    // disconnected sensor), which ends a spell outside the band.
    void flow(std::optional<double> flowrate, double at);
    // Raises the alarms whose cause has lasted long enough and ends those whose cause ended;
    // what changed, in order.
    std::vector<AlarmChange> update(const AlarmFacts& facts, double now);
    // The operator's acknowledgement of every standing alarm.
    std::vector<AlarmChange> acknowledge(double now);

    // Called and not ended, acknowledged or not, oldest first.
    std::vector<Alarm> active() const;
    // Those that call for the operator.
    std::vector<Alarm> standing() const;
    // Every alarm called so far, oldest first.
    const std::deque<Alarm>& all() const { return alarms_; }

private:
    // The cause of `kind` as the facts have it, if it holds and its alarm is on: since when,
    // and what it is.
    std::optional<Alarm> cause(Alarm::Kind kind, const AlarmFacts& facts) const;
    double delay_s(Alarm::Kind kind) const;
    Alarm* open(Alarm::Kind kind);

    AlarmSettings settings_;
    std::deque<Alarm> alarms_;
    // The spell of readings outside the band: since the first of them, and its flow.
    std::optional<double> outside_since_;
    double first_outside_ = 0;
};
