#include "acquisition/JournalFile.h"

#include "acquisition/csv_writer.h"
#include "acquisition/journal_files.h"

#include <QByteArray>
#include <QHash>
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

// The journal id most records in their places carry: the journal's own, when its header that
// says so is lost.
quint32 likely_journal_id(int fd) {
    QHash<quint32, qint64> seen;
    Reader in(fd);
    in.fill(v3_header);
    in.skip(v3_header);
    for (quint32 slot = 0;; ++slot) {
        if (in.fill(v3_record) < v3_record)
            break;
        const Record record = format::decode_record(in.data(), v3_record, format::versions_bit(3));
        if (record.kind != Record::Kind::none && record.place == slot)
            ++seen[record.journal_id];
        in.skip(v3_record);
    }
    quint32 best = 0;
    qint64 most = 0;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.value() > most) {
            best = it.key();
            most = it.value();
        }
    }
    return best;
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

JournalFile JournalFile::at(const QString& path) {
    JournalFile file;
    file.path = path;
    QString why;
    const int fd = journal_files::open_regular(path, &why);
    if (fd < 0) {
        file.size = -1;
        file.error = QStringLiteral("It could not be opened: %1.").arg(why);
        return file;
    }
    char bytes[v3_header];
    const qint64 n = journal_files::read_some(fd, bytes, sizeof bytes);
    file.size = journal_files::size_of(fd);
    journal_files::close(fd);
    file.header = format::decode_header(bytes, n);
    if (!file.header) {
        if (format::later_version(bytes, n))
            file.error = QStringLiteral("It was written by another version of this program and "
                                        "cannot be read.");
        else
            file.header_problem = QStringLiteral("Its header is damaged.");
    } else if (!format::header_values_trusted(file.header->start_time, file.header->period_s)) {
        file.header_problem = QStringLiteral("Its start time or period is damaged.");
    }
    return file;
}

std::size_t JournalFile::estimated_rows() const {
    const quint32 version = header ? header->version : format::current_version;
    const qint64 head = format::header_size(version);
    return size > head ? std::size_t((size - head) / format::record_size(version)) : 0;
}

JournalScan JournalFile::scan(const RowSink& sink, SaveProgress* progress) const {
    JournalScan result;
    if (!error.isEmpty()) {
        result.error = error;
        return result;
    }
    QString why;
    const int fd = journal_files::open_regular(path, &why);
    if (fd < 0) {
        result.error = QStringLiteral("It could not be opened: %1.").arg(why);
        return result;
    }
    // Without a header that holds together, any version's records are looked for, and bytes
    // up to the longest header before the first of them were the header.
    const unsigned versions = header ? format::versions_bit(header->version) : format::any_version;
    // Without a header, damage is counted in records of the version the rows turn out to be.
    int record_size = format::record_size(header ? header->version : 3);
    quint32 journal_id = header ? header->journal_id : 0;
    if (!header && (versions & format::versions_bit(3)))
        journal_id = likely_journal_id(fd);
    journal_files::close(fd);
    const int rest = journal_files::open_regular(path, &why);
    if (rest < 0) {
        result.error = QStringLiteral("It could not be opened: %1.").arg(why);
        return result;
    }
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
    qint64 skipping = 0;        // bytes passed over since the last good record
    bool skipped_sound = false; // among them a sound record of another journal or place
    bool stopped = false;
    const auto name_at = [&](int index) -> QString& {
        while (result.liquids.size() <= index)
            result.liquids.append(QString());
        return result.liquids[index];
    };
    // Passes over `n` bytes that are no record of this journal.
    const auto pass_over = [&](qint64 n) {
        skipping += n;
        in.skip(n);
    };
    for (;;) {
        const qint64 available = in.fill(format::longest_record);
        if (available <= 0)
            break;
        const Record record = format::decode_record(in.data(), available, versions);
        if (record.kind == Record::Kind::none) {
            pass_over(1);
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
        if (record.version >= 3) {
            const qint64 at = in.offset() - v3_header;
            if (record.journal_id != journal_id) {
                ++result.foreign_records;
                skipped_sound = true;
                pass_over(record.size);
                continue;
            }
            if (at < 0 || at % v3_record != 0 || record.place != quint64(at / v3_record)) {
                ++result.misplaced_records;
                skipped_sound = true;
                pass_over(record.size);
                continue;
            }
        }
        if (header_room > 0) {
            record_size = format::record_size(record.version);
            // What stood before the first record was the damaged header, not a record.
            skipping = std::max<qint64>(0, skipping - header_room);
            header_room = 0;
        }
        if (skipping > 0) {
            result.damaged_bytes += skipping;
            result.damaged_records += (skipping + record_size - 1) / record_size;
            if (std::isnan(result.damage_after_s))
                result.damage_after_s = last_time;
            result.damage_before_s = std::numeric_limits<double>::quiet_NaN();
            skipping = 0;
        }
        skipped_sound = false;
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
    if (skipped_sound) {
        // Sound records of another journal or place at the end are damage, not a torn write.
        result.damaged_bytes += skipping;
        result.damaged_records += (skipping + record_size - 1) / record_size;
        if (std::isnan(result.damage_after_s))
            result.damage_after_s = last_time;
        result.damage_before_s = std::numeric_limits<double>::quiet_NaN();
    } else {
        result.tail_bytes = skipping;
    }
    result.complete = !stopped && !in.failed();
    if (in.failed())
        result.error = QStringLiteral("Reading it failed part way.");
    if (progress)
        progress->done.store(in.offset());
    journal_files::close(rest);
    return result;
}
