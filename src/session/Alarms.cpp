#include "session/Alarms.h"

#include <cmath>

namespace {

constexpr Alarm::Kind kinds[] = {Alarm::Kind::lost, Alarm::Kind::quiet, Alarm::Kind::not_measuring,
                                 Alarm::Kind::clogging, Alarm::Kind::flow_band};

// The alarm called for `called` still stands for `held`: the same spell of the same cause. A
// clogging that follows a partial clogging, or a state that follows another, begins a new one
// even within the same clock reading.
bool same_cause(const Alarm& called, const Alarm& held) {
    return called.since == held.since && called.clogging == held.clogging &&
           called.state == held.state;
}

} // namespace

bool Alarms::outside(double flow, double low, double high) {
    // Written so that nan fails both comparisons and so falls outside.
    return !(flow >= low && flow <= high);
}

void Alarms::set_settings(const AlarmSettings& settings) {
    // A spell outside the old band says nothing of the new one; the next reading starts one.
    if (settings.low_ul_min != settings_.low_ul_min ||
        settings.high_ul_min != settings_.high_ul_min || settings.flow_band != settings_.flow_band)
        outside_since_.reset();
    settings_ = settings;
}

void Alarms::flow(std::optional<double> flowrate, double at) {
    if (!flowrate || !outside(*flowrate, settings_.low_ul_min, settings_.high_ul_min)) {
        outside_since_.reset();
        return;
    }
    if (!outside_since_) {
        outside_since_ = at;
        first_outside_ = *flowrate;
    }
}

double Alarms::delay_s(Alarm::Kind kind) const {
    switch (kind) {
    case Alarm::Kind::lost:
    case Alarm::Kind::quiet:
    case Alarm::Kind::not_measuring:
        return settings_.sensor_after_s;
    case Alarm::Kind::clogging:
        break;
    case Alarm::Kind::flow_band:
        return settings_.band_after_s;
    }
    return 0;
}

std::optional<Alarm> Alarms::cause(Alarm::Kind kind, const AlarmFacts& facts) const {
    Alarm alarm;
    alarm.kind = kind;
    switch (kind) {
    case Alarm::Kind::lost:
        if (!settings_.lost || !facts.lost_since)
            return std::nullopt;
        alarm.since = *facts.lost_since;
        return alarm;
    case Alarm::Kind::quiet:
        if (!settings_.quiet || !facts.quiet_since)
            return std::nullopt;
        alarm.since = *facts.quiet_since;
        alarm.unreadable = facts.unreadable;
        return alarm;
    case Alarm::Kind::not_measuring:
        if (!settings_.not_measuring || !facts.not_measuring_since)
            return std::nullopt;
        alarm.since = *facts.not_measuring_since;
        alarm.state = facts.state;
        return alarm;
    case Alarm::Kind::clogging:
        if (!settings_.clogging || !facts.clogging_since)
            return std::nullopt;
        alarm.since = *facts.clogging_since;
        alarm.clogging = facts.clogging;
        return alarm;
    case Alarm::Kind::flow_band:
        if (!settings_.flow_band || !outside_since_)
            return std::nullopt;
        alarm.since = *outside_since_;
        alarm.flow = first_outside_;
        alarm.low_ul_min = settings_.low_ul_min;
        alarm.high_ul_min = settings_.high_ul_min;
        return alarm;
    }
    return std::nullopt;
}

Alarm* Alarms::open(Alarm::Kind kind) {
    for (auto it = alarms_.rbegin(); it != alarms_.rend(); ++it)
        if (it->kind == kind && !it->ended)
            return &*it;
    return nullptr;
}

std::vector<AlarmChange> Alarms::update(const AlarmFacts& facts, double now) {
    std::vector<AlarmChange> changes;
    for (Alarm::Kind kind : kinds) {
        const std::optional<Alarm> held = cause(kind, facts);
        Alarm* called = open(kind);
        // A cause that began again since (a new clogging episode, another state) is a new
        // alarm: the operator acknowledged the old one, not this.
        if (called && (!held || !same_cause(*called, *held))) {
            called->ended = now;
            changes.push_back({AlarmChange::What::ended, *called});
            called = nullptr;
        }
        if (called || !held || !(now - held->since >= delay_s(kind)))
            continue;
        Alarm alarm = *held;
        alarm.raised = now;
        alarms_.push_back(alarm);
        if (alarms_.size() > most_kept)
            alarms_.pop_front();
        changes.push_back({AlarmChange::What::raised, alarm});
    }
    return changes;
}

std::vector<AlarmChange> Alarms::acknowledge(double now) {
    std::vector<AlarmChange> changes;
    for (Alarm& alarm : alarms_)
        if (alarm.standing()) {
            alarm.acknowledged = now;
            changes.push_back({AlarmChange::What::acknowledged, alarm});
        }
    return changes;
}

std::vector<Alarm> Alarms::active() const {
    std::vector<Alarm> active;
    for (const Alarm& alarm : alarms_)
        if (!alarm.ended)
            active.push_back(alarm);
    return active;
}

std::vector<Alarm> Alarms::standing() const {
    std::vector<Alarm> standing;
    for (const Alarm& alarm : alarms_)
        if (alarm.standing())
            standing.push_back(alarm);
    return standing;
}
