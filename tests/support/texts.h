/*
 * Gives the tests exact captions, dialog descriptions and the CSV header to compare with; being
 * inline, they can be included in several sources.
 */
#pragma once

#include <QByteArray>
#include <QString>

// The program's own words that tests look for, typed once.
namespace texts {
inline const QString connect = QStringLiteral("Connect Pelorin");
inline const QString disconnect = QStringLiteral("Disconnect Pelorin");
inline const QString start = QStringLiteral("Start Acquisition");
inline const QString stop = QStringLiteral("Stop Acquisition");
// As ModalWatcher::seen() lists the dialogs.
inline const QString communication_error = QStringLiteral("QMessageBox|Error|Communication error");
inline const QString save_dialog = QStringLiteral("QFileDialog|Save CSV File|CSV Files (*.csv)");
// A count of 1 reads "1 row", any other count takes the plural: 2 gives "The recording of 2 rows
// has not been saved."
inline QString discard_question(int rows) {
    return QStringLiteral("QMessageBox|Discard recording?|The recording of %1 has not been saved. "
                          "Discard it?")
        .arg(rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows));
}
inline const QString close_question =
    QStringLiteral("QMessageBox|Recording in progress|A recording is running. Closing the window "
                   "stops it.");
// Includes the closing CR LF, so data records can be appended directly.
inline const QByteArray csv_header = "Date,Time (s),Flow Rate (ul/min),Clogging,Liquid\r\n";
} // namespace texts
