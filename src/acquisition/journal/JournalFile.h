#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/journal/journal_format.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <optional>

struct SaveProgress;

// Why a journal cannot be read at all: what stopped it, and the reason its opening gave.
struct JournalUnreadable {
    enum class What {
        none,          // it can be read
        not_opened,    // reason: why the system could not open it
        link,          // a link stands at its name, and links are not followed
        not_plain,     // a folder, a pipe or a device stands at its name
        later_version, // a later version of this program wrote it
        read_failed,   // reading it failed part way
    };
    What what = What::none;
    QString reason;

    bool none() const { return what == What::none; }
    bool operator==(const JournalUnreadable& other) const {
        return what == other.what && reason == other.reason;
    }
};

// Why a journal's header is not to be trusted.
enum class HeaderProblem {
    none,           // trusted
    damaged,        // its bytes do not hold together
    values_damaged, // its start time or period cannot be a recording's
    foreign,        // it belongs to another journal, as its start against the file's name and
                    // the records show once read through
};

// What reading a journal through found. Rows are counted here, not kept.
struct JournalScan {
    // Why the journal could not be read at all; none if it could.
    JournalUnreadable error;
    // Read to its end (not cancelled, no read error).
    bool complete = false;
    std::size_t rows = 0;
    QStringList liquids;
    // Bytes between good records that were no record of this journal: damage, which costs only
    // those records. Records that are sound but belong to another journal, or to another place
    // in this one, count as damage too, and are counted apart as well.
    qint64 damaged_bytes = 0;
    qint64 damaged_records = 0;
    qint64 foreign_records = 0;
    qint64 misplaced_records = 0;
    // Time (s) of the last good row before the first damage and of the first after the last;
    // NaN where no row stands on that side.
    double damage_after_s = std::numeric_limits<double>::quiet_NaN();
    double damage_before_s = std::numeric_limits<double>::quiet_NaN();
    // Bytes after the last good record that a crash can leave: the start of this journal's next
    // record, and zeros up to the end of that record or of the file system's block. Anything
    // else at the end is damage, counted among the damaged bytes and apart here.
    qint64 tail_bytes = 0;
    qint64 damaged_tail_bytes = 0;
    // A header that holds together but is another journal's: its start is not the one the file's
    // name gives, or its id is not the one the rows telling that start carry. Its start, period
    // and stop are not this journal's.
    bool header_foreign = false;
    // Rows whose liquid's name was lost to damage: their liquid is unknown, and the names handed
    // with them hold a null string for it.
    std::size_t rows_without_liquid = 0;
    // The first and the last good row's Date stamp and Time; NaN without rows.
    double first_stamp = std::numeric_limits<double>::quiet_NaN();
    double first_time = std::numeric_limits<double>::quiet_NaN();
    double last_stamp = std::numeric_limits<double>::quiet_NaN();
    double last_time = std::numeric_limits<double>::quiet_NaN();

    bool damaged() const { return damaged_bytes > 0; }
    // The start and the period as the rows show them, for a journal whose header is not to be
    // trusted: the first row's stamp less its Time, and the rows' span over their number.
    double start_from_rows() const;
    double period_from_rows() const;
};

// A journal file as its header describes it; a value that any thread may read through.
struct JournalFile {
    QString path;
    qint64 size = 0;
    // The header, if its bytes hold together; its values may still be untrusted.
    std::optional<journal_format::Header> header;
    // Why the journal cannot be read at all (it cannot be opened, or a later version wrote it);
    // none if it can.
    JournalUnreadable error;
    // Why its header is not to be trusted; none if it is. The rows are then read from their
    // own records, whose start and period the scan gives.
    HeaderProblem header_problem = HeaderProblem::none;

    // Reads the header of the file at `path`; opens plain files only and never waits.
    static JournalFile at(const QString& path);

    bool header_trusted() const { return error.none() && header_problem == HeaderProblem::none; }
    // The rows the file's size allows, before it is read through.
    std::size_t estimated_rows() const;

    // Reads the journal through, handing each good row to `sink` (which returns false to stop)
    // with the names known so far. `progress` counts bytes and may cancel.
    using RowSink = std::function<bool(const AcquisitionRow& row, const QStringList& liquids)>;
    // Handed each sound record of the rows' facts and of events, in its place among the rows.
    using RecordSink = std::function<void(const journal_format::Record& record)>;
    JournalScan scan(const RowSink& sink = {}, SaveProgress* progress = nullptr,
                     const RecordSink& facts = {}) const;
};
