#include "window/dialogs/SaveFlow.h"

#include "common/diag.h"
#include "window/dialogs/RecordingDialogs.h"
#include "window/fit_to_screen.h"
#include "window/texts/operator_texts.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>

namespace {

constexpr int progress_steps = 1000;

} // namespace

SaveFlow::SaveFlow(const RecordingDialogs& dialogs, SaveRequest request, QObject* parent)
    : QObject(parent)
    , dialogs_(dialogs)
    , request_(std::move(request)) {}

SaveFlow::~SaveFlow() {
    delete progress_;
}

void SaveFlow::start() {
    if (running_)
        return;
    running_ = true;
    ask();
}

void SaveFlow::ask() {
    dialogs_.ask_csv_file_name(request_.started, this, [this](const QString& path) {
        if (path.isEmpty())
            cancelled();
        else
            write_to(path);
    });
}

void SaveFlow::write_to(const QString& path) {
    path_ = path;
    job_ = std::make_unique<SaveJob>(request_.writer, path);
    // Shown only if the save takes long, and not modal: the window and any box raised meanwhile
    // keep the operator's input. Asked from within a modal dialog (the list of unfinished
    // recordings), it stands over that dialog, where the operator can reach it, and holds that
    // dialog alone until the save ends.
    QWidget* const over = QApplication::activeModalWidget();
    progress_ = new QProgressDialog(saving_text(), QStringLiteral("Cancel"), 0, progress_steps,
                                    over ? over : dialogs_.parent_widget());
    progress_->setWindowTitle(QStringLiteral("Saving"));
    progress_->setWindowModality(over ? Qt::WindowModal : Qt::NonModal);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(progress_delay_ms);
    fit_to_screen(progress_);
    progress_->setValue(0);
    SaveJob* const job = job_.get();
    // Its Cancel button, Escape, or the dialog closed by any other way.
    connect(progress_, &QProgressDialog::canceled, job, &SaveJob::cancel);
    connect(progress_, &QDialog::rejected, job, &SaveJob::cancel);
    connect(job, &SaveJob::progressed, progress_,
            [progress = progress_](qint64 done, qint64 total) {
                if (total > 0)
                    progress->setValue(
                        int(std::min<qint64>(done * progress_steps / total, progress_steps)));
                else
                    progress->setValue(0);
            });
    connect(job, &SaveJob::finished, this, &SaveFlow::written);
    job->start();
}

void SaveFlow::written(const SaveResult& result) {
    const bool was_cancelled = job_->cancelled();
    const QString path = job_->path();
    result_ = result;
    if (progress_) {
        progress_->hide();
        progress_->deleteLater();
    }
    // The job is done with its thread; it goes once its own signal has returned.
    job_.release()->deleteLater();
    if (result.saved()) {
        diag_line(QStringLiteral("Data saved to .csv"));
        // The CSV stands whatever became of its events; the operator learns what is missing.
        if (result.events_failed() && !dialogs_.questions_ended())
            dialogs_.tell_events_not_saved(path, result, this, [this] { end(true); });
        else
            end(true);
        return;
    }
    if (was_cancelled) {
        cancelled();
        return;
    }
    // A recording is never lost to one unwritable place: the operator is told why and may
    // choose another file until the save succeeds or is cancelled.
    emit write_failed(path, result);
    if (dialogs_.questions_ended()) {
        end(false);
        return;
    }
    dialogs_.tell_save_failed(path, result, this, [this] { ask(); });
}

void SaveFlow::cancelled() {
    // Asked nothing once the program is ending: what was not saved stays in its journal.
    if (request_.confirm_discard && !dialogs_.questions_ended()) {
        dialogs_.confirm_discard(request_.rows, this, [this](bool discard) {
            if (discard)
                end(false);
            else
                ask();
        });
        return;
    }
    end(false);
}

void SaveFlow::end(bool saved) {
    running_ = false;
    emit ended(saved);
}
