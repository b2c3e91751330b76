#include "acquisition/journal/JournalScanner.h"

#include "acquisition/csv_writer.h"
#include "acquisition/journal/journal_files.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTime>
#include <QtEndian>
#include <algorithm>
#include <cmath>

namespace {

namespace format = journal_format;
using Record = format::Record;

constexpr int v3_header = format::header_size(3);
constexpr int v3_record = format::record_size(3);

} // namespace

// Hands out the file's bytes from `fd` in large pieces, so a 24-hour journal is read with a
// bounded buffer.
class JournalScanner::Reader {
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

namespace journal_scan {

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

std::optional<qint64> name_start(const QString& path) {
    // recording-yyyyMMdd-HHmmss-<process>-<count>, as the writer names a journal.
    static const QRegularExpression form(QStringLiteral("^recording-(\\d{8})-(\\d{6})-\\d+-\\d+"));
    const QRegularExpressionMatch match = form.match(QFileInfo(path).fileName());
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(match.captured(2), QStringLiteral("HHmmss"));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
}

bool row_tells_start(const AcquisitionRow& row, qint64 start_second) {
    // The first row is taken at the start; a few seconds cover the rows' own jitter and the two
    // clocks' drift before the name's second is left.
    constexpr double slack_s = 2.0;
    const double start = row.stamp_seconds - row.time;
    return std::isfinite(start) && start >= double(start_second) - slack_s &&
           start < double(start_second) + 1 + slack_s;
}

Identity decide_identity(std::optional<qint64> name_start,
                         const std::optional<journal_format::Header>& header,
                         const std::vector<IdTally>& tallies) {
    Identity identity;
    const bool header_has_id = header && header->version >= 3;
    // A name whose start no row tells is not this file's own (a copy under another name, a name
    // made by hand): it tells nothing, and the file is what it says it is.
    const bool name_told = std::any_of(tallies.begin(), tallies.end(), [](const IdTally& tally) {
        return tally.rows_telling_start > 0;
    });
    if (!name_start || !name_told) {
        if (header_has_id) {
            identity.id = header->journal_id;
            return identity;
        }
        const auto most = std::max_element(
            tallies.begin(), tallies.end(),
            [](const IdTally& a, const IdTally& b) { return a.records < b.records; });
        if (most != tallies.end())
            identity.id = most->id;
        return identity;
    }
    std::optional<quint32> excluded;
    if (header_has_id) {
        // Its period may be damaged while its start still names the recording.
        const double start = header->start_time;
        if (format::header_values_trusted(start, 1.0)) {
            if (qint64(std::floor(start)) == *name_start) {
                identity.id = header->journal_id;
                return identity;
            }
            identity.header_foreign = true;
            excluded = header->journal_id;
        }
    }
    // Two ids whose rows tell the name's start: a copy of a journal started within seconds of
    // this one. Its header's id, if it holds one, decides; else neither is taken, as either may
    // be the copy, and the journal is set aside with both.
    std::vector<quint32> telling;
    for (const IdTally& tally : tallies)
        if (tally.rows_telling_start > 0 && tally.id != excluded)
            telling.push_back(tally.id);
    if (telling.size() == 1)
        identity.id = telling.front();
    else if (header_has_id && !excluded &&
             std::find(telling.begin(), telling.end(), header->journal_id) != telling.end())
        identity.id = header->journal_id;
    if (header_has_id && identity.id != header->journal_id)
        identity.header_foreign = true;
    return identity;
}

bool tail_is_torn(const Tail& tail) {
    if (tail.sound_records)
        return false;
    const qint64 block = std::max<qint64>(tail.block, 1);
    const qint64 block_end = (tail.begin / block + 1) * block;
    if (tail.head.isEmpty())
        return tail.end <= block_end;
    if (!tail.whole_head || tail.head.size() >= tail.torn_limit)
        return false;
    if (tail.end - tail.begin > tail.torn_limit && tail.end > block_end)
        return false;
    const char* head = tail.head.constData();
    if (tail.version >= 3) {
        // Any kind, a later program's too; its place and journal id, as far as they reached the
        // disk, are this journal's next.
        if (!tail.journal_id)
            return false;
        char expected[12] = {};
        qToLittleEndian(tail.next_place, expected + 4);
        qToLittleEndian(*tail.journal_id, expected + 8);
        for (int i = 4; i < std::min(tail.head.size(), 12); ++i)
            if (head[i] != expected[i])
                return false;
        return true;
    }
    return head[0] == 'R' || head[0] == (tail.version == 1 ? 'L' : 'N');
}

} // namespace journal_scan

JournalScanner::JournalScanner(const JournalFile& file, const JournalFile::RowSink& sink,
                               SaveProgress* progress, const JournalFile::RecordSink& facts)
    : file_(file)
    , sink_(sink)
    , facts_(facts)
    , progress_(progress)
    , name_start_(journal_scan::name_start(file.path)) {}

JournalScanner::~JournalScanner() {
    if (fd_ >= 0)
        journal_files::close(fd_);
}

JournalScan JournalScanner::run() {
    if (!file_.error.none()) {
        result_.error = file_.error;
        return result_;
    }
    // Without a header that holds together, any version's records are looked for, and bytes up
    // to the longest header before the first of them were the header.
    versions_ = file_.header ? format::versions_bit(file_.header->version) : format::any_version;
    version_ = file_.header ? file_.header->version : format::current_version;
    record_size_ = format::record_size(version_);
    if (!open_records())
        return result_;
    while (step()) {
    }
    settle_tail();
    finish();
    return result_;
}

std::vector<journal_scan::IdTally> JournalScanner::tally_ids(int fd) const {
    // Up to this many places spread over the file are asked, each record looked for within one
    // record's length after its place, so that bytes put in or taken out before it do not
    // silence it.
    constexpr qint64 most_asked = 65536;
    const qint64 size = file_.size;
    const qint64 places = size > v3_header ? (size - v3_header) / v3_record : 0;
    const qint64 every = std::max<qint64>(1, (places + most_asked - 1) / most_asked);
    QHash<quint32, journal_scan::IdTally> seen;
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
            const char* at = in.data() + shift;
            Record record = format::decode_record(at, v3_record, format::versions_bit(3));
            if (record.kind == Record::Kind::none)
                record = format::decode_frame(at, v3_record);
            if (record.kind == Record::Kind::none)
                continue;
            // Bytes taken out before it bring a record up to the place before its own.
            if (record.place == slot || record.place == slot + 1) {
                journal_scan::IdTally& tally = seen[record.journal_id];
                tally.id = record.journal_id;
                ++tally.records;
                if (record.kind == Record::Kind::row && name_start_ &&
                    journal_scan::row_tells_start(record.row, *name_start_))
                    ++tally.rows_telling_start;
            }
            break;
        }
        in.skip(v3_record);
    }
    std::vector<journal_scan::IdTally> tallies(seen.cbegin(), seen.cend());
    // The same file gives the same identity whatever order the table kept.
    std::sort(
        tallies.begin(), tallies.end(),
        [](const journal_scan::IdTally& a, const journal_scan::IdTally& b) { return a.id < b.id; });
    return tallies;
}

