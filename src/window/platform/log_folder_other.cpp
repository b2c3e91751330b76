#include "window/platform/log_folder.h"

#include <QCoreApplication>
#include <QDir>

// Qt 5 knows no state location; the XDG base directories put logs there, apart from the data
// (the journals) that a user might back up.
QString default_run_log_folder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules ignore a relative path.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QLatin1Char('/') + QCoreApplication::applicationName());
}
