#include "window/dialogs/RecordingDialogs.h"

#include "window/dialogs/RecoveryDialog.h"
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

QString RecordingDialogs::ask_csv_file_name(double started) const {
    if (ended_)
        return QString();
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

void RecordingDialogs::tell_save_failed(const QString& path, const SaveResult& result) const {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Save failed"),
                    save_failed_text(path, result), QMessageBox::Ok, parent_);
    fit_message_box(box);
    box.exec();
}

void RecordingDialogs::tell_events_not_saved(const QString& path, const SaveResult& result) const {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Events not saved"),
                    events_not_saved_text(path, result), QMessageBox::Ok, parent_);
    fit_message_box(box);
    box.exec();
}

bool RecordingDialogs::confirm_discard(std::size_t rows) const {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Discard recording?"),
                    discard_unsaved_text(rows), QMessageBox::Discard | QMessageBox::Save, parent_);
    // Anything but a deliberate Discard keeps the rows.
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Save);
    fit_message_box(box);
    return box.exec() == QMessageBox::Discard;
}

bool RecordingDialogs::confirm_close_while_recording(
    double since, std::size_t rows, const std::function<std::size_t()>& stop) const {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Recording in progress"),
                    close_while_recording_text(), QMessageBox::Yes | QMessageBox::No, parent_);
    box.setInformativeText(close_while_recording_details(since, rows));
    QAbstractButton* const stop_button = box.button(QMessageBox::Yes);
    // The recorder may have taken a row since the count was last shown: stopped at the answer,
    // while the question still stands, it takes none after the number shown last.
    QObject::connect(&box, &QMessageBox::buttonClicked, &box, [&](QAbstractButton* clicked) {
        if (clicked == stop_button)
            box.setInformativeText(close_while_recording_details(since, stop()));
    });
    stop_button->setText(QStringLiteral("Stop and close"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Keep recording"));
    // Only a deliberate choice ends the run.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    fit_message_box(box);
    close_question_ = &box;
    close_since_ = since;
    const bool answered_stop = box.exec() == QMessageBox::Yes;
    close_question_.clear();
    return answered_stop;
}

void RecordingDialogs::recount_close_question(std::size_t rows) const {
    if (close_question_)
        close_question_->setInformativeText(close_while_recording_details(close_since_, rows));
}

void RecordingDialogs::offer_unfinished_recordings(const QString& journal_folder) const {
    RecoveryDialog::offer(journal_folder, *this, parent_);
}