void JournalScanner::decide_identity() {
    if (!(versions_ & format::versions_bit(3)))
        return;
    const int fd = journal_scan::open_journal(file_.path, &result_.error);
    if (fd < 0)
        return;
    identity_ = journal_scan::decide_identity(name_start_, file_.header, tally_ids(fd));
    journal_files::close(fd);
    result_.header_foreign = identity_.header_foreign;
}

bool JournalScanner::open_records() {
    decide_identity();
    if (!result_.error.none())
        return false;
    fd_ = journal_scan::open_journal(file_.path, &result_.error);
    if (fd_ < 0)
        return false;
    in_ = std::make_unique<Reader>(fd_);
    header_room_ = v3_header;
    if (file_.header) {
        const int head = format::header_size(file_.header->version);
        in_->fill(head);
        in_->skip(head);
        header_room_ = 0;
        run_end_ = head;
    }
    if (progress_)
        progress_->total.store(file_.size);
    return true;
}

bool JournalScanner::step() {
    const qint64 available = in_->fill(format::longest_record);
    if (available <= 0)
        return false;
    Record record = format::decode_record(in_->data(), available, versions_);
    if (record.kind == Record::Kind::none && (versions_ & format::versions_bit(3)))
        record = format::decode_frame(in_->data(), available);
    if (record.kind == Record::Kind::none) {
        pass_over(1, false);
        // A long stretch of damage is searched byte by byte; it can be cancelled meanwhile.
        return (skipping_ & 0xFFFF) != 0 || !cancelled();
    }
    qint64 lost = -1;
    if (record.version >= 3) {
        switch (judge(record, available)) {
        case Standing::header_bytes:
            pass_over(1, false);
            return true;
        case Standing::foreign:
            ++result_.foreign_records;
            pass_over(record.size, true);
            return true;
        case Standing::misplaced:
            ++result_.misplaced_records;
            pass_over(record.size, true);
            return true;
        case Standing::taken:
            lost = qint64(record.place) - run_place_ - 1;
            run_place_ = record.place;
            run_end_ = in_->offset() + record.size;
            break;
        }
    }
    if (header_room_ > 0) {
        version_ = record.version;
        record_size_ = format::record_size(record.version);
        // What stood before the first record was the damaged header, not a record.
        skipping_ = std::max<qint64>(0, skipping_ - header_room_);
        header_room_ = 0;
    }
    if (skipping_ > 0)
        count_damage(lost);
    skipping_ = 0;
    skipped_sound_ = 0;
    take(record);
    if (stopped_)
        return false;
    in_->skip(record.size);
    return (result_.rows & 4095) != 0 || !cancelled();
}

