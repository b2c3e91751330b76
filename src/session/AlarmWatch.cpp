/*
 * Turns what the session reports into alarm changes. Session signals and a repeating timer all
 * lead to check(), which gathers the session's present state into an AlarmFacts, has Alarms
 * compare it with the alarms still open, and emits changed for each one raised or ended. Two
 * things are remembered between checks: the time of the last loss, kept here, and the spell of
 * flow outside the band, kept in Alarms. What a signal brings must therefore be stored before
 * check() runs.
 */
#include "session/AlarmWatch.h"

#include "session/MonitorSession.h"

#include <algorithm>

AlarmWatch::AlarmWatch(MonitorSession& session)
    : session_(session) {
    connect(&session_, &MonitorSession::run_event, this, [this](const RunEvent& event) {
        switch (event.kind) {
        case RunEvent::Kind::lost:
            lost_since_ = event.at;
            break;
        case RunEvent::Kind::connected:
        case RunEvent::Kind::found_again:
        case RunEvent::Kind::disconnected:
            lost_since_.reset();
            break;
        default:
            break;
        }
        check();
    });
    connect(&session_, &MonitorSession::state_changed, this, &AlarmWatch::check);
    connect(&session_, &MonitorSession::sensor_said, this, &AlarmWatch::check);
    connect(&session_, &MonitorSession::reading_due, this, [this](const DueReading& due) {
        // A reading with chart_gaps set counts as no flow, which ends the spell: the band's delay
        // starts afresh at the next reading outside it.
        alarms_.flow(due.chart_gaps ? std::nullopt : due.flowrate, session_.now());
        check();
    });
    connect(&timer_, &QTimer::timeout, this, &AlarmWatch::check);
    timer_.start(check_ms);
}

void AlarmWatch::set_settings(const AlarmSettings& settings) {
    alarms_.set_settings(settings);
    // Checked at once, so that switching a kind off ends its open alarm now and not at the next
    // tick.
    check();
}

void AlarmWatch::acknowledge() {
    tell(alarms_.acknowledge(session_.now()));
}

// Built afresh for each check: a time left unset here makes Alarms end the open alarm of that
// kind.
AlarmFacts AlarmWatch::facts() const {
    AlarmFacts facts;
    const MonitorState state = session_.state();
    // A port that failed and a connection that never came back count as lost whatever the
    // session does meanwhile, until it answers again.
    if (lost_since_ && state.connection != MonitorState::Connection::connected &&
        state.connection != MonitorState::Connection::quiet)
        facts.lost_since = lost_since_;
    if (state.connection == MonitorState::Connection::quiet) {
        facts.quiet_since = session_.quiet_since();
        facts.unreadable = !session_.unreadable().empty();
    }
    if (state.connected() && session_.not_measuring_state()) {
        facts.not_measuring_since = session_.not_measuring_since();
        facts.state = *session_.not_measuring_state();
    }
    const auto& episodes = session_.episodes();
    // Newest first, so the latest clogging episode still open gives the verdict, even if an older
    // one is open too.
    for (auto it = episodes.rbegin(); it != episodes.rend(); ++it)
        if (!it->to && it->kind != SensorEpisode::Kind::not_measuring) {
            facts.clogging_since = it->from;
            facts.clogging = it->verdict;
            break;
        }
    return facts;
}

void AlarmWatch::check() {
    // No flow reaches the session without a connection that answers: a spell outside the band
    // ends with the readings, and the sensor's own alarms take over.
    if (session_.state().connection != MonitorState::Connection::connected)
        alarms_.flow(std::nullopt, session_.now());
    tell(alarms_.update(facts(), session_.now()));
}

void AlarmWatch::tell(const std::vector<AlarmChange>& changes) {
    for (const AlarmChange& change : changes)
        emit changed(change);
}

RecordingEvents AlarmWatch::events_during(double from, double to) const {
    using Cause = RecordingEvent::AlarmCause;
    RecordingEvents events;
    for (const Alarm& alarm : alarms_.all()) {
        // Both ends count as inside: an alarm raised exactly at `to` or ended exactly at `from` is
        // still listed.
        if (alarm.raised > to || (alarm.ended && *alarm.ended < from))
            continue;
        RecordingEvent event;
        event.kind = RecordingEvent::Kind::alarm;
        event.from = std::max(alarm.raised, from);
        // For [100, 200], an alarm raised at 90 and ended at 150 becomes 100 to 150; one raised at
        // 150 and ended at 230 becomes 150 to none, just like one still open.
        event.to = alarm.ended && *alarm.ended <= to ? *alarm.ended : RecordingEvent::none;
        switch (alarm.kind) {
        case Alarm::Kind::lost:
            event.alarm = Cause::sensor_lost;
            break;
        case Alarm::Kind::quiet:
            event.alarm = alarm.unreadable ? Cause::replies_unreadable : Cause::sensor_quiet;
            break;
        case Alarm::Kind::not_measuring: {
            event.alarm = Cause::sensor_not_measuring;
            const SensorStateName* name = state_by_code(quint32(alarm.state));
            event.name = name ? QString(name->reading) : QString();
            break;
        }
        case Alarm::Kind::clogging:
            event.alarm = Cause::clogging;
            event.clogging = alarm.clogging;
            break;
        case Alarm::Kind::flow_band:
            event.alarm = Cause::flow_outside_band;
            event.low_ul_min = alarm.low_ul_min;
            event.high_ul_min = alarm.high_ul_min;
            break;
        }
        events.push_back(event);
    }
    return events;
}
