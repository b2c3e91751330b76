#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/RowEvents.h"
#include "acquisition/journal/journal_format.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QLockFile;
struct SaveProgress;
struct SaveResult;

// What went wrong with a journal: the step, the file or folder, and the system's own reason
// where it gave one. The window words it.
struct JournalProblem {
    enum class What {
        none,                 // nothing, or no longer: the journal holds every row again
        folder_not_created,   // path: the folder
        no_free_name,         // path: the folder
        lock_not_created,     // path: the folder
        not_created,          // path: the journal; reason
        header_not_written,   // path: the folder
        write_failed,         // path: the journal; reason
        sync_failed,          // path: the journal
        removed_not_replaced, // path: the journal found gone; cause, or reason, why no new one
        not_deleted,          // path: the journal
        already_open,         // open() called a second time
    };
    // Why no journal could be made at all, where the writer can name it, and its folder.
    enum class StartCause {
        none,                // made, or no cause the journal can name
        disk_full,           // the disk that holds the folder has no room
        folder_not_writable, // the folder cannot be made, or nothing may be made in it
    };
    What what = What::none;
    QString path;
    QString reason;
    // The journal's own step that failed on the way, where it was one (a new journal not made).
    std::shared_ptr<const JournalProblem> cause;
    StartCause start_cause = StartCause::none;
    QString folder; // with a start cause
};

// A change to the running recording's journal that needs nothing from the operator.
struct JournalNotice {
    enum class What {
        replaced,       // path was found gone; new_path holds every row so far
        writable_again, // path can be written again and holds every row so far
    };
    What what = What::writable_again;
    QString path;
    QString new_path;
};

// A safety copy of one running recording on disk, so that a killed process loses at most its
// last second of rows. Rows are handed over into memory and written by a thread of the
// journal's own: the recorder never waits for the disk. A lock file beside the journal marks it
// as owned by this process for as long as the writer exists.
//
// A journal that cannot be made or written (a full disk) keeps the rows handed to it and tries
// again every few seconds; once it can, it writes them all, so it holds every row again.
class JournalWriter {
public:
    // Called with what went wrong when the journal cannot be made (on the thread that called
    // open()) or written (on the journal's own thread), and with What::none once it holds every
    // row again (on the journal's thread). Once per change.
    using ProblemHandler = std::function<void(const JournalProblem& problem)>;
    // Called on the journal's own thread with a change that needs nothing from the operator: a
    // journal found gone and replaced by a new one holding every row so far, or a journal that
    // works again.
    using NoticeHandler = std::function<void(const JournalNotice& notice)>;

    explicit JournalWriter(ProblemHandler on_problem = {}, NoticeHandler on_notice = {});
    // finish(), then gives up the lock; the file stays for a later recovery.
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Creates `folder` if needed and a journal of its own in it, with its lock. Once only. If
    // the journal cannot be made now, says why, and its thread tries again later.
    bool open(const QString& folder, double start_time, double period_s, JournalProblem* error);
    // Called on the recorder thread for each row, also before open(); never waits for the disk.
    void append(const AcquisitionRow& row, const QString& liquid);
    // The facts of the rows appended from now on, on the recorder thread as append().
    void append_facts(const RowFacts& facts);
    // Something that happened that the rows do not tell, on the recorder thread as append().
    void append_event(const journal_format::JournalEvent& event);
    // Asks the journal's thread to write what it holds, sync it and end; does not wait.
    void request_finish();
    // The same, and waits for it. The lock is kept, and so is the file's descriptor, from which
    // read_rows() reads. From any thread.
    void finish();
    // finish(), then hands every row of the recording in order to `sink` (which returns false to
    // stop) with the names of their liquid indices: those on disk, read back through the
    // journal's own descriptor (so also when its file was deleted), then those it could not yet
    // write. False if the sink stopped, `progress` cancelled it, or the file could not be read
    // (`why` then says so). Once the recorder that fed it has been joined; from any thread.
    using RowSink = std::function<bool(const AcquisitionRow& row, const QStringList& liquids)>;
    bool read_rows(const RowSink& sink, SaveProgress* progress = nullptr,
                   SaveResult* why = nullptr);
    // finish(), then deletes the journal and its lock: the rows are saved or discarded.
    bool remove(JournalProblem* error = nullptr);

    // May change during the recording, when a journal found gone is replaced; empty while no
    // journal could be made.
    QString path() const;

    // Rows reach the operating system at least this often and the disk itself this often.
    static constexpr int write_interval_ms = 500;
    static constexpr int sync_interval_ms = 5000;
    // A journal that could not be made or written is tried again this often.
    static constexpr int retry_interval_ms = 3000;

private:
    bool create_journal(JournalProblem* error);
    // Names why no journal could be made in the folder.
    void add_start_cause(JournalProblem& problem, JournalProblem::StartCause cause) const;
    bool write_header();
    void write_loop();
    // Writes what is kept and syncs when due; false with the reason and whether the disk is
    // full if the journal is not whole on disk.
    bool catch_up(bool sync_now, JournalProblem* problem, bool* disk_full);
    void set_problem(const JournalProblem& problem, bool disk_full);
    void mark_stop(bool disk_full);
    bool still_in_place() const;
    bool move_to_new_journal(JournalProblem* error);

    ProblemHandler on_problem_;
    NoticeHandler on_notice_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Held by finish(), so that the writer is joined once whichever thread asks first, and by
    // read_rows(), whose reads share the file's position.
    std::mutex finish_mutex_;
    QByteArray pending_;     // under mutex_
    bool finishing_ = false; // under mutex_
    QString path_;           // under mutex_; changed only by open() and the journal's thread

    // The recorder thread's: names already in the journal, by index, and the next record's
    // place after the header.
    QStringList liquids_;
    quint32 next_place_ = 0;

    QString folder_;
    QString name_stamp_;
    double start_time_ = 0;
    double period_s_ = 0;
    quint32 journal_id_ = 0;
    // The journal's thread's once it runs:
    QByteArray unwritten_; // taken from pending_, not yet on disk as a whole
    qint64 written_ = 0;   // bytes of whole records in the file, header included
    bool has_problem_ = false;
    bool unsynced_ = false;
    bool folder_synced_ = false;
    int fd_ = -1;
    QFile file_;
    std::unique_ptr<QLockFile> lock_;
    std::thread writer_;
};
