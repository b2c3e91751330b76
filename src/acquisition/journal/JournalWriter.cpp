#include "acquisition/journal/JournalWriter.h"

#include "acquisition/csv_writer.h"
#include "acquisition/journal/Journal.h"
#include "acquisition/journal/journal_facts.h"
#include "acquisition/journal/journal_files.h"
#include "acquisition/journal/journal_format.h"
#include "acquisition/journal/journal_lock.h"
#include "acquisition/write_all.h"
#include "common/platform_calls.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <initializer_list>

namespace {

namespace format = journal_format;
using What = JournalProblem::What;

// A problem with no start cause: most of them.
JournalProblem problem_of(What what, const QString& path, const QString& reason = {}) {
    JournalProblem problem;
    problem.what = what;
    problem.path = path;
    problem.reason = reason;
    return problem;
}

// Whether a write that just failed ran out of space: by its error, or by what is left.
bool disk_is_full(int error, const QString& folder) {
    if (journal_files::out_of_space(error))
        return true;
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.bytesAvailable() < 4096;
}

} // namespace

JournalWriter::JournalWriter(ProblemHandler on_problem, NoticeHandler on_notice)
    : on_problem_(std::move(on_problem))
    , on_notice_(std::move(on_notice)) {
    // Ties every record to this journal, from the rows handed over before open() on: one copied
    // in from another journal is damage.
    do
        journal_id_ = QRandomGenerator::system()->generate();
    while (journal_id_ == 0);
}

JournalWriter::~JournalWriter() {
    finish();
}

QString JournalWriter::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

void JournalWriter::add_start_cause(JournalProblem& problem,
                                    JournalProblem::StartCause cause) const {
    problem.start_cause = cause;
    problem.folder = cause == JournalProblem::StartCause::none ? QString() : folder_;
}

bool JournalWriter::create_journal(JournalProblem* error) {
    using Cause = JournalProblem::StartCause;
    if (!QDir().mkpath(folder_)) {
        *error = problem_of(What::folder_not_created, folder_);
        add_start_cause(*error,
                        disk_is_full(0, folder_) ? Cause::disk_full : Cause::folder_not_writable);
        return false;
    }
    // Named after the start in UTC, so that the names sort oldest first, and after this process
    // and a count, so that recordings started in the same second never share one.
    static std::atomic<int> count{0};
    const QDir dir(folder_);
    for (int attempt = 0;; ++attempt) {
        if (attempt == 100) {
            *error = problem_of(What::no_free_name, folder_);
            return false;
        }
        const QString path = dir.filePath(QStringLiteral("recording-%1-%2-%3")
                                              .arg(name_stamp_)
                                              .arg(QCoreApplication::applicationPid())
                                              .arg(count.fetch_add(1)) +
                                          journal_suffix);
        // The lock comes first and goes last, so a journal never exists unowned while it runs.
        std::unique_ptr<QLockFile> lock = lock_for(path);
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError)
                continue;
            *error = problem_of(What::lock_not_created, folder_);
            // The toolkit names no cause when the lock's few bytes find no room.
            add_start_cause(*error, disk_is_full(0, folder_) ? Cause::disk_full
                                    : lock->error() == QLockFile::PermissionError
                                        ? Cause::folder_not_writable
                                        : Cause::none);
            return false;
        }
        int reason = 0;
        const int fd = journal_files::create_new(path, &reason);
        if (fd < 0) {
            if (reason == EEXIST)
                continue;
            *error = problem_of(What::not_created, path, qt_error_string(reason));
            add_start_cause(*error, disk_is_full(reason, folder_) ? Cause::disk_full
                                    : reason == EACCES || reason == EPERM || reason == EROFS
                                        ? Cause::folder_not_writable
                                        : Cause::none);
            return false;
        }
        file_.close();
        file_.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
        fd_ = fd;
        lock_ = std::move(lock);
        std::lock_guard<std::mutex> guard(mutex_);
        path_ = path;
        return true;
    }
}

