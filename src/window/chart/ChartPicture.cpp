/*
 * Renders the chart to PNG or PDF and puts it in a file the user names. The save dialog's callback
 * settles the final file name, asking again if an added suffix lands on an existing file, and
 * passes it to the caller's `write` function. Writing draws the canvas into memory, then stores
 * the bytes in one go. Failures travel back as text, an empty string meaning success, and a
 * message box shows them.
 */
#include "window/chart/ChartPicture.h"

#include "window/dialogs/open_dialog.h"
#include "window/fit_to_screen.h"
#include "window/texts/chart_texts.h"

#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageLayout>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <qcustomplot.h>

namespace {

constexpr int picture_min_width_px = 1200;

// Expects `out` to be open for writing already; returns an empty string on success.
QString draw_picture(QCustomPlot* canvas, QIODevice& out, int width, int height, bool pdf) {
    if (pdf) {
        QPdfWriter writer(&out);
        writer.setCreator(picture_creator());
        writer.setTitle(picture_title());
        // One canvas pixel becomes one point, without margins, so the page has the canvas's exact
        // proportions.
        writer.setPageLayout(QPageLayout(
            QPageSize(QSizeF(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch),
            QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        QCPPainter painter;
        if (!painter.begin(&writer))
            return picture_failure_text(PictureFailure::pdf_not_drawn);
        painter.setMode(QCPPainter::pmVectorized);
        // Maps canvas coordinates onto the whole page, whatever the writer's resolution; without
        // it the chart would be laid out in the writer's much finer dots.
        painter.setWindow(0, 0, width, height);
        canvas->toPainter(&painter, width, height);
        painter.end();
    } else {
        // A canvas 800 wide is scaled by 1.5 to reach 1200; one 1600 wide keeps a scale of 1.
        const double scale = std::max(1.0, double(picture_min_width_px) / width);
        const QPixmap picture = canvas->toPixmap(width, height, scale);
        if (picture.isNull() || !picture.save(&out, "PNG"))
            return picture_failure_text(PictureFailure::png_not_drawn);
    }
    return {};
}

} // namespace

QString write_chart_picture(QCustomPlot* canvas, const QString& file_name) {
    const int width = canvas->width();
    const int height = canvas->height();
    // Also keeps the PNG scale from dividing by zero.
    if (width <= 0 || height <= 0)
        return picture_failure_text(PictureFailure::no_size);
    // Drawn in memory first, so that a failed drawing or write leaves no partial file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // "flow.PDF" gives a PDF; any other suffix, or none, gives a PNG.
    const bool pdf = QFileInfo(file_name).suffix().toLower() == QLatin1String("pdf");
    const QString error = draw_picture(canvas, buffer, width, height, pdf);
    if (!error.isEmpty())
        return error;
    QSaveFile file(file_name);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // The target is replaced only by the commit: after a short write the function returns before
    // it, and a file already there keeps its contents.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

namespace {

// Writes the picture and says why when that failed.
void write_or_tell(QWidget* parent, const QString& file_name,
                   const std::function<QString(const QString&)>& write) {
    const QString error = write(file_name);
    if (error.isEmpty())
        return;
    auto* failed =
        new QMessageBox(QMessageBox::Critical, picture_failed_title(),
                        picture_not_saved_text(file_name, error), QMessageBox::Ok, parent);
    fit_message_box(*failed);
    open_dialog(failed, parent);
}

} // namespace

void save_chart_picture(QWidget* parent, std::function<QString(const QString&)> write) {
    const QString png_filter = picture_png_filter();
    const QString pdf_filter = picture_pdf_filter();
    auto* dialog = new QFileDialog(parent, picture_dialog_title());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters({png_filter, pdf_filter});
    fit_to_screen(dialog);
    open_dialog(dialog, parent, [parent, dialog, pdf_filter, write = std::move(write)](int result) {
        if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return;
        QString file_name = dialog->selectedFiles().first();
        // A typed png or pdf suffix wins over the selected filter.
        const QString suffix = QFileInfo(file_name).suffix().toLower();
        if (suffix == QLatin1String("png") || suffix == QLatin1String("pdf")) {
            write_or_tell(parent, file_name, write);
            return;
        }
        // Other suffixes are kept as part of the name: "flow.v2" becomes "flow.v2.png" under the
        // PNG filter.
        file_name += dialog->selectedNameFilter() == pdf_filter ? QStringLiteral(".pdf")
                                                                : QStringLiteral(".png");
        if (!QFileInfo::exists(file_name)) {
            write_or_tell(parent, file_name, write);
            return;
        }
        // The dialog asked about the name as typed; the one written needs its own question.
        auto* replace = new QMessageBox(QMessageBox::Question, picture_dialog_title(),
                                        picture_replace_question(file_name),
                                        QMessageBox::Yes | QMessageBox::No, parent);
        replace->setDefaultButton(QMessageBox::Yes);
        fit_message_box(*replace);
        // Any answer but Yes ends the save with nothing written.
        open_dialog(replace, parent, [parent, file_name, write](int answer) {
            if (answer == QMessageBox::Yes)
                write_or_tell(parent, file_name, write);
        });
    });
}
