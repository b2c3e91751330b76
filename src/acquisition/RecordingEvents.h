#pragma once

#include "acquisition/journal/journal_format.h"
#include "common/sensor_facts.h"

#include <QString>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

// One fact of a recording that its rows alone do not tell, kept as values: the file beside the
// CSV words them. Times are wall-clock readings, as the rows' Date stamps are.
struct RecordingEvent {
    enum class Kind {
        period,               // seconds: the period
        start,                // from
        stop,                 // from
        end_as_found,         // from: the last row's stamp; stop: why its journal ended early
        rows,                 // rows
        rows_without_reading, // rows: those that repeat the reading of the row before
        rows_without_flow,    // rows: those taken while the sensor was lost, with no flow rate
        outage,        // from, to: first and last row of the run; rows; without_flow, repeated
        sensor_state,  // from, to; rows; name: the state other than FLOW MEASUREMENT
        clogging,      // from, to; rows; clogging: Partial or Yes
        liquid,        // from, to: first and last row with it; rows; name: the liquid
        sensor_liquid, // from, to: first and last row; rows; name: the sensor's own setting
                       // while it is another than the rows' liquid, empty when unknown
        clock_set,     // from: the instant, by the clock as set; seconds: how far
        gap,           // from: the last row before, to: the first row after
        damage,        // rows: damaged records; seconds, seconds_to: Time around it
        caught_up,     // from: when the first was due, to: the last's stamp; rows; seconds:
                       // how late the first was taken
        alarm,         // from: called, to: its cause ended (none: it outlasted the
                       // recording); alarm: what called the operator
    };
    // What an alarm called the operator for; name: the state, clogging: the verdict, low and
    // high: the flow band.
    enum class AlarmCause {
        sensor_lost,
        sensor_quiet,
        replies_unreadable,
        sensor_not_measuring,
        clogging,
        flow_outside_band,
    };
    static constexpr double none = std::numeric_limits<double>::quiet_NaN();

    Kind kind = Kind::start;
    double from = none;
    double to = none;
    std::optional<std::size_t> rows;
    double seconds = none;
    double seconds_to = none;
    QString name;
    // A liquid span of a recovered journal whose liquid's name was lost to damage.
    bool name_lost = false;
    Clogging clogging = Clogging::No;
    journal_format::StopReason stop = journal_format::StopReason::none;
    AlarmCause alarm = AlarmCause::sensor_lost;
    double low_ul_min = none;
    double high_ul_min = none;
    // An outage's rows: those with no flow rate, and those repeating the reading before.
    std::size_t without_flow = 0;
    std::size_t repeated = 0;
    // The row with which it began, counted from 0: what happened during the recording is listed
    // in the order of its rows, which a clock set back or forward does not reorder.
    std::size_t first_row = 0;
};

using RecordingEvents = std::vector<RecordingEvent>;

// The runs of consecutive rows that carry one liquid, followed row by row on one thread.
class LiquidSpans {
public:
    // `index`: the row's place, counted from 0; `known` is false for rows whose liquid's name was
    // lost: they are a span of their own.
    void row(double stamp, const QString& liquid, std::size_t index = 0, bool known = true);
    const RecordingEvents& spans() const { return spans_; }
    void clear() { spans_.clear(); }

private:
    RecordingEvents spans_;
};
