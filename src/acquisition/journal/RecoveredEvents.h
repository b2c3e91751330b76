#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/RecordingEvents.h"
#include "acquisition/RowEvents.h"
#include "acquisition/journal/journal_format.h"

#include <QStringList>
#include <optional>

struct JournalFile;
struct JournalScan;

// What the records of a journal tell as they are read through: the liquids and the spans the
// grid skipped (a Time that jumps further than the recorder catches up, see catch_up_bound_s()),
// and, from a journal that keeps its rows' facts, what the live recording's rows told: the rows
// without a fresh reading, the outages, the states, verdicts and the sensor's liquid.
class JournalRowEvents {
public:
    explicit JournalRowEvents(double period_s)
        : period_s_(period_s) {}
    // The facts of the rows that follow, from the journal's facts record.
    void facts(const RowFacts& facts);
    // A facts or an event record, in its place among the rows.
    void record(const journal_format::Record& record);
    // The clock's settings and the rows caught up that the journal kept, in order.
    const RecordingEvents& events() const { return events_; }
    void row(const AcquisitionRow& row, const QStringList& liquids);
    const LiquidSpans& liquids() const { return liquids_; }
    const RecordingEvents& gaps() const { return gaps_; }
    // Whether the journal kept its rows' facts (older journals did not), and what they told.
    bool has_facts() const { return facts_.has_value(); }
    const RowEvents& told() const { return told_; }

private:
    double period_s_;
    LiquidSpans liquids_;
    RecordingEvents gaps_;
    std::optional<AcquisitionRow> last_;
    std::size_t rows_ = 0;
    std::optional<RowFacts> facts_;
    RowEvents told_;
    RecordingEvents events_;
};

// The start and the period of a journal: from its header if trusted, else from its rows.
double journal_start(const JournalFile& file, const JournalScan& scan);
double journal_period(const JournalFile& file, const JournalScan& scan);

// The events of a recording recovered from its journal, as far as the journal can tell them:
// its period, start, end as found, rows, liquids, skipped spans and damage; and from a journal
// that keeps its rows' facts also the rows without a fresh reading and the outages, the states,
// the clogging and the sensor's liquid, each up to the last sound record.
RecordingEvents recovered_events(const JournalFile& file, const JournalScan& scan,
                                 const JournalRowEvents& rows);
