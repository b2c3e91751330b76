#include "window/RecordingDialogs.h"

#include "acquisition/csv_writer.h"
#include "common/diag.h"
#include "common/thread_order.h"
#include "window/RecoveryDialog.h"
#include "window/fit_to_screen.h"
#include "window/operator_texts.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// A save shows its progress only once it has taken this long, so short saves flash nothing.
constexpr int progress_delay_ms = 400;
constexpr int progress_steps = 1000;

// While a save runs, the operator's input reaches only its progress dialog: until that shows,
// a click could start a new recording over the rows being written.
class InputBlocker : public QObject {
public:
    explicit InputBlocker(QWidget* allowed)
        : allowed_(allowed) {
        qApp->installEventFilter(this);
    }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
            break;
        case QEvent::Close:
            if (!event->spontaneous())
                return false;
            break;
        default:
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && allowed_ && (widget == allowed_ || allowed_->isAncestorOf(widget)))
            return false;
        if (event->type() == QEvent::Close)
            event->ignore();
        return true;
    }

private:
    QPointer<QWidget> allowed_;
};

// Grows the box on its first show, after its own sizing; only ever larger, never beyond the
// screen.
class FitOnShow : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* box = static_cast<QMessageBox*>(watched);
            QTimer::singleShot(0, box, [box] { grow_to_text(*box); });
        }
        return false;
    }

private:
    static void grow_to_text(QMessageBox& box) {
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label)
            return;
        const int missing = label->heightForWidth(label->width()) - label->height();
        if (missing <= 0)
            return;
        int height = box.height() + missing;
        if (const QScreen* screen = box.screen())
            height = std::min(height, screen->availableGeometry().height());
        box.setFixedSize(box.width(), height);
    }
};

} // namespace

void fit_message_box(QMessageBox& box) {
    // The screen's bound comes last, after the box has grown to its text: the filter installed
    // last runs first.
    fit_to_screen(&box);
    box.installEventFilter(new FitOnShow(&box));
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

RecordingDialogs::RecordingDialogs(QWidget* parent)
    : parent_(parent) {}

QString RecordingDialogs::ask_csv_file_name(double started) const {
    QFileDialog dialog(parent_, QStringLiteral("Save CSV File"), QString(),
                       QStringLiteral("CSV Files (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (last_folder_.isEmpty() || !QDir(last_folder_).exists()) {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        last_folder_ = QDir(documents).exists() ? documents : QDir::homePath();
    }
    dialog.setDirectory(last_folder_);
    // 2^53 ms bounds what a date can be made of.
    if (std::isfinite(started) && std::abs(started) < 9e12)
        dialog.selectFile(QDateTime::fromMSecsSinceEpoch(qint64(started * 1000))
                              .toString(QStringLiteral("'flow_'yyyy-MM-dd_HHmm'.csv'")));
    // A name typed without an extension gets the filter's, as the native dialogs give it; the
    // overwrite question then asks about the file that is really written.
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    fit_to_screen(&dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    const QString chosen = dialog.selectedFiles().constFirst();
    last_folder_ = QFileInfo(chosen).absolutePath();
    return chosen;
}

QString RecordingDialogs::run_with_progress(const std::function<QString(SaveProgress*)>& job,
                                            SaveProgress& progress) const {
    QProgressDialog dialog(QStringLiteral("Saving the recording\u2026"), QStringLiteral("Cancel"),
                           0, progress_steps, parent_);
    dialog.setWindowTitle(QStringLiteral("Saving"));
    fit_to_screen(&dialog);
    // Not modal: the blocker below keeps the operator's input to this dialog from the start,
    // also before it shows, and questions asked by others stay the ones in front.
    dialog.setMinimumDuration(progress_delay_ms);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setValue(0);
    // Its Cancel button, Escape, or the dialog closed by any other way.
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog,
                     [&progress] { progress.cancel.store(true); });
    QObject::connect(&dialog, &QDialog::rejected, &dialog,
                     [&progress] { progress.cancel.store(true); });
    InputBlocker blocker(&dialog);

    QEventLoop loop;
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, &dialog, [&] {
        const qint64 total = progress.total.load();
        const qint64 done = progress.done.load();
        if (total > 0)
            dialog.setValue(int(std::min<qint64>(done * progress_steps / total, progress_steps)));
    });
    tick.start();
    QString result;
    std::thread worker([&] {
        result = job(&progress);
        // Posted, so it is seen once the loop below runs, even if the job was quicker.
        post_to(&loop, [&loop] { loop.quit(); });
    });
    loop.exec();
    worker.join();
    return result;
}

bool RecordingDialogs::save_with_dialog(const SaveJob& save, double started) const {
    // A recording is never lost to one unwritable place: the operator is told why and may
    // choose another file until the save succeeds or is cancelled.
    for (;;) {
        const QString file_name = ask_csv_file_name(started);
        if (file_name.isEmpty())
            return false;
        SaveProgress progress;
        const QString error = run_with_progress(
            [&save, &file_name](SaveProgress* p) { return save(file_name, p); }, progress);
        if (error.isEmpty()) {
            diag_line(QStringLiteral("Data saved to .csv"));
            return true;
        }
        if (progress.cancel.load())
            return false;
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Save failed"),
                        QStringLiteral("The recording could not be saved to %1:\n%2\n\n"
                                       "Choose another file to keep it.")
                            .arg(QDir::toNativeSeparators(file_name), error),
                        QMessageBox::Ok, parent_);
        fit_message_box(box);
        box.exec();
    }
}

bool RecordingDialogs::save_with_dialog(const AcquisitionData& rows) const {
    return save_with_dialog(
        [&rows](const QString& path, SaveProgress* progress) {
            return save_csv(path, rows, progress);
        },
        rows.empty() ? std::numeric_limits<double>::quiet_NaN() : rows.rows.front().stamp_seconds);
}

bool RecordingDialogs::confirm_discard(std::size_t rows) const {
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("Discard recording?"),
        QStringLiteral("The recording of %1 has not been saved. Discard it?").arg(rows_text(rows)),
        QMessageBox::Discard | QMessageBox::Save, parent_);
    // Anything but a deliberate Discard keeps the rows.
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Save);
    fit_message_box(box);
    return box.exec() == QMessageBox::Discard;
}

bool RecordingDialogs::confirm_close_while_recording(double since, std::size_t rows) const {
    const QString started = clock_text(since);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Recording in progress"),
                    QStringLiteral("A recording is running. Closing the window stops it."),
                    QMessageBox::Yes | QMessageBox::No, parent_);
    box.setInformativeText(
        QStringLiteral("It has been running since %1 and holds %2.").arg(started, rows_text(rows)));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Stop and close"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Keep recording"));
    // Only a deliberate choice ends the run.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    fit_message_box(box);
    return box.exec() == QMessageBox::Yes;
}

bool RecordingDialogs::save_recording(const AcquisitionData& rows) const {
    if (rows.empty())
        return false;
    // One cancelled dialog or save must not throw a recording away: the operator confirms the
    // discard, or is offered the dialog again.
    while (!save_with_dialog(rows)) {
        if (confirm_discard(rows.size()))
            return false;
    }
    return true;
}

void RecordingDialogs::offer_unfinished_recordings(const QString& journal_folder) const {
    std::vector<std::unique_ptr<UnfinishedJournal>> journals =
        claim_unfinished_journals(journal_folder);
    if (journals.empty())
        return;
    RecoveryDialog dialog(std::move(journals), journal_folder, *this, parent_);
    fit_to_screen(&dialog);
    dialog.exec();
}
