#pragma once

#include "acquisition/journal/JournalFile.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLockFile;

// A journal left by a recording whose process has gone, or one that could not be claimed and is
// only reported; and what may be done with it. A claimed journal cannot be taken by another
// window or process while the handle lives.
class UnfinishedJournal {
public:
    enum class Standing {
        claimed,        // ours: may be saved, kept or discarded
        in_use,         // a running instance on this computer records into it
        other_computer, // its lock names another computer, which may still be using it
        disk_full,      // no lock can be made because the disk is full
        lock_refused,   // no lock can be made for another reason
    };

    // Gives up the claim and keeps the file, for an offer at a later start.
    ~UnfinishedJournal();
    UnfinishedJournal(const UnfinishedJournal&) = delete;
    UnfinishedJournal& operator=(const UnfinishedJournal&) = delete;

    const QString& path() const { return file_.path; }
    const JournalFile& file() const { return file_; }
    Standing standing() const { return standing_; }
    // For a journal held by another computer: that computer's name, empty if its lock names
    // none.
    const QString& holder() const { return holder_; }
    // For a journal in use or whose lock is refused: the lock, where it could not be read (the
    // journal may then be in use, rather than known to be); empty otherwise.
    const QString& unreadable_lock() const { return unreadable_lock_; }
    // Why it cannot be read at all; none if it can.
    const JournalUnreadable& error() const { return file_.error; }
    // Why its header is not trusted, so that its start and period come from its rows; none if
    // it is trusted. A header copied in from another journal is known only once read through.
    HeaderProblem header_problem() const;
    bool header_trusted() const {
        return file_.header_trusted() && !(reading_ && reading_->header_foreign);
    }

    // What reading it through found, once it has been; null before.
    const JournalScan* reading() const { return reading_ ? &*reading_ : nullptr; }
    void set_reading(JournalScan scan) { reading_ = std::move(scan); }

    // From the header, or from the rows once read through if the header is not trusted; NaN
    // while unknown.
    double start_time() const;
    double period_s() const;
    // The rows read through, or those the file's size allows before.
    std::size_t rows() const;
    // Why the journal ended before its recording did, as its writer could still say.
    journal_format::StopReason stop_reason() const;

    // Whether it may be read and saved from here; once read through, only if rows were found.
    bool readable() const;
    bool can_save() const;
    bool can_discard() const { return standing_ == Standing::claimed; }
    // Read whole and found sound, header included: deleted once its rows are saved or
    // discarded. Any other is set aside, for someone to look at.
    bool sound() const;
    // What stopped a journal from being deleted or set aside.
    struct SettleProblem {
        enum class What {
            none,
            not_deleted, // path: the journal
            not_moved,   // path: the journal; folder: the set-aside folder
        };
        What what = What::none;
        QString path;
        QString folder;
    };
    // The rows are saved or discarded: deletes a sound journal, sets any other aside.
    bool settle(SettleProblem* problem = nullptr);

    JournalScan scan(const JournalFile::RowSink& sink = {},
                     SaveProgress* progress = nullptr) const {
        return file_.scan(sink, progress);
    }
    // Every row, for tools and tests; the window streams instead.
    AcquisitionData load(JournalScan* scan = nullptr) const;

    // Deletes the journal and its lock.
    bool remove(SettleProblem* problem = nullptr);
    // Moves the journal into the set-aside folder, where it no longer asks, and drops its lock.
    bool set_aside(SettleProblem* problem = nullptr);

private:
    friend bool
    claim_unfinished_journals(const QString& folder,
                              const std::function<bool(std::unique_ptr<UnfinishedJournal>)>& each);
    UnfinishedJournal(const QString& folder, const QString& path);

    QString folder_;
    JournalFile file_;
    std::optional<JournalScan> reading_;
    std::unique_ptr<QLockFile> lock_;
    Standing standing_ = Standing::claimed;
    QString holder_;
    QString unreadable_lock_;
};

// Hands the journals in `folder` to `each`, oldest first, until it returns false: those whose
// owner is gone claimed, the others (in use elsewhere, on another computer, no lock possible)
// only reported. Journals of this process's own running recordings are left out, and journals
// that hold no row are deleted. Reads headers, never rows; opens regular files only and nothing
// that could block. False if `each` stopped it.
bool claim_unfinished_journals(const QString& folder,
                               const std::function<bool(std::unique_ptr<UnfinishedJournal>)>& each);
// All of them at once.
std::vector<std::unique_ptr<UnfinishedJournal>> claim_unfinished_journals(const QString& folder);
