#pragma once

#include "acquisition/csv_writer.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <thread>

// Writes one CSV file on a thread of its own. What it writes is handed to it by value: a writer
// that owns its rows, the journal it streams them from, or its own copy of a journal file, and
// whatever it reports back; nothing is lent by reference, so whoever asked may go on meanwhile
// (the next recording starts, the list of unfinished recordings closes). Progress and the end
// are told by signals on the thread that made the job.
class SaveJob : public QObject {
    Q_OBJECT
public:
    // Writes the file at `path` and says how it went; called on the job's thread, reporting to
    // and watching `progress`.
    using Writer = std::function<SaveResult(const QString& path, SaveProgress* progress)>;

    // How often the progress is told while the file is written.
    static constexpr int progress_interval_ms = 50;

    SaveJob(Writer writer, QString path, QObject* parent = nullptr);
    // Cancels the writing and waits for its thread: an existing file is left as it was.
    ~SaveJob() override;
    SaveJob(const SaveJob&) = delete;
    SaveJob& operator=(const SaveJob&) = delete;

    // Once.
    void start();
    // Asks the writing to stop; finished() follows, with cancelled() true unless the file was
    // already complete.
    void cancel();

    const QString& path() const { return path_; }
    bool running() const { return running_; }
    // Whether the job ended because it was cancelled.
    bool cancelled() const { return cancelled_; }

signals:
    // Rows written of the total (0 while the total is not yet known).
    void progressed(qint64 done, qint64 total);
    // The file is complete, or left as it was, and why.
    void finished(const SaveResult& result);

private:
    void tell_progress();
    void ended(const SaveResult& result);

    Writer writer_;
    const QString path_;
    // Shared with the job's thread, which may outlive a cancel by the time its write returns.
    std::shared_ptr<SaveProgress> progress_;
    std::thread thread_;
    QTimer tick_;
    bool running_ = false;
    bool cancelled_ = false;
};
