#pragma once

#include "acquisition/csv_writer.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <thread>

// Writes one CSV file on a thread of its own, beside the window: what it writes is handed to
// it (a writer that owns its rows, or streams them from a journal), never lent by reference,
// so the recording that made the rows may be followed by another while the file is written.
// Progress and the end are told by signals on the thread that made the job.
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
