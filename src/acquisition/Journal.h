#pragma once

#include "acquisition/AcquisitionRow.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QLockFile;

// The folder of this program's journals: <AppLocalDataLocation>/journals (on Linux it follows
// XDG_DATA_HOME).
QString default_journal_folder();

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

    explicit JournalWriter(FailureHandler on_failure = {});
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

    QString path() const { return path_; }
    bool failed() const { return failed_.load(); }

    // Rows reach the operating system at least this often and the disk itself this often.
    static constexpr int write_interval_ms = 500;
    static constexpr int sync_interval_ms = 5000;

private:
    void write_loop();
    void fail(const QString& reason);
    bool write_bytes(const QByteArray& bytes);

    FailureHandler on_failure_;
    std::atomic<bool> failed_{false};

    std::mutex mutex_;
    std::condition_variable wake_;
    QByteArray pending_;     // under mutex_
    bool finishing_ = false; // under mutex_

    QStringList liquids_; // the recorder thread's: names already in the journal, by index

    QString path_;
    QFile file_;
    std::unique_ptr<QLockFile> lock_;
    std::thread writer_;
};

// A journal left by a recording whose process has gone, claimed by this process: no other
// window or process can take it while the handle lives.
class UnfinishedJournal {
public:
    // Gives up the claim and keeps the file, for an offer at a later start.
    ~UnfinishedJournal();
    UnfinishedJournal(const UnfinishedJournal&) = delete;
    UnfinishedJournal& operator=(const UnfinishedJournal&) = delete;

    const QString& path() const { return path_; }
    // Empty if the journal could be read; otherwise why not, in an operator's words.
    const QString& error() const { return error_; }
    double start_time() const { return start_time_; }
    double period_s() const { return period_s_; }
    // The rows as the recorder held them, up to the first record that is cut or damaged.
    const AcquisitionData& data() const { return data_; }
    // Bytes after the last whole record: a write cut short, or damage. Left out of data().
    qint64 dropped_bytes() const { return dropped_bytes_; }

    // Deletes the journal and its lock.
    bool remove(QString* error = nullptr);

private:
    friend std::vector<std::unique_ptr<UnfinishedJournal>>
    claim_unfinished_journals(const QString& folder);
    UnfinishedJournal(const QString& path, std::unique_ptr<QLockFile> lock);
    void load();

    QString path_;
    std::unique_ptr<QLockFile> lock_;
    QString error_;
    double start_time_ = 0;
    double period_s_ = 0;
    AcquisitionData data_;
    qint64 dropped_bytes_ = 0;
};

// The journals in `folder` whose owner is gone, oldest first, each loaded and claimed. Journals
// of live recordings, in this process or another, are left alone; nothing is deleted.
std::vector<std::unique_ptr<UnfinishedJournal>> claim_unfinished_journals(const QString& folder);
