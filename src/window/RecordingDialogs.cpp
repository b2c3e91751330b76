#include "window/RecordingDialogs.h"

#include "acquisition/csv_writer.h"
#include "common/diag.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <cmath>

namespace {

QString rows_text(std::size_t rows) {
    return rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
}

} // namespace

RecordingDialogs::RecordingDialogs(QWidget* parent)
    : parent_(parent) {}

QString RecordingDialogs::ask_csv_file_name() const {
    QFileDialog dialog(parent_, QStringLiteral("Save CSV File"), QString(),
                       QStringLiteral("CSV Files (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets the filter's, as the native dialogs give it; the
    // overwrite question then asks about the file that is really written.
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

bool RecordingDialogs::save_with_dialog(const AcquisitionData& rows) const {
    // A recording is never lost to one unwritable place: the operator is told why and may
    // choose another file until the save succeeds or is cancelled.
    for (;;) {
        const QString file_name = ask_csv_file_name();
        if (file_name.isEmpty())
            return false;
        const QString error = save_csv(file_name, rows);
        if (error.isEmpty()) {
            diag_line(QStringLiteral("Data saved to .csv"));
            return true;
        }
        QMessageBox::critical(parent_, QStringLiteral("Save failed"),
                              QStringLiteral("The recording could not be saved to %1:\n%2\n\n"
                                             "Choose another file to keep it.")
                                  .arg(QDir::toNativeSeparators(file_name), error));
    }
}

bool RecordingDialogs::confirm_discard(std::size_t rows) const {
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("Discard recording?"),
        QStringLiteral("The recording of %1 has not been saved. Discard it?").arg(rows_text(rows)),
        QMessageBox::Discard | QMessageBox::Save, parent_);
    // Anything but a deliberate Discard keeps the rows.
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Save);
    return box.exec() == QMessageBox::Discard;
}

bool RecordingDialogs::confirm_close_while_recording(double since, std::size_t rows) const {
    const QString started = std::isfinite(since)
                                ? QDateTime::fromMSecsSinceEpoch(qint64(since * 1000))
                                      .toString(QStringLiteral("HH:mm:ss"))
                                : QStringLiteral("?");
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
    return box.exec() == QMessageBox::Yes;
}

void RecordingDialogs::offer_unfinished(UnfinishedJournal& journal) const {
    const QString started = QDateTime::fromMSecsSinceEpoch(qint64(journal.start_time() * 1000))
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString path = QDir::toNativeSeparators(journal.path());
    if (!journal.error().isEmpty()) {
        // Nothing is deleted without the operator's say, so an unreadable journal stays where it
        // is for someone to look at.
        QMessageBox::warning(parent_, QStringLiteral("Unfinished recording"),
                             QStringLiteral("An unfinished recording could not be read: %1\n%2\n\n"
                                            "It is kept at %3.")
                                 .arg(journal.error(), path, path));
        return;
    }
    const std::size_t rows = journal.data().size();
    for (;;) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Unfinished recording"),
                        QStringLiteral("A recording started at %1 was not saved: %2.")
                            .arg(started, rows_text(rows)),
                        QMessageBox::NoButton, parent_);
        box.setInformativeText(QStringLiteral("Save it now, keep it to decide at the next start, "
                                              "or discard it."));
        QAbstractButton* save = rows > 0 ? box.addButton(QMessageBox::Save) : nullptr;
        QAbstractButton* keep =
            box.addButton(QStringLiteral("Keep for later"), QMessageBox::RejectRole);
        QAbstractButton* discard =
            box.addButton(QStringLiteral("Discard\u2026"), QMessageBox::DestructiveRole);
        box.setDefaultButton(save ? static_cast<QPushButton*>(save)
                                  : static_cast<QPushButton*>(keep));
        box.setEscapeButton(keep);
        box.exec();
        if (box.clickedButton() == save) {
            if (save_with_dialog(journal.data())) {
                journal.remove();
                return;
            }
        } else if (box.clickedButton() == discard) {
            QMessageBox confirm(
                QMessageBox::Warning, QStringLiteral("Discard recording?"),
                QStringLiteral("Discard the recording started at %1 with %2? It cannot be "
                               "recovered afterwards.")
                    .arg(started, rows_text(rows)),
                QMessageBox::Discard | QMessageBox::Cancel, parent_);
            confirm.setDefaultButton(QMessageBox::Cancel);
            if (confirm.exec() == QMessageBox::Discard) {
                journal.remove();
                return;
            }
        } else {
            return; // kept: the claim ends with this offer, the file stays
        }
    }
}
