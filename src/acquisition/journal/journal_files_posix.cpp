/*
 * Implements the journal's file calls on POSIX descriptors, mostly as thin layers over one system
 * call whose result becomes the value or reason the caller gets. Descriptors returned by
 * create_new, open_regular and duplicate belong to the caller, who has to see to their closing.
 * The process questions probe with signal 0 and, on Linux, compare the program's name in /proc.
 */
#include "acquisition/journal/journal_files.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace journal_files {

// O_EXCL makes the call fail if anything stands at the name, even a dangling link, so an existing
// journal is not overwritten.
int create_new(const QString& path, int* reason) {
    // Readable as well, so that a journal deleted while it runs can be copied from it.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    *reason = fd < 0 ? errno : 0;
    return fd;
}

// O_NOFOLLOW turns a link at the end of the path into ELOOP, and O_NONBLOCK keeps the open from
// waiting for a pipe's writer.
int open_regular(const QString& path, NotOpened* why, QString* reason) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? NotOpened::link : NotOpened::failed;
        *reason = errno == ELOOP ? QString() : qt_error_string(errno);
        return -1;
    }
    // Asks the open descriptor rather than the path, so the file checked is the file read even if
    // the name changes meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = NotOpened::not_plain;
        reason->clear();
        return -1;
    }
    *why = NotOpened::none;
    return fd;
}

void close(int fd) {
    ::close(fd);
}

qint64 read_some(int fd, char* out, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, std::size_t(size - done));
        // A signal arrived before any byte did; the read is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file. An error after some bytes gives their count, so the caller
        // sees a short read.
        if (n <= 0)
            return n < 0 && done == 0 ? -1 : done;
        done += n;
    }
    return done;
}

qint64 size_of(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

qint64 block_size(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_blksize > 0 ? qint64(st.st_blksize) : 4096;
}

// Both descriptors share one file position: reading through one moves the other.
int duplicate(int fd, int* reason) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    *reason = copy < 0 ? errno : 0;
    return copy;
}

bool sync_to_disk(QFile& file) {
#if defined(__linux__)
    // fdatasync still writes a changed size, which is needed to read the data back, but may leave
    // out the times.
    return ::fdatasync(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

void sync_folder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool still_at(int fd, const QString& path) {
    struct stat open_st;
    // If the descriptor cannot be asked, the file is not reported as lost.
    if (::fstat(fd, &open_st) != 0)
        return true;
    if (open_st.st_nlink == 0)
        return false;
    struct stat path_st;
    if (::stat(QFile::encodeName(path).constData(), &path_st) != 0)
        return false;
    // Inode numbers are unique only within one file system, so the device is compared too; this
    // notices another disk mounted at the path.
    return path_st.st_dev == open_st.st_dev && path_st.st_ino == open_st.st_ino;
}

bool is_plain_or_missing(const QString& path) {
    struct stat st;
    // lstat judges a link itself, not its target. A failed call counts as nothing being there.
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode);
}

bool runs_program(qint64 pid, const QString& program) {
#ifdef __linux__
    // Signal 0 sends nothing and only tests for the process; EPERM means it exists but belongs to
    // another user. Numbers of 0 and below would address process groups.
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM))
        return false;
    // The name the kernel keeps for every process, readable by anyone, cut to 15 bytes.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return false;
    const QByteArray name = comm.readAll().trimmed();
    // The program's name is cut to the same 15 bytes, or a longer one would never match.
    return !name.isEmpty() && name == QFile::encodeName(program).left(15);
#else
    Q_UNUSED(pid);
    Q_UNUSED(program);
    return false;
#endif
}

bool process_gone(qint64 pid, const QString& program) {
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH))
        return true;
#ifdef __linux__
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly)) {
        const QByteArray name = comm.readAll().trimmed();
        // A name that is empty or cannot be read proves nothing, so the process then counts as one
        // that may run.
        return !name.isEmpty() && name != QFile::encodeName(program).left(15);
    }
#else
    Q_UNUSED(program);
#endif
    return false;
}

bool out_of_space(int error) {
    // EDQUOT is a used-up quota, which stops writing even while the disk has room.
    return error == ENOSPC || error == EDQUOT;
}

} // namespace journal_files
