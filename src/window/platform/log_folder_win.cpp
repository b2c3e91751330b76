#include "window/platform/log_folder.h"

#include <QStandardPaths>

// Windows keeps a program's state beside its local data, under %LOCALAPPDATA%.
QString default_run_log_folder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/logs");
}