JournalScanner::Standing JournalScanner::judge(const Record& record, qint64 available) const {
    const qint64 at = in_->offset() - v3_header;
    // A record that begins inside the room of a damaged header is that header's bytes.
    if (header_room_ > 0 && at < 0)
        return Standing::header_bytes;
    if (!identity_.id || record.journal_id != *identity_.id)
        return Standing::foreign;
    const qint64 place = record.place;
    const bool in_slot = at >= 0 && at % v3_record == 0 && place == at / v3_record;
    // Up to a record's length less than the places missing since the run stood there: bytes
    // were taken out; any more between them: bytes were put in.
    const qint64 missing = place - run_place_ - 1;
    // Further ahead, the next record has to follow it, or it is a later one copied here.
    const bool continues =
        missing >= 0 && (missing * v3_record - (in_->offset() - run_end_) < v3_record ||
                         followed(record, available));
    if (place <= run_place_ || !(in_slot || continues))
        return Standing::misplaced;
    return Standing::taken;
}

bool JournalScanner::followed(const Record& record, qint64 available) const {
    if (available < record.size + v3_record)
        return false;
    const char* next_at = in_->data() + record.size;
    Record next = format::decode_record(next_at, v3_record, format::versions_bit(3));
    if (next.kind == Record::Kind::none)
        next = format::decode_frame(next_at, v3_record);
    return next.kind != Record::Kind::none && next.journal_id == record.journal_id &&
           next.place == record.place + 1;
}

void JournalScanner::take(const Record& record) {
    switch (record.kind) {
    case Record::Kind::row:
        if (!take_row(record.row))
            stopped_ = true;
        break;
    case Record::Kind::name_part:
        take_name_part(record);
        break;
    case Record::Kind::facts:
    case Record::Kind::event:
        if (facts_)
            facts_(record);
        break;
    case Record::Kind::other:
    case Record::Kind::none:
        // A kind of a later program: in its place, and nothing this reading tells.
        break;
    }
}

bool JournalScanner::take_row(const AcquisitionRow& row) {
    while (result_.liquids.size() <= row.liquid)
        result_.liquids.append(QString());
    // A name lost to damage stays a null string: the liquid of its rows is unknown. A name comes
    // before its rows, so only damage before a row can have taken it.
    if (row.liquid >= names_.size() || !names_[row.liquid].complete) {
        if (result_.damaged())
            ++result_.rows_without_liquid;
        else if (result_.liquids.at(row.liquid).isNull())
            result_.liquids[row.liquid] = QLatin1String("");
    }
    if (result_.damaged() && std::isnan(result_.damage_before_s))
        result_.damage_before_s = row.time;
    if (result_.rows == 0) {
        result_.first_stamp = row.stamp_seconds;
        result_.first_time = row.time;
    }
    result_.last_stamp = row.stamp_seconds;
    result_.last_time = row.time;
    last_time_ = row.time;
    ++result_.rows;
    return !sink_ || sink_(row, result_.liquids);
}

