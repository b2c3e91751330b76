#include "session/sensor_thread/SensorSide.h"

#include "common/numbers.h"
#include "common/sensor_facts.h"

SensorSide::SensorSide(LiveValues& live, std::function<void(const DueReading&)> hand_over)
    : live_(live)
    , hand_over_(std::move(hand_over)) {}

void SensorSide::liquid_sent(const QString& entry) {
    liquid_sent_ = entry;
}

void SensorSide::polled(const SensorLink::Poll& poll) {
    DueReading due;
    std::vector<DueReading> gaps;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const ScheduleChange& change : changes_) {
            schedule_.apply(change);
            // A new connection may be another sensor, and one found again may have been reset:
            // its first reading is told whatever it says.
            if (change.kind == ScheduleChange::Kind::connect ||
                change.kind == ScheduleChange::Kind::found_again) {
                last_state_.reset();
                last_verdict_.reset();
                unreadable_told_ = UnreadableCode();
            }
        }
        changes_.clear();
        // A reading taken before the session took the connection, or after it let go, is none
        // of the connection's: the live values keep what the connection last polled.
        if (!schedule_.active())
            return;
        // The chart's instants of an outage go before the first reading after it.
        for (DueReading outage = schedule_.outage_gaps(); outage.chart_instants > 0;
             outage = schedule_.outage_gaps()) {
            outage.at = poll.requested_at;
            gaps.push_back(outage);
        }
        // An instant is served by a poll requested at or after it, whose reading the sensor took
        // later still.
        if (poll.reading) {
            const LiveReading* values = poll.reading;
            const double flowrate = round_decimal(values->flow, flow_decimals);
            const bool state_changed = last_state_ != values->state;
            const bool verdict_changed = last_verdict_ != values->clogging;
            // Counted before the reading reaches the live values: every later row carries it.
            // A verdict's change is counted as a state's is, or its episode would begin at row 0.
            const std::size_t rows_before =
                (state_changed || verdict_changed) && rows_taken_ ? rows_taken_() : 0;
            if (state_changed)
                state_since_ = poll.requested_at;
            if (verdict_changed)
                verdict_since_ = poll.requested_at;
            live_.set_reading(flowrate, values->clogging, poll.number, liquid_sent_,
                              ReadingOrigin{values->state, state_since_, verdict_since_});
            liquid_sent_.reset();
            due =
                schedule_.reading(poll.requested_at, flowrate, values->clogging, poll.quiet_ended);
            due.state = values->state;
            due.state_changed = state_changed;
            due.rows_before = rows_before;
            due.verdict_changed = verdict_changed;
            last_state_ = values->state;
            last_verdict_ = values->clogging;
            unreadable_told_ = UnreadableCode();
        } else {
            // From the poll on which the sensor counts as quiet, rows have no reading.
            if (poll.quiet)
                live_.set_lost();
            due = schedule_.silence(poll.requested_at,
                                    {poll.quiet, poll.quiet_began, poll.quiet_since});
            if (poll.quiet && poll.unreadable != unreadable_told_) {
                unreadable_told_ = poll.unreadable;
                due.unreadable_changed = true;
            }
            due.unreadable = unreadable_told_;
        }
        due.at = poll.requested_at;
    }
    for (const DueReading& outage : gaps)
        hand_over_(outage);
    if (due.serves_anything())
        hand_over_(due);
}