// The header of a journal just made; without it the journal is given up again, as nothing of
// the recording is in it yet.
bool JournalWriter::write_header() {
    format::Header header;
    header.journal_id = journal_id_;
    header.start_time = start_time_;
    header.period_s = period_s_;
    if (write_all(file_, format::encode_header(header))) {
        written_ = format::header_size(format::current_version);
        unsynced_ = true;
        folder_synced_ = false;
        return true;
    }
    file_.close();
    QFile::remove(path());
    lock_.reset();
    fd_ = -1;
    std::lock_guard<std::mutex> guard(mutex_);
    path_.clear();
    return false;
}

bool JournalWriter::open(const QString& folder, double start_time, double period_s,
                         JournalProblem* error) {
    if (!path().isEmpty() || writer_.joinable()) {
        if (error)
            *error = problem_of(What::already_open, {});
        return false;
    }
    folder_ = folder;
    start_time_ = start_time;
    period_s_ = period_s;
    // Only a start time the calendar holds is converted: any other would be undefined.
    name_stamp_ = format::header_values_trusted(start_time, 0.01)
                      ? QDateTime::fromMSecsSinceEpoch(qint64(start_time * 1000), Qt::UTC)
                            .toString(QStringLiteral("yyyyMMdd-HHmmss"))
                      : QStringLiteral("00000000-000000");
    JournalProblem reason;
    const bool made = create_journal(&reason);
    if (made && !write_header()) {
        reason = problem_of(What::header_not_written, folder_);
        if (disk_is_full(0, folder_))
            add_start_cause(reason, JournalProblem::StartCause::disk_full);
    }
    const bool ready = made && written_ > 0;
    if (!ready) {
        has_problem_ = true;
        if (error)
            *error = reason;
        if (on_problem_)
            on_problem_(reason);
    }
    writer_ = std::thread(&JournalWriter::write_loop, this);
    return ready;
}

void JournalWriter::append(const AcquisitionRow& row, const QString& liquid) {
    QByteArray names;
    int index = liquids_.indexOf(liquid);
    if (index < 0) {
        index = liquids_.size();
        liquids_.append(liquid);
        names = format::encode_name(format::current_version, quint16(index), liquid, next_place_,
                                    journal_id_);
        next_place_ += quint32(names.size() / format::record_size(format::current_version));
    }
    AcquisitionRow indexed = row;
    indexed.liquid = quint16(index);
    const QByteArray record =
        format::encode_row(format::current_version, indexed, next_place_++, journal_id_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!names.isEmpty())
        pending_.append(names);
    pending_.append(record);
}

void JournalWriter::append_facts(const RowFacts& facts) {
    const QByteArray record = journal_facts::encode(facts, next_place_++, journal_id_);
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.append(record);
}

void JournalWriter::append_event(const journal_format::JournalEvent& event) {
    const QByteArray record = journal_facts::encode_event(event, next_place_++, journal_id_);
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.append(record);
}

void JournalWriter::request_finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
}

void JournalWriter::finish() {
    std::lock_guard<std::mutex> joining(finish_mutex_);
    request_finish();
    if (writer_.joinable())
        writer_.join();
}

