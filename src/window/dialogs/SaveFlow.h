#pragma once

#include "acquisition/SaveJob.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <limits>
#include <memory>

class QProgressDialog;
class RecordingDialogs;

// What one save is of: a writer that owns its rows or its journal, the recording's start for
// the proposed name (a clock reading, or none), and its rows for the discard question.
struct SaveRequest {
    SaveJob::Writer writer;
    double started = std::numeric_limits<double>::quiet_NaN();
    std::size_t rows = 0;
    // A recording that has just stopped is thrown away only by a confirmed discard: a
    // cancelled dialog or a cancelled save asks first and offers the dialog again.
    bool confirm_discard = false;
};

// The conversation of one save, beside the window: the save dialog, the writing as a job on a
// thread of its own with a progress dialog that does not hold the window, the box that says
// why a save failed (and the dialog again), the discard question. Nothing in it waits: each
// step follows the signal of the one before, so the window keeps answering meanwhile, and a
// box raised elsewhere during a save can be answered.
class SaveFlow : public QObject {
    Q_OBJECT
public:
    // A save shows its progress only once it has taken this long, so short saves flash nothing.
    static constexpr int progress_delay_ms = 400;

    SaveFlow(const RecordingDialogs& dialogs, SaveRequest request, QObject* parent = nullptr);
    ~SaveFlow() override;

    // Opens the save dialog and returns at once; the writing follows the answer, and ended()
    // follows the writing.
    void start();
    bool running() const { return running_; }
    // The file last written to, once the operator has named one.
    QString path() const { return path_; }
    // How the last write went, once it has ended: where the events went among the rest.
    const SaveResult& result() const { return result_; }

signals:
    // Saved, or given up (cancelled without a confirmed discard where one is asked for, or
    // discarded).
    void ended(bool saved);
    // The write to `path` failed; the operator is told why and may choose another file.
    void write_failed(const QString& path, const SaveResult& result);

private:
    void ask();
    void write_to(const QString& path);
    void written(const SaveResult& result);
    // A cancelled dialog or writing: the end, unless a discard must be confirmed first.
    void cancelled();
    void end(bool saved);

    const RecordingDialogs& dialogs_;
    const SaveRequest request_;
    std::unique_ptr<SaveJob> job_;
    QPointer<QProgressDialog> progress_;
    bool running_ = false;
    QString path_;
    SaveResult result_;
};
