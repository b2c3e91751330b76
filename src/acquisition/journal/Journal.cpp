/*
 * Builds the paths where journals are kept, creating nothing on disk, and defines the suffixes
 * that mark a journal and its lock.
 */
#include "acquisition/journal/Journal.h"

#include <QDir>
#include <QStandardPaths>

const QString journal_suffix = QStringLiteral(".journal");
const QString lock_suffix = QStringLiteral(".lock");

QString default_journal_folder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/journals");
}

QString set_aside_folder(const QString& journal_folder) {
    return QDir(journal_folder).filePath(QStringLiteral("set-aside"));
}
