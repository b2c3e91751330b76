/*
 * Mounts a 64 KiB tmpfs over a folder so that a test can meet real out-of-space errors; check
 * mounted() before fill(), which otherwise writes to the file system that holds the folder.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// A tiny file system filled to the last byte, unmounted again at the end.
class FullDisk {
public:
    explicit FullDisk(const QString& path)
        : path_(path.toLocal8Bit()) {
        QDir().mkpath(path);
        mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~FullDisk() {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool fill() {
        const int fd = ::open((path_ + "/filler").constData(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0)
            return false;
        const QByteArray block(512, 'x');
        while (::write(fd, block.constData(), block.size()) > 0) {
        }
        // Single bytes use up what a 512-byte block could not, so the filling ends only when a
        // write of one byte fails.
        while (::write(fd, block.constData(), 1) > 0) {
        }
        ::close(fd);
        return true;
    }

    // Gives the space fill() took back.
    bool free() { return ::unlink((path_ + "/filler").constData()) == 0; }

private:
    QByteArray path_;
    bool mounted_ = false;
};