bool JournalWriter::read_rows(const RowSink& sink, SaveProgress* progress, SaveResult* why) {
    finish();
    std::lock_guard<std::mutex> reading(finish_mutex_);
    const int record = format::record_size(format::current_version);
    const unsigned version = format::versions_bit(format::current_version);
    // Shared, not copied: after a long outage they hold every row since.
    const QByteArray unwritten = unwritten_;
    QByteArray pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending = pending_;
    }
    quint32 place = 0;
    qint64 rows = 0;
    bool stopped = false;
    // The records are this process's own, written in order; one the disk no longer holds as
    // written costs that row alone, as it would in a recovery.
    const auto hand_over = [&](const char* bytes) {
        const format::Record r = format::decode_record(bytes, record, version);
        const bool sound =
            r.kind != format::Record::Kind::none && r.journal_id == journal_id_ && r.place == place;
        ++place;
        if (!sound || r.kind != format::Record::Kind::row)
            return true;
        return (!sink || sink(r.row, liquids_)) && count_saved_row(progress, rows);
    };
    const qint64 head = format::header_size(format::current_version);
    if (fd_ >= 0 && written_ > head) {
        if (!file_.seek(head)) {
            if (why)
                *why = SaveResult{SaveResult::Outcome::journal_read_failed, path(),
                                  file_.errorString()};
            return false;
        }
        for (qint64 at = head; at < written_ && !stopped;) {
            const qint64 want = std::min<qint64>(written_ - at, qint64(record) * 32768);
            const QByteArray piece = file_.read(want);
            if (piece.size() != want) {
                if (why)
                    *why = SaveResult{SaveResult::Outcome::journal_read_failed, path(),
                                      file_.errorString()};
                return false;
            }
            for (int i = 0; i + record <= piece.size() && !stopped; i += record)
                stopped = !hand_over(piece.constData() + i);
            at += want;
        }
    }
    for (const QByteArray* kept : std::initializer_list<const QByteArray*>{&unwritten, &pending})
        for (int i = 0; i + record <= kept->size() && !stopped; i += record)
            stopped = !hand_over(kept->constData() + i);
    if (progress)
        progress->done.store(rows);
    return !stopped;
}

bool JournalWriter::remove(JournalProblem* error) {
    finish();
    {
        // Nothing is read from a journal that is gone.
        std::lock_guard<std::mutex> reading(finish_mutex_);
        file_.close();
        fd_ = -1;
        unwritten_.clear();
    }
    bool removed = true;
    const QString journal = path();
    if (!journal.isEmpty() && QFile::exists(journal) && !QFile::remove(journal)) {
        removed = false;
        if (error)
            *error = problem_of(What::not_deleted, journal);
    }
    lock_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    path_.clear();
    return removed;
}

bool JournalWriter::still_in_place() const {
    return journal_files::still_at(fd_, path_);
}

