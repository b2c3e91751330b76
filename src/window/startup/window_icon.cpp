#include "window/startup/window_icon.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString app_id = QStringLiteral("io.github.pelorin.Pelorin");

// A file that is missing or does not decode gives an icon that draws nothing; the image
// plugins present decide which formats decode (SVG needs its own).
bool draws(const QIcon& icon) {
    return !icon.isNull() && !icon.pixmap(QSize(32, 32)).isNull();
}

} // namespace

QIcon window_icon(const QStringList& data_folders) {
    const QIcon own(QStringLiteral("03-LOGO-Pelorin-FULL-green.ico"));
    if (draws(own))
        return own;
    const QIcon themed = QIcon::fromTheme(app_id);
    if (draws(themed))
        return themed;
    for (const QString& folder : data_folders) {
        for (const QString& file :
             {QStringLiteral("icons/hicolor/scalable/apps/%1.svg").arg(app_id),
              QStringLiteral("icons/hicolor/256x256/apps/%1.png").arg(app_id)}) {
            const QString path = QDir(folder).filePath(file);
            if (!QFileInfo::exists(path))
                continue;
            const QIcon installed(path);
            if (draws(installed))
                return installed;
        }
    }
    return QIcon();
}

QIcon window_icon() {
    return window_icon(QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation));
}
