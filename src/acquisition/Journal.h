#pragma once

#include "acquisition/AcquisitionRow.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QLockFile;
struct SaveProgress;

// The CRC-32 (that of zip and PNG) with which the journal closes each record; also for tools
// and tests that make journal bytes by hand.
quint32 journal_crc32(const char* data, qsizetype size);

// The folder of this program's journals: <AppLocalDataLocation>/journals (on Linux it follows
// XDG_DATA_HOME).
QString default_journal_folder();
// Where journals with damaged or unread parts go instead of being deleted: a folder of its own
// inside the journal folder, which is not searched for unfinished recordings.
QString set_aside_folder(const QString& journal_folder);

// A safety copy of one running recording on disk, so that a killed process loses at most its
// last second of rows. Rows are handed over into memory and written by a thread of the
// journal's own: the recorder never waits for the disk. A lock file beside the journal marks it
// as owned by this process for as long as the writer exists.
class JournalWriter {
public:
    // Called at most once, with the reason in an operator's words, when the journal cannot be
    // opened (on the thread that called open()) or later cannot be written (on the journal's
    // own thread). Nothing is written after it.
    using FailureHandler = std::function<void(const QString& reason)>;
    // Called on the journal's own thread when its file or folder was found gone during the
    // recording and a new journal now holds every row so far. If no new journal can be made,
    // the failure handler is called instead.
    using NoticeHandler = std::function<void(const QString& notice)>;

    explicit JournalWriter(FailureHandler on_failure = {}, NoticeHandler on_notice = {});
    // finish(), then gives up the lock; the file stays for a later recovery.
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Creates `folder` if needed and a journal of its own in it, with its lock. Once only.
    bool open(const QString& folder, double start_time, double period_s, QString* error);
    // Called on the recorder thread for each row, also before open(); never waits for the disk.
    void append(const AcquisitionRow& row, const QString& liquid);
    // Asks the journal's thread to write what it holds, sync it and end; does not wait.
    void request_finish();
    // The same, and waits for it. The lock is kept.
    void finish();
    // finish(), then deletes the journal and its lock: the rows are saved or discarded.
    bool remove(QString* error = nullptr);

    // May change during the recording, when a journal found gone is replaced.
    QString path() const;

    // Rows reach the operating system at least this often and the disk itself this often.
    static constexpr int write_interval_ms = 500;
    static constexpr int sync_interval_ms = 5000;

private:
    bool create_journal(const QString& folder, QString* error);
    void write_loop();
    void fail(const QString& reason);
    bool still_in_place() const;
    bool move_to_new_journal(QString* error);

    FailureHandler on_failure_;
    NoticeHandler on_notice_;
    std::atomic<bool> failed_{false};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    QByteArray pending_;     // under mutex_
    bool finishing_ = false; // under mutex_
    QString path_;           // under mutex_; changed only by open() and the journal's thread

    QStringList liquids_; // the recorder thread's: names already in the journal, by index

    QString folder_;
    QString name_stamp_;
    qint64 written_ = 0; // bytes in the file; the journal's thread's once it runs
    int fd_ = -1;
    QFile file_;
    std::unique_ptr<QLockFile> lock_;
    std::thread writer_;
};

// What reading a journal through found. Rows are counted here, not kept.
struct JournalScan {
    // Why the journal could not be read at all; empty if it could.
    QString error;
    // Read to its end (not cancelled, no read error).
    bool complete = false;
    std::size_t rows = 0;
    QStringList liquids;
    // Bytes between good records that were no record: damage, which costs only those records.
    qint64 damaged_bytes = 0;
    qint64 damaged_records = 0;
    // Time (s) of the last good row before the first damage and of the first after the last;
    // NaN where no row stands on that side.
    double damage_after_s = std::numeric_limits<double>::quiet_NaN();
    double damage_before_s = std::numeric_limits<double>::quiet_NaN();
    // Bytes after the last good record: a write cut short by a kill or a power cut.
    qint64 tail_bytes = 0;

    bool damaged() const { return damaged_bytes > 0; }
};

// A journal file as its header describes it; a value that any thread may read through.
struct JournalFile {
    QString path;
    quint32 version = 0;
    qint64 size = 0;
    // Why its header is not to be trusted; empty if it is.
    QString error;

    // Reads the journal through, handing each good row to `sink` (which returns false to stop)
    // with the names known so far. `progress` counts bytes and may cancel.
    using RowSink = std::function<bool(const AcquisitionRow& row, const QStringList& liquids)>;
    JournalScan scan(const RowSink& sink = {}, SaveProgress* progress = nullptr) const;
};

// A journal left by a recording whose process has gone, or one that could not be claimed and is
// only reported. A claimed journal cannot be taken by another window or process while the handle
// lives.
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
    // For a journal not claimed: why, in an operator's words.
    const QString& note() const { return note_; }
    // Empty if the header could be read and its values trusted; otherwise why not.
    const QString& error() const { return file_.error; }
    double start_time() const { return start_time_; }
    double period_s() const { return period_s_; }
    qint64 size_bytes() const { return file_.size; }
    // The rows the file's size allows, before it is read through.
    std::size_t estimated_rows() const;

    JournalScan scan(const JournalFile::RowSink& sink = {},
                     SaveProgress* progress = nullptr) const {
        return file_.scan(sink, progress);
    }
    // Every row, for tools and tests; the window streams instead.
    AcquisitionData load(JournalScan* scan = nullptr) const;

    // Deletes the journal and its lock.
    bool remove(QString* error = nullptr);
    // Moves the journal into the set-aside folder, where it no longer asks, and drops its lock.
    bool set_aside(QString* error = nullptr);

private:
    friend std::vector<std::unique_ptr<UnfinishedJournal>>
    claim_unfinished_journals(const QString& folder);
    UnfinishedJournal(const QString& folder, const QString& path);
    void read_header();

    QString folder_;
    JournalFile file_;
    std::unique_ptr<QLockFile> lock_;
    Standing standing_ = Standing::claimed;
    QString note_;
    double start_time_ = 0;
    double period_s_ = 0;
};

// The journals in `folder`, oldest first: those whose owner is gone claimed, the others (in use
// elsewhere, on another computer, no lock possible) only reported. Journals of this process's
// own recordings are left out, and journals that hold no row are deleted. Reads headers, never
// rows; opens regular files only and nothing that could block.
std::vector<std::unique_ptr<UnfinishedJournal>> claim_unfinished_journals(const QString& folder);
