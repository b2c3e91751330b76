/*
 * Puts the questions and notices around a recording to the operator and passes each answer to a
 * callback instead of returning it. The message boxes and the file dialog built here go through
 * open_question(), which remembers them so that end_questions() can cancel those still on screen.
 * Between calls the object also keeps the folder last saved to and the standing close question,
 * whose row count can be refreshed while it waits.
 */
#include "window/dialogs/RecordingDialogs.h"

#include "window/dialogs/RecoveryDialog.h"
#include "window/dialogs/open_dialog.h"
#include "window/fit_to_screen.h"
#include "window/texts/operator_texts.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

RecordingDialogs::RecordingDialogs(QWidget* parent)
    : parent_(parent) {}

void RecordingDialogs::open_question(QDialog* dialog, const QObject* context,
                                     std::function<void(int result)> answered) const {
    // Entries turn null when their dialog is deleted; dropping them here keeps the list from
    // growing with each question. A dialog that is closed but not yet deleted stays in, which is
    // why end_questions() also asks for isVisible().
    open_.erase(std::remove(open_.begin(), open_.end(), nullptr), open_.end());
    open_.emplace_back(dialog);
    open_dialog(dialog, context, std::move(answered));
}

void RecordingDialogs::end_questions() {
    // Set before the loop, so that an answer which asks for a file name in turn gets an empty path
    // instead of a new dialog. The loop runs over a copy because such an answer may open another
    // question and change open_. A rejected message box gives result 0, which is neither Discard
    // nor Yes: rows are kept and a recording goes on.
    ended_ = true;
    // Answered as cancelled, as a question is once the program ends.
    for (const QPointer<QDialog>& dialog : std::vector<QPointer<QDialog>>(open_))
        if (dialog && dialog->isVisible())
            dialog->reject();
    open_.clear();
}

void RecordingDialogs::ask_csv_file_name(double started, const QObject* context,
                                         std::function<void(const QString& path)> answered) const {
    // The callback runs here before the function returns, so a caller must be ready for its answer
    // at once.
    if (ended_) {
        answered(QString());
        return;
    }
    auto* dialog = new QFileDialog(parent_, QStringLiteral("Save CSV File"), QString(),
                                   QStringLiteral("CSV Files (*.csv)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Covers the first use as well as a remembered folder that has gone since, such as one on a
    // removed drive.
    if (last_folder_.isEmpty() || !QDir(last_folder_).exists()) {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        last_folder_ = QDir(documents).exists() ? documents : QDir::homePath();
    }
    dialog->setDirectory(last_folder_);
    // 2^53 ms bounds what a date can be made of.
    if (std::isfinite(started) && std::abs(started) < 9e12)
        dialog->selectFile(QDateTime::fromMSecsSinceEpoch(qint64(started * 1000))
                               .toString(QStringLiteral("'flow_'yyyy-MM-dd_HHmm'.csv'")));
    // A name typed without an extension gets the filter's, as the native dialogs give it; the
    // overwrite question then asks about the file that is really written.
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    fit_to_screen(dialog);
    // The answer reads the chosen file from the dialog itself, so the dialog must still exist when
    // it runs. An empty path means cancelled, and only an accepted choice changes the remembered
    // folder.
    open_question(dialog, context, [this, dialog, answered = std::move(answered)](int result) {
        if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
            answered(QString());
            return;
        }
        const QString chosen = dialog->selectedFiles().constFirst();
        last_folder_ = QFileInfo(chosen).absolutePath();
        answered(chosen);
    });
}

// `icon` holds a QMessageBox::Icon value as an int. The result is ignored, so `closed` runs the
// same way whether the box was confirmed or cancelled.
void RecordingDialogs::tell(int icon, const QString& title, const QString& text,
                            const QObject* context, std::function<void()> closed) const {
    auto* box = new QMessageBox(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, parent_);
    fit_message_box(*box);
    open_question(box, context, [closed = std::move(closed)](int) { closed(); });
}

void RecordingDialogs::tell_save_failed(const QString& path, const SaveResult& result,
                                        const QObject* context,
                                        std::function<void()> closed) const {
    tell(QMessageBox::Critical, QStringLiteral("Save failed"), save_failed_text(path, result),
         context, std::move(closed));
}

void RecordingDialogs::tell_events_not_saved(const QString& path, const SaveResult& result,
                                             const QObject* context,
                                             std::function<void()> closed) const {
    tell(QMessageBox::Warning, QStringLiteral("Events not saved"),
         events_not_saved_text(path, result), context, std::move(closed));
}

// Nothing is saved or discarded here: Save merely answers false, and acting on it is up to the
// caller.
void RecordingDialogs::confirm_discard(std::size_t rows, const QObject* context,
                                       std::function<void(bool discard)> answered) const {
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Discard recording?"),
                                discard_unsaved_text(rows),
                                QMessageBox::Discard | QMessageBox::Save, parent_);
    // Anything but a deliberate Discard keeps the rows.
    box->setDefaultButton(QMessageBox::Save);
    // Neither button has a reject role, so Qt would find no escape button by itself and the Escape
    // key would do nothing.
    box->setEscapeButton(QMessageBox::Save);
    fit_message_box(*box);
    open_question(box, context, [answered = std::move(answered)](int result) {
        answered(result == QMessageBox::Discard);
    });
}

void RecordingDialogs::confirm_close_while_recording(
    double since, std::size_t rows, std::function<std::size_t()> stop, const QObject* context,
    std::function<void(bool stop_and_close)> answered) const {
    auto* box =
        new QMessageBox(QMessageBox::Question, QStringLiteral("Recording in progress"),
                        close_while_recording_text(), QMessageBox::Yes | QMessageBox::No, parent_);
    box->setInformativeText(close_while_recording_details(since, rows));
    QAbstractButton* const stop_button = box->button(QMessageBox::Yes);
    // The recorder may have taken a row since the count was last shown: stopped at the answer,
    // while the question still stands, it takes none after the number shown last.
    QObject::connect(box, &QMessageBox::buttonClicked, context,
                     [box, stop_button, since, stop = std::move(stop)](QAbstractButton* clicked) {
                         if (clicked == stop_button)
                             box->setInformativeText(close_while_recording_details(since, stop()));
                     });
    // New texts leave the standard buttons what they are, so the result can still be compared with
    // Yes below.
    stop_button->setText(QStringLiteral("Stop and close"));
    box->button(QMessageBox::No)->setText(QStringLiteral("Keep recording"));
    // Only a deliberate choice ends the run.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    fit_message_box(*box);
    // Kept for recount_close_question(), which is given only the rows and needs the start time
    // too. There is room for one such question at a time.
    close_question_ = box;
    close_since_ = since;
    open_question(box, context, [this, answered = std::move(answered)](int result) {
        close_question_.clear();
        answered(result == QMessageBox::Yes);
    });
}

// Does nothing unless the close question is standing, so it can be called with each new count.
void RecordingDialogs::recount_close_question(std::size_t rows) const {
    if (close_question_)
        close_question_->setInformativeText(close_while_recording_details(close_since_, rows));
}

void RecordingDialogs::offer_unfinished_recordings(const QString& journal_folder) const {
    RecoveryDialog::offer(journal_folder, *this, parent_);
}
