#include "acquisition/journal/UnfinishedJournal.h"

#include "acquisition/journal/Journal.h"
#include "acquisition/journal/journal_files.h"
#include "acquisition/journal/journal_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStorageInfo>
#include <limits>

UnfinishedJournal::UnfinishedJournal(const QString& folder, const QString& path)
    : folder_(folder) {
    file_.path = path;
}

UnfinishedJournal::~UnfinishedJournal() = default;

HeaderProblem UnfinishedJournal::header_problem() const {
    if (file_.header_problem != HeaderProblem::none || !reading_ || !reading_->header_foreign)
        return file_.header_problem;
    return HeaderProblem::foreign;
}

double UnfinishedJournal::start_time() const {
    if (header_trusted())
        return file_.header->start_time;
    if (reading_ && reading_->rows > 0)
        return reading_->start_from_rows();
    return std::numeric_limits<double>::quiet_NaN();
}

double UnfinishedJournal::period_s() const {
    if (header_trusted())
        return file_.header->period_s;
    if (reading_)
        return reading_->period_from_rows();
    return std::numeric_limits<double>::quiet_NaN();
}

std::size_t UnfinishedJournal::rows() const {
    return reading_ ? reading_->rows : file_.estimated_rows();
}

journal_format::StopReason UnfinishedJournal::stop_reason() const {
    // Another journal's header tells how that one ended.
    return file_.header && !(reading_ && reading_->header_foreign)
               ? file_.header->stop
               : journal_format::StopReason::none;
}

bool UnfinishedJournal::readable() const {
    return file_.error.none() &&
           (standing_ == Standing::claimed || standing_ == Standing::other_computer);
}

bool UnfinishedJournal::can_save() const {
    return readable() && (!reading_ || (reading_->error.none() && reading_->rows > 0));
}

bool UnfinishedJournal::sound() const {
    return reading_ && reading_->complete && reading_->error.none() && !reading_->damaged() &&
           header_trusted();
}

bool UnfinishedJournal::settle(SettleProblem* problem) {
    return sound() ? remove(problem) : set_aside(problem);
}

bool UnfinishedJournal::remove(SettleProblem* problem) {
    const QString& path = file_.path;
    if (!QFileInfo(path).isSymLink() && !QFile::exists(path)) {
        lock_.reset();
        return true;
    }
    if (QFile::remove(path)) {
        lock_.reset();
        return true;
    }
    if (problem)
        *problem = SettleProblem{SettleProblem::What::not_deleted, path, {}};
    return false;
}

bool UnfinishedJournal::set_aside(SettleProblem* problem) {
    const QString folder = set_aside_folder(folder_);
    const QString target = QDir(folder).filePath(QFileInfo(file_.path).fileName());
    if (!QDir().mkpath(folder) || !QDir().rename(file_.path, target)) {
        if (problem)
            *problem = SettleProblem{SettleProblem::What::not_moved, file_.path, folder};
        return false;
    }
    file_.path = target;
    lock_.reset();
    return true;
}

AcquisitionData UnfinishedJournal::load(JournalScan* scan_result) const {
    AcquisitionData data;
    JournalScan found = scan([&data](const AcquisitionRow& row, const QStringList&) {
        data.rows.push_back(row);
        return true;
    });
    data.liquids = found.liquids;
    if (scan_result)
        *scan_result = std::move(found);
    return data;
}

bool claim_unfinished_journals(
    const QString& folder, const std::function<bool(std::unique_ptr<UnfinishedJournal>)>& each) {
    using Standing = UnfinishedJournal::Standing;
    const QDir dir(folder);
    // System entries too: a pipe or a broken link named like a journal is reported, not hidden.
    const QStringList names = dir.entryList(QStringList{QLatin1Char('*') + journal_suffix},
                                            QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    const qint64 own_pid = QCoreApplication::applicationPid();
    // No lock can be made here: on a full disk that is said, for it passes.
    const auto cannot_lock = [&folder](UnfinishedJournal& journal) {
        const QStorageInfo storage(folder);
        journal.standing_ = storage.isValid() && storage.bytesAvailable() < 4096
                                ? Standing::disk_full
                                : Standing::lock_refused;
    };
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        std::unique_ptr<UnfinishedJournal> journal(new UnfinishedJournal(folder, path));
        const QString lock_path = path + lock_suffix;
        std::unique_ptr<QLockFile> lock = lock_for(path);
        bool locked = false;
        // The toolkit would open a lock that is a pipe and wait on it.
        const bool plain_lock = journal_files::is_plain_or_missing(lock_path);
        if (plain_lock)
            locked = lock->tryLock(0);
        if (!locked && (!plain_lock || lock->error() == QLockFile::LockFailedError)) {
            const LockOwner owner = read_lock(lock_path);
            if (owner.on_this_computer()) {
                // A recording of this very process is not unfinished: its writer holds a lock
                // it wrote whole before the journal existed.
                if (owner.pid == own_pid)
                    continue;
                if (writer_gone(owner.pid)) {
                    // Its writer has gone, yet its lock was not replaced: on a full disk not
                    // even the toolkit's mark that it removes a stale lock can be written.
                    cannot_lock(*journal);
                } else {
                    journal->standing_ = Standing::in_use;
                }
            } else if (owner.readable) {
                journal->standing_ = Standing::other_computer;
                journal->holder_ = owner.host;
            } else {
                // An unreadable lock is no live writer's: a writer's lock is whole before its
                // journal is made. One named after this process is an earlier process's that
                // had the same number.
                const qint64 writer = writer_pid(path);
                if (writer != own_pid && writer > 0 && runs_this_program(writer)) {
                    journal->standing_ = Standing::in_use;
                    journal->unreadable_lock_ = lock_path;
                } else if (remove_unreadable_lock(lock_path) && lock->tryLock(0)) {
                    locked = true;
                } else {
                    journal->standing_ = Standing::lock_refused;
                    journal->unreadable_lock_ = lock_path;
                }
            }
        } else if (!locked) {
            cannot_lock(*journal);
        }
        if (locked)
            journal->lock_ = std::move(lock);
        // Saved and deleted between the listing and the lock.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            continue;
        journal->file_ = JournalFile::at(path);
        // Killed before its first row was written: nothing to offer.
        const JournalFile& file = journal->file_;
        if (locked &&
            (file.size == 0 || (file.header_trusted() &&
                                file.size == journal_format::header_size(file.header->version)))) {
            journal->remove();
            continue;
        }
        if (!each(std::move(journal)))
            return false;
    }
    return true;
}

std::vector<std::unique_ptr<UnfinishedJournal>> claim_unfinished_journals(const QString& folder) {
    std::vector<std::unique_ptr<UnfinishedJournal>> found;
    claim_unfinished_journals(folder, [&found](std::unique_ptr<UnfinishedJournal> journal) {
        found.push_back(std::move(journal));
        return true;
    });
    return found;
}
