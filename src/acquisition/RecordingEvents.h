#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/journal/journal_format.h"
#include "common/sensor_facts.h"

#include <QString>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

struct JournalFile;
struct JournalScan;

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
        outage,               // from, to: first and last row of the run; rows
        sensor_state,         // from, to; rows; name: the state other than FLOW MEASUREMENT
        clogging,             // from, to; rows; clogging: Partial or Yes
        liquid,               // from, to: first and last row with it; rows; name: the liquid
        clock_set,            // from: the instant, by the clock as set; seconds: how far
        gap,                  // from: the last row before, to: the first row after
        damage,               // rows: damaged records; seconds, seconds_to: Time around it
        alarm,                // from: called, to: its cause ended (none: it outlasted the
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
};

using RecordingEvents = std::vector<RecordingEvent>;

// The runs of consecutive rows that carry one liquid, followed row by row on one thread.
class LiquidSpans {
public:
    // `known` is false for rows whose liquid's name was lost: they are a span of their own.
    void row(double stamp, const QString& liquid, bool known = true);
    const RecordingEvents& spans() const { return spans_; }
    void clear() { spans_.clear(); }

private:
    RecordingEvents spans_;
};

// What the rows of a journal tell as they are read through: the liquids and the spans the grid
// skipped (a Time that jumps further than the recorder catches up, see catch_up_bound_s()).
class JournalRowEvents {
public:
    explicit JournalRowEvents(double period_s)
        : period_s_(period_s) {}
    void row(const AcquisitionRow& row, const QStringList& liquids);
    const LiquidSpans& liquids() const { return liquids_; }
    const RecordingEvents& gaps() const { return gaps_; }

private:
    double period_s_;
    LiquidSpans liquids_;
    RecordingEvents gaps_;
    std::optional<AcquisitionRow> last_;
};

// The start and the period of a journal: from its header if trusted, else from its rows.
double journal_start(const JournalFile& file, const JournalScan& scan);
double journal_period(const JournalFile& file, const JournalScan& scan);

// The events of a recording recovered from its journal, as far as the journal can tell them:
// its period, start, end as found, rows, liquids, skipped spans and damage.
RecordingEvents recovered_events(const JournalFile& file, const JournalScan& scan,
                                 const JournalRowEvents& rows);