// Called on the journal's thread: the old file still reads through its descriptor, so every row
// written so far goes into a new journal, which the recording then goes on with.
bool JournalWriter::move_to_new_journal(JournalProblem* error) {
    const QString old_path = path_;
    int reason = 0;
    const int old_fd = journal_files::duplicate(fd_, &reason);
    if (old_fd < 0) {
        error->reason = qt_error_string(reason);
        return false;
    }
    std::unique_ptr<QLockFile> old_lock = std::move(lock_);
    QFile old_file;
    old_file.open(old_fd, QIODevice::ReadWrite | QIODevice::Unbuffered,
                  QFileDevice::AutoCloseHandle);
    const auto copy = [&]() -> bool {
        JournalProblem made;
        if (!create_journal(&made)) {
            error->cause = std::make_shared<const JournalProblem>(made);
            // Why the new journal could not be made is why the recording is unprotected.
            error->start_cause = made.start_cause;
            error->folder = made.folder;
            return false;
        }
        if (!old_file.seek(0)) {
            error->reason = old_file.errorString();
            return false;
        }
        qint64 copied = 0;
        while (copied < written_) {
            const QByteArray piece = old_file.read(std::min<qint64>(written_ - copied, 1 << 20));
            if (piece.isEmpty() || !write_all(file_, piece)) {
                error->reason = piece.isEmpty() ? old_file.errorString() : file_.errorString();
                return false;
            }
            copied += piece.size();
        }
        return true;
    };
    if (!copy()) {
        // Goes on with the old file, which still takes the rows, and tries again later.
        if (path_ != old_path) {
            file_.close();
            QFile::remove(path_);
        }
        lock_ = std::move(old_lock);
        file_.close();
        file_.open(journal_files::duplicate(old_fd, &reason),
                   QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
        fd_ = file_.handle();
        std::lock_guard<std::mutex> guard(mutex_);
        path_ = old_path;
        return false;
    }
    unsynced_ = true;
    folder_synced_ = false;
    // The old lock stood for a journal that is gone; it goes with it. Where its folder went too,
    // an empty stand-in lets the lock remove itself without a warning.
    const QString old_lock_path = old_path + lock_suffix;
    if (!QFileInfo::exists(old_lock_path))
        QFile(old_lock_path).open(QIODevice::WriteOnly);
    old_lock.reset();
    return true;
}

bool JournalWriter::catch_up(bool sync_now, JournalProblem* problem, bool* disk_full) {
    if (!unwritten_.isEmpty()) {
        // From the end of the last whole write: what a failed one left after it is overwritten.
        const bool written = file_.seek(written_) && write_all(file_, unwritten_);
        if (!written) {
            const int error = errno;
            *problem = problem_of(What::write_failed, path_, file_.errorString());
            *disk_full = disk_is_full(error, folder_);
            return false;
        }
        written_ += unwritten_.size();
        unwritten_.clear();
        unsynced_ = true;
    }
    if (sync_now && unsynced_) {
        if (!journal_files::sync_to_disk(file_)) {
            const int error = errno;
            *problem = problem_of(What::sync_failed, path_);
            *disk_full = disk_is_full(error, folder_);
            return false;
        }
        if (!folder_synced_) {
            journal_files::sync_folder(QFileInfo(path_).absolutePath());
            folder_synced_ = true;
        }
        unsynced_ = false;
    }
    return true;
}

// Says in the header, which is rewritten where it stands and so needs no new space, why the
// journal ends before its recording does; or, with neither, that it no longer does.
void JournalWriter::mark_stop(bool disk_full) {
    if (fd_ < 0 || written_ == 0)
        return;
    format::Header header;
    header.journal_id = journal_id_;
    header.start_time = start_time_;
    header.period_s = period_s_;
    header.stop = !has_problem_ ? format::StopReason::none
                  : disk_full   ? format::StopReason::disk_full
                                : format::StopReason::write_failed;
    if (file_.seek(0) && write_all(file_, format::encode_header(header)))
        journal_files::sync_to_disk(file_);
}

void JournalWriter::set_problem(const JournalProblem& problem, bool disk_full) {
    if (has_problem_)
        return;
    has_problem_ = true;
    mark_stop(disk_full);
    if (on_problem_)
        on_problem_(problem);
}

void JournalWriter::write_loop() {
    // Told apart from the recorder's thread in the benchmarks' figures.
    name_this_thread("journal");
    using clock = std::chrono::steady_clock;
    auto last_sync = clock::now();
    auto next_try = clock::now() + std::chrono::milliseconds(retry_interval_ms);
    for (;;) {
        bool finishing;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(write_interval_ms),
                           [this] { return finishing_; });
            finishing = finishing_;
            unwritten_.append(pending_);
            pending_.clear();
        }
        const auto now = clock::now();
        // A journal in trouble is tried again only every few seconds, and once more at the end.
        if (has_problem_ && !finishing && now < next_try)
            continue;
        next_try = now + std::chrono::milliseconds(retry_interval_ms);

        JournalProblem reason;
        bool disk_full = false;
        if (fd_ < 0) {
            if (!create_journal(&reason) || !write_header()) {
                if (reason.what == JournalProblem::What::none)
                    reason = problem_of(What::header_not_written, folder_);
                set_problem(reason, disk_is_full(0, folder_));
                if (finishing)
                    return;
                continue;
            }
        } else if (!still_in_place()) {
            const QString gone = path_;
            JournalProblem why = problem_of(What::removed_not_replaced, gone);
            if (move_to_new_journal(&why)) {
                if (on_notice_)
                    on_notice_(JournalNotice{JournalNotice::What::replaced, gone, path_});
            } else {
                set_problem(why, disk_is_full(0, folder_));
                if (finishing)
                    return;
                continue;
            }
        }
        const bool sync_now = finishing || has_problem_ ||
                              now - last_sync >= std::chrono::milliseconds(sync_interval_ms);
        if (catch_up(sync_now, &reason, &disk_full)) {
            if (sync_now)
                last_sync = now;
            if (has_problem_) {
                has_problem_ = false;
                mark_stop(false);
                if (on_problem_)
                    on_problem_(JournalProblem());
                if (on_notice_)
                    on_notice_(JournalNotice{JournalNotice::What::writable_again, path_, {}});
            }
        } else {
            set_problem(reason, disk_full);
        }
        if (finishing)
            return;
    }
}
