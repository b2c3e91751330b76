/*
 * Runs a writer on its own thread while a timer on the job's thread reads the shared progress and
 * signals it. The result is posted back to ended(), which joins the thread before it signals the
 * end.
 */
#include "acquisition/SaveJob.h"

#include "common/platform_calls.h"
#include "common/thread_order.h"

#include <QPointer>

SaveJob::SaveJob(Writer writer, QString path, QObject* parent)
    : QObject(parent)
    , writer_(std::move(writer))
    , path_(std::move(path))
    , progress_(std::make_shared<SaveProgress>()) {
    tick_.setInterval(progress_interval_ms);
    connect(&tick_, &QTimer::timeout, this, &SaveJob::tell_progress);
}

SaveJob::~SaveJob() {
    // Set before the join, which would otherwise wait for the whole write.
    progress_->cancel.store(true);
    if (thread_.joinable())
        thread_.join();
}

void SaveJob::start() {
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (running_ || thread_.joinable())
        return;
    running_ = true;
    tick_.start();
    const QPointer<SaveJob> self(this);
    thread_ = std::thread([this, self, writer = writer_, path = path_, progress = progress_] {
        name_this_thread("save");
        const SaveResult result = writer(path, progress.get());
        // Queued to the job's own thread; a job destroyed meanwhile has joined this thread
        // first, so the call finds it or is dropped with it.
        post_to(this, [this, self, result] {
            if (self)
                ended(result);
        });
    });
}

void SaveJob::cancel() {
    progress_->cancel.store(true);
}

void SaveJob::tell_progress() {
    emit progressed(progress_->done.load(), progress_->total.load());
}

void SaveJob::ended(const SaveResult& result) {
    if (thread_.joinable())
        thread_.join();
    tick_.stop();
    running_ = false;
    // A cancel that came after the file was saved does not count.
    cancelled_ = !result.saved() && progress_->cancel.load();
    // Told once more, so that the final counts arrive before finished().
    tell_progress();
    emit finished(result);
}
