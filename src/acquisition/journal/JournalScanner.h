#pragma once

#include "acquisition/journal/JournalFile.h"

#include <QByteArray>
#include <QString>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// The decisions of reading a journal through, each a value of what the file showed, so that each
// can be judged apart from the bytes that led to it.
namespace journal_scan {

// Opens a journal for reading, or says why it could not be: -1 with `error` set.
int open_journal(const QString& path, JournalUnreadable* error);

// The start, to the second in UTC, that a journal's file name gives: the writer names each
// journal after its recording's start. None for a name of another form, or of a start that the
// calendar did not hold (named with zeros).
std::optional<qint64> name_start(const QString& path);

// Whether a row's Date stamp less its Time tells the start named `start_second`. The two clocks
// part only by the wall clock's settings and drift, so the rows before any setting tell it; a
// row of a recording started a few seconds apart tells another.
bool row_tells_start(const AcquisitionRow& row, qint64 start_second);

// What the records in their places say of one journal id.
struct IdTally {
    quint32 id = 0;
    qint64 records = 0; // in their places
    qint64 rows_telling_start = 0;
};

// Whose records a journal's are.
struct Identity {
    // None: no record can be told to be this journal's, and none is read as its row.
    std::optional<quint32> id;
    // The header holds together but is another journal's.
    bool header_foreign = false;
};
// The file name, the header and the records weighed together. A header whose start is the
// name's gives the id; one whose start is another's is foreign, and so is its id. Without a
// header that stands, the id is the one whose rows tell the name's start, however few: a copied
// block of another journal, of any size, tells its own start; where rows of two ids tell it, a
// header's id decides, or none is taken. Only a journal whose name tells no
// start, or a start that none of its rows tells (a file under another's name, which is then
// what it says it is), goes by its header, or else by the most records.
Identity decide_identity(std::optional<qint64> name_start,
                         const std::optional<journal_format::Header>& header,
                         const std::vector<IdTally>& tallies);

// The bytes after the last good record of a journal.
struct Tail {
    qint64 begin = 0;       // where they begin in the file
    qint64 end = 0;         // the file's size
    qint64 block = 4096;    // the file system's block
    QByteArray head;        // the first of them, up to the last that is not zero (empty: all zeros)
    bool whole_head = true; // `head` holds all of them up to that byte
    bool sound_records = false; // among them are sound records of another journal or place
    // What the next record of this journal would begin with.
    quint32 version = journal_format::current_version;
    std::optional<quint32> journal_id; // version 3 on; none if no record is this journal's
    quint32 next_place = 0;            // version 3 on
    qint64 torn_limit = 0;             // the size of the record that would stand there
};
// Whether a crash can have left them: the start of this journal's next record, and zeros up to
// the end of that record or of the file system's block it begins in (the writer does not
// preallocate, so a crash leaves no more). Anything else is damage.
bool tail_is_torn(const Tail& tail);

} // namespace journal_scan

// Reads one journal through: its identity first, from a sample of its records, then each record
// in order, handing the good rows on. Each member is one step of that reading.
class JournalScanner {
public:
    // `facts` takes the records of the rows' facts and of the events the rows do not tell.
    JournalScanner(const JournalFile& file, const JournalFile::RowSink& sink,
                   SaveProgress* progress, const JournalFile::RecordSink& facts = {});
    ~JournalScanner();
    JournalScanner(const JournalScanner&) = delete;
    JournalScanner& operator=(const JournalScanner&) = delete;

    JournalScan run();

private:
    class Reader;
    struct NameParts {
        QByteArray bytes;
        int expected = -1;
        bool complete = false;
    };
    // A sound version 3 record: this journal's in its place, another journal's, this journal's
    // out of its place, or bytes of the damaged header it begins in.
    enum class Standing { taken, foreign, misplaced, header_bytes };

    // The ids the records in their places carry, asked at up to a fixed number of places.
    std::vector<journal_scan::IdTally> tally_ids(int fd) const;
    void decide_identity();
    bool open_records();
    // One record or one byte of damage; false once the reading stops.
    bool step();
    // Whether a sound record of version 3 is this journal's, in its place.
    Standing judge(const journal_format::Record& record, qint64 available) const;
    // Whether the record right after `record` is the next one of its journal.
    bool followed(const journal_format::Record& record, qint64 available) const;
    // A good record: a row handed on, a part of a name, the rows' facts or an event handed on, or
    // a kind this program does not tell.
    void take(const journal_format::Record& record);
    bool take_row(const AcquisitionRow& row);
    void take_name_part(const journal_format::Record& record);
    // Passes over `n` bytes that are no record of this journal (`sound`: a sound record of another
    // journal or place).
    void pass_over(qint64 n, bool sound);
    // The bytes passed over are damage: `lost` records (or as many as their bytes hold, where
    // unknown) between the last good row and the next.
    void count_damage(qint64 lost);
    // The bytes after the last good record: a crash's tail, or damage.
    void settle_tail();
    bool cancelled();
    void finish();

    const JournalFile& file_;
    const JournalFile::RowSink& sink_;
    const JournalFile::RecordSink& facts_;
    SaveProgress* const progress_;
    const std::optional<qint64> name_start_;
    JournalScan result_;
    std::unique_ptr<Reader> in_;
    int fd_ = -1;

    unsigned versions_ = 0;
    quint32 version_ = journal_format::current_version;
    int record_size_ = journal_format::record_size(journal_format::current_version);
    journal_scan::Identity identity_;
    qint64 header_room_ = 0; // bytes of a damaged header not yet passed
    std::vector<NameParts> names_;
    double last_time_ = std::numeric_limits<double>::quiet_NaN();
    // The stretch passed over since the last good record.
    qint64 skipping_ = 0;
    qint64 skipped_sound_ = 0;
    qint64 skip_begin_ = 0;
    QByteArray skip_head_;
    qint64 skip_last_nonzero_ = -1; // offset in the file; -1: all zeros
    qint64 torn_limit_ = 0;
    // Where the last good version 3 record ended, and its place: a record whose place continues
    // that run stands wherever bytes put in or taken out before it moved it.
    qint64 run_end_ = journal_format::header_size(3);
    qint64 run_place_ = -1;
    bool stopped_ = false;
};
