/*
 * Reduces a recording's rows, fed in order to row(), to totals and runs. Each row passes through
 * the followers of outages, states, verdicts and liquids, which extend the run they hold open,
 * close it or begin another. States and verdicts share one follower that tells episodes apart by
 * key, so their runs can outlast rows without a reading.
 */
#include "acquisition/RowEvents.h"

bool outage_is_listed(std::size_t without_flow, double reading_age_s) {
    // A repeat now and then is a poll that came late, not an outage; a row without a flow rate
    // always tells of one.
    return without_flow > 0 || reading_age_s > long_outage_s;
}

void RowEvents::row(const RowFacts& facts) {
    follow_outage(facts);
    follow_carried(false, facts.state != SensorState::flow_measurement && facts.has_flow,
                   facts.state_key, facts.state_since, facts);
    follow_carried(true, facts.clogging != Clogging::No, facts.clog_key, facts.clog_since, facts);
    liquids_.row(facts.stamp, facts.liquid, rows_);
    follow_sensor_liquid(facts);
    // Counted last, so that rows_ is still this row's own index from 0 when the followers store it
    // as first_row.
    ++rows_;
}

void RowEvents::follow_outage(const RowFacts& facts) {
    const bool fresh = facts.has_flow && !facts.repeated;
    if (fresh) {
        run_.reset();
        run_listed_ = false;
        fresh_time_ = facts.time;
        return;
    }
    if (!facts.has_flow)
        ++without_flow_;
    else
        ++repeated_;
    if (!run_) {
        RecordingEvent run;
        run.kind = RecordingEvent::Kind::outage;
        run.from = facts.stamp;
        run.rows = 0;
        run.first_row = rows_;
        run_ = run;
    }
    run_->to = facts.stamp;
    ++*run_->rows;
    ++(facts.has_flow ? run_->repeated : run_->without_flow);
    // A run that began before any fresh reading is as old as the recording.
    const double age = fresh_time_ == fresh_time_ ? facts.time - fresh_time_ : facts.time;
    // A run is counted from its first row but listed only once it qualifies: after a fresh reading
    // at Time 10.0, repeats at 10.5, 11.0 and 11.2 have ages 0.5, 1.0 and 1.2, so the third lists
    // it, with all 3 rows.
    if (!run_listed_ && outage_is_listed(run_->without_flow, age)) {
        outages_.push_back(*run_);
        run_listed_ = true;
    } else if (run_listed_) {
        outages_.back() = *run_;
    }
}

void RowEvents::follow_carried(bool clogging, bool carries, double key, double since,
                               const RowFacts& facts) {
    std::optional<std::size_t>& open = clogging ? open_clog_ : open_state_;
    if (open) {
        CarriedSpan& span = carried_[*open];
        const bool same = carries && same_key(span.key, key) &&
                          (clogging ? span.verdict == facts.clogging : span.state == facts.state);
        if (same) {
            span.last_stamp = facts.stamp;
            span.ended = RowFacts::none;
            ++span.rows;
            return;
        }
        // A row without a reading leaves the episode open: the next reading may still carry it.
        if (!facts.has_flow && !facts.repeated && !carries) {
            // This end is provisional: the first row without a reading sets it, and a row that
            // carries the same episode again clears it.
            if (span.ended != span.ended)
                span.ended = facts.stamp;
            return;
        }
        // An end already set stands; otherwise it is the start of what follows, or this row's
        // stamp when the key is NaN.
        if (span.ended != span.ended)
            span.ended = same_key(key, RowFacts::none) ? facts.stamp : since;
        open.reset();
    }
    if (!carries)
        return;
    CarriedSpan span;
    span.clogging = clogging;
    span.state = facts.state;
    span.verdict = facts.clogging;
    span.key = key;
    span.since = since;
    span.first_stamp = facts.stamp;
    span.last_stamp = facts.stamp;
    span.first_row = rows_;
    span.rows = 1;
    carried_.push_back(span);
    open = carried_.size() - 1;
}

void RowEvents::follow_sensor_liquid(const RowFacts& facts) {
    const bool other = facts.sensor_liquid && *facts.sensor_liquid != facts.liquid;
    if (other && sensor_liquid_open_ && sensor_liquids_.back().name == *facts.sensor_liquid) {
        sensor_liquids_.back().to = facts.stamp;
        ++*sensor_liquids_.back().rows;
        return;
    }
    // A row without a differing setting closes the span, so the same name later opens a new one.
    sensor_liquid_open_ = other;
    if (!other)
        return;
    RecordingEvent span;
    span.kind = RecordingEvent::Kind::sensor_liquid;
    span.from = facts.stamp;
    span.to = facts.stamp;
    span.rows = 1;
    span.name = *facts.sensor_liquid;
    span.first_row = rows_;
    sensor_liquids_.push_back(span);
}

std::size_t RowEvents::rows_carrying(bool clogging, double key) const {
    // One key may lie in several spans: a verdict going from Partial to Yes under it splits 5 rows
    // into, say, 3 and 2.
    std::size_t rows = 0;
    for (const CarriedSpan& span : carried_)
        if (span.clogging == clogging && same_key(span.key, key))
            rows += span.rows;
    return rows;
}
