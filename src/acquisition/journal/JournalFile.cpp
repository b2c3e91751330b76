#include "acquisition/journal/JournalFile.h"

#include "acquisition/csv_writer.h"
#include "acquisition/journal/journal_files.h"

#include <QByteArray>
#include <QHash>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

namespace format = journal_format;
using Record = format::Record;

// Hands out the file's bytes from `fd` in large pieces, so a 24-hour journal is read with a
// bounded buffer.
class Reader {
public:
    explicit Reader(int fd)
        : fd_(fd) {}

    // At least `n` bytes from the position on if the file has them; otherwise all that is left.
    qint64 fill(qint64 n) {
        if (buffer_.size() - pos_ < n && !at_end_) {
            buffer_.remove(0, int(pos_));
            pos_ = 0;
            const qint64 want = std::max<qint64>(n - buffer_.size(), 1 << 20);
            const int old = buffer_.size();
            buffer_.resize(old + int(want));
            const qint64 got = journal_files::read_some(fd_, buffer_.data() + old, want);
            if (got < 0)
                failed_ = true;
            buffer_.resize(old + int(std::max<qint64>(got, 0)));
            if (got < want)
                at_end_ = true;
        }
        return buffer_.size() - pos_;
    }
    const char* data() const { return buffer_.constData() + pos_; }
    void skip(qint64 n) {
        pos_ += n;
        offset_ += n;
    }
    qint64 offset() const { return offset_; }
    bool failed() const { return failed_; }

private:
    int fd_;
    QByteArray buffer_;
    qint64 pos_ = 0;
    qint64 offset_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
};

// The names being put together from their parts.
struct NameParts {
    QByteArray bytes;
    int expected = -1;
};

constexpr int v3_header = format::header_size(3);
constexpr int v3_record = format::record_size(3);

// What the records in their places say the journal's id is. Up to `most_asked` places spread
// over the file are asked, each record looked for within one record's length after its place, so
// that bytes put in or taken out before it do not silence it.
struct IdVote {
    quint32 id = 0;
    qint64 votes = 0;
    qint64 for_header = 0; // the votes for the header's id
};
IdVote likely_journal_id(int fd, qint64 size, quint32 header_id) {
    constexpr qint64 most_asked = 65536;
    const qint64 places = size > v3_header ? (size - v3_header) / v3_record : 0;
    const qint64 every = std::max<qint64>(1, (places + most_asked - 1) / most_asked);
    QHash<quint32, qint64> seen;
    Reader in(fd);
    if (in.fill(v3_header) < v3_header)
        return {};
    in.skip(v3_header);
    for (qint64 slot = 0;; ++slot) {
        const qint64 available = in.fill(2 * v3_record);
        if (available < v3_record)
            break;
        for (qint64 shift = 0; slot % every == 0 && shift < v3_record; ++shift) {
            if (available - shift < v3_record)
                break;
            const Record record =
                format::decode_record(in.data() + shift, v3_record, format::versions_bit(3));
            if (record.kind == Record::Kind::none)
                continue;
            // Bytes taken out before it bring a record up to the place before its own.
            if (record.place == slot || record.place == slot + 1)
                ++seen[record.journal_id];
            break;
        }
        in.skip(v3_record);
    }
    IdVote vote;
    vote.id = header_id;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.value() > vote.votes) {
            vote.id = it.key();
            vote.votes = it.value();
        }
    }
    vote.for_header = seen.value(header_id);
    return vote;
}

} // namespace

double JournalScan::start_from_rows() const {
    return first_stamp - first_time;
}

double JournalScan::period_from_rows() const {
    if (rows < 2)
        return std::numeric_limits<double>::quiet_NaN();
    return (last_time - first_time) / double(rows - 1);
}

namespace {

// Opens a journal for reading, or says why it could not be: -1 with `error` set.
int open_journal(const QString& path, JournalUnreadable* error) {
    journal_files::NotOpened why = journal_files::NotOpened::none;
    QString reason;
    const int fd = journal_files::open_regular(path, &why, &reason);
    using What = JournalUnreadable::What;
    switch (why) {
    case journal_files::NotOpened::none:
        break;
    case journal_files::NotOpened::failed:
        *error = JournalUnreadable{What::not_opened, reason};
        break;
    case journal_files::NotOpened::link:
        *error = JournalUnreadable{What::link, {}};
        break;
    case journal_files::NotOpened::not_plain:
        *error = JournalUnreadable{What::not_plain, {}};
        break;
    }
    return fd;
}

} // namespace

