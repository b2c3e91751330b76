#pragma once

#include <QString>
#include <functional>

class QCustomPlot;
class QWidget;

// Writes what `canvas` shows to `file_name`: a PDF for a ".pdf" name, a PNG at least 1200
// pixels wide otherwise. The reason when it fails, empty on success; a failure leaves no file.
QString write_chart_picture(QCustomPlot* canvas, const QString& file_name);

// Asks for a PNG or PDF file beside `parent` (a name without either extension gets the chosen
// type's, with its own replace question), has `write` write it and says why when it fails.
// Returns at once: the dialogs are opened without waiting, and `write` runs on the answer.
void save_chart_picture(QWidget* parent, std::function<QString(const QString&)> write);
