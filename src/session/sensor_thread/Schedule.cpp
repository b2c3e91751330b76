/*
 * Turns clock readings into counts of the readout and chart instants each poll serves. Changes
 * come in through apply(), which resets or moves the grids; each poll then goes through reading()
 * or silence(), which advance them. Both start from tagged(), which must run before a grid
 * advances, since it copies the served counts as first indices. After found_again(), outage_gaps()
 * has to be called until it yields no instants before the next poll is served, or that poll takes
 * the outage's instants as its own.
 */
#include "session/sensor_thread/Schedule.h"

#include "common/clock.h"

#include <cmath>
#include <utility>

qint64 Grid::take_due(double now, qint64 most) {
    if (!origin || most <= 0)
        return 0;
    const double elapsed = now - *origin;
    // A clock that reads nothing sensible serves nothing, rather than an endless catch-up.
    if (!std::isfinite(elapsed))
        return 0;
    const auto due = [&](qint64 k) {
        return elapsed >= double(k) * period;
    };
    if (!due(served))
        return 0;
    // k × period grows with k, so the last due instant is found by halving the span; a clock
    // that jumped far ahead costs a few steps, not one per instant.
    qint64 last = served;
    // From here `last` is due and `beyond` is not, or lies past the cap. With period 0.5, served 3
    // and 2.6 s elapsed, `last` ends at 5: three instants are counted and served becomes 6.
    qint64 beyond = served + most;
    if (due(beyond - 1)) {
        last = beyond - 1;
    } else {
        while (beyond - last > 1) {
            const qint64 middle = last + (beyond - last) / 2;
            if (due(middle))
                last = middle;
            else
                beyond = middle;
        }
    }
    const qint64 count = last - served + 1;
    served = last + 1;
    return count;
}

qint64 Grid::take_due_bounded(double now, double last_poll, qint64 most, bool& skipped) {
    skipped = false;
    if (!origin || most <= 0)
        return 0;
    // Lateness is that of the oldest unserved instant. Late instants alone are no reason to skip:
    // while polls keep coming, a backlog is served in full, in portions of `most`.
    const double late = (now - *origin) - double(served) * period;
    const double bound = catch_up_bound_s(period);
    if (!(now - last_poll > bound && late > bound))
        return take_due(now, most);
    // Every instant due is marked served at once, however many, so nothing is filled in later.
    const qint64 first = served;
    // A full batch may leave more due, so only a smaller one ends the loop.
    while (take_due(now, most_skipped) == most_skipped) {
    }
    // The count can be less than served moved: with instants 5 to 64 due it is 2, yet served
    // becomes 65. A single due instant is no skip.
    skipped = served - first > 1;
    return skipped ? 2 : served - first;
}

DueReading Schedule::tagged() const {
    DueReading due;
    due.connection = connection_;
    due.chart = chart_id_;
    due.readout_first = readout_.served;
    due.chart_first = chart_.served;
    return due;
}

DueReading Schedule::reading(double now, double flowrate, Clogging clog, bool quiet_ended) {
    DueReading due = tagged();
    if (!active_)
        return due;
    due.flowrate = flowrate;
    due.clog = clog;
    due.quiet_ended = quiet_ended;
    due.chart_gaps = quiet_ended;
    const double last_poll = std::exchange(polled_at_, now);
    bool readout_skipped = false;
    due.readout_instants =
        readout_.take_due_bounded(now, last_poll, most_readout_instants, readout_skipped);
    // The readout shows the reading once, however many of its instants were skipped.
    if (readout_skipped)
        due.readout_instants = 1;
    due.chart_instants =
        chart_.take_due_bounded(now, last_poll, most_chart_instants, due.chart_skipped);
    return due;
}

DueReading Schedule::silence(double now, const Quiet& quiet) {
    DueReading due = tagged();
    const double last_poll = std::exchange(polled_at_, now);
    // The poll time is stored even when nothing is served, so unanswered polls don't look like a
    // pause to the next one.
    if (!active_ || !quiet.quiet)
        return due;
    due.quiet_began = quiet.quiet_began;
    due.quiet_since = quiet.quiet_since;
    due.chart_gaps = true;
    due.chart_instants =
        chart_.take_due_bounded(now, last_poll, most_chart_instants, due.chart_skipped);
    return due;
}

void Schedule::apply(const ScheduleChange& change) {
    switch (change.kind) {
    case ScheduleChange::Kind::connect:
        connect(change.at, change.chart_samples, change.connection, change.chart);
        break;
    case ScheduleChange::Kind::disconnect:
        disconnect(change.connection);
        break;
    case ScheduleChange::Kind::found_again:
        found_again(change.at, change.connection);
        break;
    case ScheduleChange::Kind::restart_chart:
        restart_chart(change.at, change.chart_period_s, change.chart);
        break;
    }
}

void Schedule::connect(double now, qint64 chart_samples, quint64 connection, quint64 chart) {
    active_ = true;
    returned_at_.reset();
    polled_at_ = now;
    connection_ = connection;
    readout_ = Grid{now, readout_period_s, 0};
    chart_.origin = now;
    chart_.served = chart_samples;
    chart_id_ = chart;
}

void Schedule::disconnect(quint64 connection) {
    active_ = false;
    connection_ = connection;
}

// The chart's grid is left untouched, so the outage's instants stay unserved for outage_gaps().
void Schedule::found_again(double now, quint64 connection) {
    active_ = true;
    polled_at_ = now;
    connection_ = connection;
    readout_ = Grid{now, readout_period_s, 0};
    returned_at_ = now;
}

DueReading Schedule::outage_gaps() {
    DueReading due = tagged();
    if (!active_ || !returned_at_)
        return due;
    // One gap per instant, so that the chart's positions keep the outage's length.
    due.chart_gaps = true;
    due.chart_instants = chart_.take_due(*returned_at_, most_chart_instants);
    // A full batch keeps the return instant for another call: 25000 instants go as 10000, 10000
    // and 5000.
    if (due.chart_instants < most_chart_instants)
        returned_at_.reset();
    return due;
}

void Schedule::restart_chart(double now, double period_s, quint64 chart) {
    // Instant 0 counts as served, so the next falls due one period after `now`.
    chart_ = Grid{now, period_s, 1};
    chart_id_ = chart;
    returned_at_.reset();
}