JournalFile JournalFile::at(const QString& path) {
    JournalFile file;
    file.path = path;
    const int fd = open_journal(path, &file.error);
    if (fd < 0) {
        file.size = -1;
        return file;
    }
    char bytes[v3_header];
    const qint64 n = journal_files::read_some(fd, bytes, sizeof bytes);
    file.size = journal_files::size_of(fd);
    journal_files::close(fd);
    file.header = format::decode_header(bytes, n);
    if (!file.header) {
        if (format::later_version(bytes, n))
            file.error = JournalUnreadable{JournalUnreadable::What::later_version, {}};
        else
            file.header_problem = HeaderProblem::damaged;
    } else if (!format::header_values_trusted(file.header->start_time, file.header->period_s)) {
        file.header_problem = HeaderProblem::values_damaged;
    }
    return file;
}

std::size_t JournalFile::estimated_rows() const {
    const quint32 version = header ? header->version : format::current_version;
    const qint64 head = format::header_size(version);
    return size > head ? std::size_t((size - head) / format::record_size(version)) : 0;
}

JournalScan JournalFile::scan(const RowSink& sink, SaveProgress* progress,
                              const RecordSink& facts) const {
    JournalScan result;
    if (!error.none()) {
        result.error = error;
        return result;
    }
    const int fd = open_journal(path, &result.error);
    if (fd < 0)
        return result;
    // Without a header that holds together, any version's records are looked for, and bytes
    // up to the longest header before the first of them were the header.
    const unsigned versions = header ? format::versions_bit(header->version) : format::any_version;
    // Without a header, damage is counted in records of the version the rows turn out to be.
    int record_size = format::record_size(header ? header->version : 3);
    // The journal is what most of its records say it is: a header, or a block of records, copied
    // in from another journal is outvoted, and its rows are never given as this journal's.
    quint32 journal_id = header ? header->journal_id : 0;
    if (versions & format::versions_bit(3)) {
        const IdVote vote = likely_journal_id(fd, size, journal_id);
        // A header outvoted by its records is damage; on a tie it stands.
        if (!header || vote.votes > vote.for_header) {
            result.header_foreign = header.has_value();
            journal_id = vote.id;
        }
    }
    journal_files::close(fd);
    const int rest = open_journal(path, &result.error);
    if (rest < 0)
        return result;
    Reader in(rest);
    qint64 header_room = v3_header;
    if (header) {
        const int head = format::header_size(header->version);
        in.fill(head);
        in.skip(head);
        header_room = 0;
    }
    if (progress)
        progress->total.store(size);

    std::vector<NameParts> parts;
    double last_time = std::numeric_limits<double>::quiet_NaN();
    qint64 skipping = 0;       // bytes passed over since the last good record
    qint64 skipped_sound = 0;  // among them sound records of another journal or place
    bool skipped_zeros = true; // and all of them zero bytes
    qint64 torn_limit = 0;     // the most bytes of a torn record where the skipping began
    // Where the last good version 3 record ended, and its place: a record whose place continues
    // that run stands wherever bytes put in or taken out before it moved it.
    qint64 run_end = v3_header;
    qint64 run_place = -1;
    bool stopped = false;
    const auto name_at = [&](int index) -> QString& {
        while (result.liquids.size() <= index)
            result.liquids.append(QString());
        return result.liquids[index];
    };
    // Passes over `n` bytes that are no record of this journal.
    const auto pass_over = [&](qint64 n, bool sound) {
        if (skipping == 0) {
            torn_limit = record_size;
            // A name of the first version is as long as its length field says.
            if ((versions & format::versions_bit(1)) && in.fill(8) >= 8 && in.data()[0] == 'L') {
                const quint32 name = qFromLittleEndian<quint32>(in.data() + 4);
                if (name <= format::longest_name_bytes)
                    torn_limit = std::max<qint64>(torn_limit, 8 + qint64(name) + 4);
            }
        }
        if (sound)
            ++skipped_sound;
        for (qint64 i = 0; skipped_zeros && i < n; ++i)
            skipped_zeros = in.data()[i] == 0;
        skipping += n;
        in.skip(n);
    };
    // The bytes passed over are damage: `lost` records (or as many as their bytes hold, where
    // unknown) between the last good row and the next.
    const auto count_damage = [&](qint64 lost) {
        result.damaged_bytes += skipping;
        const qint64 held = (skipping + record_size - 1) / record_size;
        result.damaged_records += std::max<qint64>({lost < 0 ? held : lost, skipped_sound, 1});
        if (std::isnan(result.damage_after_s))
            result.damage_after_s = last_time;
        result.damage_before_s = std::numeric_limits<double>::quiet_NaN();
    };
    // Whether the record right after `record` is this journal's next one.
    const auto followed = [&](const Record& record, qint64 available) {
        if (available < record.size + v3_record)
            return false;
        const Record next =
            format::decode_record(in.data() + record.size, v3_record, format::versions_bit(3));
        return next.kind != Record::Kind::none && next.journal_id == journal_id &&
               next.place == record.place + 1;
    };
    for (;;) {
        const qint64 available = in.fill(format::longest_record);
        if (available <= 0)
            break;
        const Record record = format::decode_record(in.data(), available, versions);
        if (record.kind == Record::Kind::none) {
            pass_over(1, false);
            // A long stretch of damage is searched byte by byte; it can be cancelled meanwhile.
            if (progress && (skipping & 0xFFFF) == 0) {
                progress->done.store(in.offset());
                if (progress->cancel.load()) {
                    stopped = true;
                    break;
                }
            }
            continue;
        }
        qint64 lost = -1;
        if (record.version >= 3) {
            const qint64 at = in.offset() - v3_header;
            if (record.journal_id != journal_id) {
                ++result.foreign_records;
                pass_over(record.size, true);
                continue;
            }
            const qint64 place = record.place;
            const bool in_slot = at >= 0 && at % v3_record == 0 && place == at / v3_record;
            // Up to a record's length less than the places missing since the run stood there:
            // bytes were taken out; any more between them: bytes were put in.
            const qint64 missing = place - run_place - 1;
            // Further ahead, the next record has to follow it, or it is a later one copied here.
            const bool continues =
                missing >= 0 && (missing * v3_record - (in.offset() - run_end) < v3_record ||
                                 followed(record, available));
            if (place <= run_place || !(in_slot || continues)) {
                ++result.misplaced_records;
                pass_over(record.size, true);
                continue;
            }
            lost = missing;
            run_place = place;
            run_end = in.offset() + record.size;
        }
        if (header_room > 0) {
            record_size = format::record_size(record.version);
            // What stood before the first record was the damaged header, not a record.
            skipping = std::max<qint64>(0, skipping - header_room);
            header_room = 0;
        }
        if (skipping > 0)
            count_damage(lost);
        skipping = 0;
        skipped_sound = 0;
        skipped_zeros = true;
        if (record.kind == Record::Kind::row) {
            const AcquisitionRow& row = record.row;
            // A row whose name was lost to damage keeps an empty name.
            name_at(row.liquid);
            if (result.damaged() && std::isnan(result.damage_before_s))
                result.damage_before_s = row.time;
            if (result.rows == 0) {
                result.first_stamp = row.stamp_seconds;
                result.first_time = row.time;
            }
            result.last_stamp = row.stamp_seconds;
            result.last_time = row.time;
            last_time = row.time;
            ++result.rows;
            if (sink && !sink(row, result.liquids)) {
                stopped = true;
                break;
            }
        } else if (record.kind == Record::Kind::facts || record.kind == Record::Kind::event) {
            if (facts)
                facts(record);
        } else {
            if (int(parts.size()) <= record.index)
                parts.resize(std::size_t(record.index) + 1);
            NameParts& name = parts[record.index];
            if (record.offset == 0) {
                name.bytes.clear();
                name.expected = record.length;
            }
            if (name.expected == record.length && record.offset == name.bytes.size()) {
                name.bytes.append(record.part, record.part_bytes);
                if (name.bytes.size() == record.length)
                    name_at(record.index) = QString::fromUtf8(name.bytes);
            }
        }
        in.skip(record.size);
        if (progress && (result.rows & 4095) == 0) {
            progress->done.store(in.offset());
            if (progress->cancel.load()) {
                stopped = true;
                break;
            }
        }
    }
    // A file that holds no record at all is its damaged header and whatever followed it.
    skipping = std::max<qint64>(0, skipping - header_room);
    // A crash leaves part of the last record, or room the file system gave the file and the data
    // never filled; sound records of another journal or place, or a record's worth of anything
    // else, at the end are damage.
    const bool torn = skipped_sound == 0 && (skipping < torn_limit || skipped_zeros);
    if (stopped || torn)
        result.tail_bytes = skipping;
    else if (skipping > 0)
        count_damage(-1);
    result.complete = !stopped && !in.failed();
    if (in.failed())
        result.error = JournalUnreadable{JournalUnreadable::What::read_failed, {}};
    if (progress)
        progress->done.store(in.offset());
    journal_files::close(rest);
    return result;
}