void JournalScanner::take_name_part(const Record& record) {
    if (names_.size() <= record.index)
        names_.resize(std::size_t(record.index) + 1);
    NameParts& name = names_[record.index];
    if (record.offset == 0) {
        name.bytes.clear();
        name.expected = record.length;
    }
    if (name.expected != record.length || record.offset != name.bytes.size())
        return;
    name.bytes.append(record.part, record.part_bytes);
    if (name.bytes.size() != record.length)
        return;
    while (result_.liquids.size() <= record.index)
        result_.liquids.append(QString());
    QString text = QString::fromUtf8(name.bytes);
    // Known, even where empty: only a lost name is a null string.
    if (text.isNull())
        text = QLatin1String("");
    result_.liquids[record.index] = text;
    name.complete = true;
}

void JournalScanner::pass_over(qint64 n, bool sound) {
    if (skipping_ == 0) {
        skip_begin_ = in_->offset();
        skip_head_.clear();
        skip_last_nonzero_ = -1;
        torn_limit_ = record_size_;
        // A name of the first version is as long as its length field says.
        if ((versions_ & format::versions_bit(1)) && in_->fill(8) >= 8 && in_->data()[0] == 'L') {
            const quint32 name = qFromLittleEndian<quint32>(in_->data() + 4);
            if (name <= format::longest_name_bytes)
                torn_limit_ = std::max<qint64>(torn_limit_, 8 + qint64(name) + 4);
        }
    }
    if (sound)
        ++skipped_sound_;
    const char* bytes = in_->data();
    for (qint64 i = 0; i < n; ++i)
        if (bytes[i] != 0)
            skip_last_nonzero_ = in_->offset() + i;
    const qint64 room = format::longest_record - skip_head_.size();
    if (room > 0)
        skip_head_.append(bytes, int(std::min(room, n)));
    skipping_ += n;
    in_->skip(n);
}

void JournalScanner::count_damage(qint64 lost) {
    result_.damaged_bytes += skipping_;
    const qint64 held = (skipping_ + record_size_ - 1) / record_size_;
    result_.damaged_records += std::max<qint64>({lost < 0 ? held : lost, skipped_sound_, 1});
    if (std::isnan(result_.damage_after_s))
        result_.damage_after_s = last_time_;
    result_.damage_before_s = std::numeric_limits<double>::quiet_NaN();
}

void JournalScanner::settle_tail() {
    if (header_room_ > 0) {
        // No record at all: the damaged header, and whatever followed it.
        skipping_ = std::max<qint64>(0, skipping_ - header_room_);
        header_room_ = 0;
        if (stopped_)
            result_.tail_bytes = skipping_;
        else if (skipping_ > 0)
            count_damage(-1);
        return;
    }
    if (skipping_ == 0)
        return;
    if (stopped_) {
        result_.tail_bytes = skipping_;
        return;
    }
    journal_scan::Tail tail;
    tail.begin = skip_begin_;
    tail.end = skip_begin_ + skipping_;
    tail.block = journal_files::block_size(fd_);
    const qint64 head = skip_last_nonzero_ < 0 ? 0 : skip_last_nonzero_ - skip_begin_ + 1;
    tail.whole_head = head <= skip_head_.size();
    tail.head = skip_head_.left(int(std::min<qint64>(head, skip_head_.size())));
    tail.sound_records = skipped_sound_ > 0;
    tail.version = version_;
    tail.journal_id = identity_.id;
    tail.next_place = quint32(run_place_ + 1);
    tail.torn_limit = torn_limit_;
    if (journal_scan::tail_is_torn(tail)) {
        result_.tail_bytes = skipping_;
        return;
    }
    result_.damaged_tail_bytes = skipping_;
    count_damage(-1);
}

bool JournalScanner::cancelled() {
    if (!progress_)
        return false;
    progress_->done.store(in_->offset());
    if (progress_->cancel.load())
        stopped_ = true;
    return stopped_;
}

void JournalScanner::finish() {
    result_.complete = !stopped_ && !in_->failed();
    if (in_->failed())
        result_.error = JournalUnreadable{JournalUnreadable::What::read_failed, {}};
    if (progress_)
        progress_->done.store(in_->offset());
    journal_files::close(fd_);
    fd_ = -1;
}
