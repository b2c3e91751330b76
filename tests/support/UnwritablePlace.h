#pragma once

#include "support/FullDisk.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>

// A journal folder that cannot be written, in one of several ways, inside a folder of its own:
// "under-file" (its parent is a file), "is-file" (it is a file), "full-at-start" (a full small
// file system), "fills-later" (a small file system that fill() fills during the test) or
// "fills-then-frees" (the same, and free() gives the room back).
struct UnwritablePlace {
    // False when the place could not be made; `mount_refused` then tells whether that was
    // because no small file system can be mounted here.
    bool prepare(const QString& kind) {
        folder = dir.filePath(QStringLiteral("journals"));
        if (kind == QLatin1String("under-file") || kind == QLatin1String("is-file")) {
            QFile plain(dir.filePath(QStringLiteral("plain")));
            if (!plain.open(QIODevice::WriteOnly) || plain.write("plain") != 5)
                return false;
            folder = kind == QLatin1String("is-file") ? plain.fileName()
                                                      : plain.fileName() + "/journals";
            return true;
        }
        disk = std::make_unique<FullDisk>(folder);
        mount_refused = !disk->mounted();
        return !mount_refused && (kind != QLatin1String("full-at-start") || disk->fill());
    }
    // For "fills-later" and "fills-then-frees": fills the file system now.
    bool fill() { return disk && disk->fill(); }
    // Gives back the room fill() took.
    bool free() { return disk && disk->free(); }

    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<FullDisk> disk;
    bool mount_refused = false;
};
