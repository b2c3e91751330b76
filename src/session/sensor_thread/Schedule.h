#pragma once

#include "common/sensor_facts.h"
#include "sensor/Pelorin.h"

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <optional>

// A grid of instants origin + k × period, k = 0, 1, 2, …, and how many of them have been
// served. Instant k is due at `now` when now − origin ≥ k × period, the test the readout and
// the chart have always made, so the grid never drifts however late it is served.
struct Grid {
    std::optional<double> origin; // none: nothing is ever due
    double period = 1.0;
    qint64 served = 0;

    // The instants one halving search marks served while skipping.
    static constexpr qint64 most_skipped = qint64(1) << 40;

    // Marks every instant due at `now` as served, at most `most` of them, and says how many.
    qint64 take_due(double now, qint64 most);
    // As take_due, unless nothing ran between the last poll at `last_poll` and `now` for longer
    // than catch_up_bound_s(period) (the computer slept, the process was stopped) and the
    // instants due are that late: then all of them but the last are skipped, which `skipped`
    // says, and two are counted, one standing for the skipped and the last.
    qint64 take_due_bounded(double now, double last_poll, qint64 most, bool& skipped);
};

// What one poll serves: the readout's one-second instants and the chart's sampling instants
// that fell due by the time it was requested. Every instant is served by the first poll
// requested at or after it, so no instant is ever shown with a reading taken before it; a chart
// instant that fell due while the sensor counted as quiet is a gap, whichever poll serves it.
struct DueReading {
    // The reading's live values; none for a poll that went unanswered.
    std::optional<double> flowrate; // µl/min, rounded to flow_decimals
    std::optional<Clogging> clog;   // the verdict
    qint64 readout_first = 0;       // index of the first readout instant served
    qint64 readout_instants = 0;
    qint64 chart_first = 0; // index of the first chart instant served
    qint64 chart_instants = 0;
    // The chart instants fell due while the sensor counted as quiet: gaps, even when the poll
    // that serves them is the reading that ended the quiet spell.
    bool chart_gaps = false;
    // The chart's grid skipped instants that nobody was running to serve: the first of
    // chart_instants stands for all of them, as one gap.
    bool chart_skipped = false;
    // The first quiet poll of a spell, and the request time of the last poll answered before it
    // (or the connection's instant): told even when nothing is due.
    bool quiet_began = false;
    double quiet_since = 0;
    // The first reading after a quiet spell, which the window needs even when nothing is due.
    bool quiet_ended = false;
    // Which connection and which chart restart the instants belong to.
    quint64 connection = 0;
    quint64 chart = 0;

    // The clock reading taken before the poll's request.
    double at = 0;
    // The reading's state; none for a poll that went unanswered.
    std::optional<SensorState> state;
    // The reading's state or verdict differs from the connection's reading before it (or it is
    // the connection's first): told even when nothing is due.
    bool state_changed = false;
    bool verdict_changed = false;
    // Rows the recorder had taken before this reading reached the live values, for a state change.
    std::size_t rows_before = 0;
    // While the sensor counts as quiet: why its replies cannot be read, empty when they do not
    // come; told when it changes.
    UnreadableCode unreadable;
    bool unreadable_changed = false;

    bool serves_anything() const {
        return readout_instants > 0 || chart_instants > 0 || quiet_began || quiet_ended ||
               state_changed || verdict_changed || unreadable_changed;
    }
};

// What the session tells the schedule from its own thread: a connection, its end, a lost
// sensor found again, or a chart restart, each naming the connection and the chart restart that
// the instants belong to from then on.
struct ScheduleChange {
    enum class Kind { connect, disconnect, found_again, restart_chart };
    Kind kind = Kind::disconnect;
    double at = 0;               // clock reading: the connection's, the return's or the restart's
    double chart_period_s = 1.0; // restart_chart: F
    qint64 chart_samples = 0;    // connect: the samples the chart has
    quint64 connection = 0;
    quint64 chart = 0;
};

// The readout's and the chart's grids over one connection, fed with every poll as it ends.
class Schedule {
public:
    static constexpr double readout_period_s = 1.0;
    // However far the clock moved while polls went on, one poll serves at most this many chart
    // instants; the rest follow with the next polls.
    static constexpr qint64 most_chart_instants = 10000;
    static constexpr qint64 most_readout_instants = qint64(1) << 40;

    // A reading requested at `now`: it serves every due instant of both grids; when it ends a
    // quiet spell, the chart's are gaps, since they fell due before the sensor answered again.
    DueReading reading(double now, double flowrate, Clogging clog, bool quiet_ended = false);
    // A poll requested at `now` that went unanswered: while the sensor counts as quiet (as the
    // link decides, with the spell's start), the chart's due instants are gaps; the readout keeps
    // its instants for the next reading.
    // The link's own quiet facts of the poll (SensorLink::Poll), by the same names.
    struct Quiet {
        bool quiet = false;
        bool quiet_began = false;
        double quiet_since = 0; // the request time of the last poll answered
    };
    DueReading silence(double now, const Quiet& quiet);

    void apply(const ScheduleChange& change);
    // A connection from `now`: the readout starts again; the chart's grid moves its origin to
    // `now`, keeping the `chart_samples` it has.
    void connect(double now, qint64 chart_samples, quint64 connection, quint64 chart);
    void disconnect(quint64 connection);
    // The lost sensor answers again from `now`: the readout starts again, the chart's grid goes
    // on where it was, and its instants that fell due while the sensor was gone are gaps.
    void found_again(double now, quint64 connection);
    // The chart instants that fell due before the return, at most most_chart_instants, as gaps;
    // none once they are all served.
    DueReading outage_gaps();
    // The chart restarted at `now` with one sample and period `period_s`.
    void restart_chart(double now, double period_s, quint64 chart);

    bool active() const { return active_; }
    const Grid& readout() const { return readout_; }
    const Grid& chart() const { return chart_; }

private:
    DueReading tagged() const;

    bool active_ = false;
    // The request time of the last poll, answered or not, or the connection's instant.
    double polled_at_ = 0;
    Grid readout_{std::nullopt, readout_period_s, 0};
    Grid chart_{std::nullopt, 1.0, 0};
    quint64 connection_ = 0;
    quint64 chart_id_ = 0;
    // The instant the lost sensor answered again, while chart instants before it are unserved.
    std::optional<double> returned_at_;
};
