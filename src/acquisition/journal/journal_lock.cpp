/*
 * Links a journal to its owning process, through the lock beside it and the pid in its file name.
 * read_lock parses the lock's text without taking the lock. The pid it yields has meaning here
 * only if on_this_computer holds, since the process checks take a bare pid.
 */
#include "acquisition/journal/journal_lock.h"

#include "acquisition/journal/Journal.h"
#include "acquisition/journal/journal_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QLockFile>
#include <QStringList>
#include <QSysInfo>

std::unique_ptr<QLockFile> lock_for(const QString& journal_path) {
    auto lock = std::make_unique<QLockFile>(journal_path + lock_suffix);
    // A recording holds its lock for hours: only a dead owner (or a reboot) makes it stale,
    // never its age.
    lock->setStaleLockTime(0);
    return lock;
}

bool LockOwner::on_this_computer() const {
    // A lock without a machine id is matched by host name alone.
    return readable && host == QSysInfo::machineHostName() &&
           (machine_id.isEmpty() || machine_id == QSysInfo::machineUniqueId());
}

LockOwner read_lock(const QString& lock_path) {
    LockOwner owner;
    journal_files::NotOpened why = journal_files::NotOpened::none;
    QString reason;
    const int fd = journal_files::open_regular(lock_path, &why, &reason);
    if (fd < 0)
        return owner;
    char bytes[1024];
    const qint64 n = journal_files::read_some(fd, bytes, sizeof bytes);
    journal_files::close(fd);
    if (n <= 0)
        return owner;
    const QList<QByteArray> lines = QByteArray(bytes, int(n)).split('\n');
    if (lines.size() < 3)
        return owner;
    bool ok = false;
    owner.pid = lines.at(0).toLongLong(&ok);
    if (!ok || owner.pid <= 0)
        return owner;
    owner.host = QString::fromUtf8(lines.at(2));
    owner.machine_id = lines.size() > 3 ? lines.at(3) : QByteArray();
    // Set last, so an early return leaves readable false even when pid is already filled in.
    owner.readable = true;
    return owner;
}

qint64 writer_pid(const QString& journal_path) {
    const QStringList parts = QFileInfo(journal_path).completeBaseName().split(QLatin1Char('-'));
    bool ok = false;
    // "recording-a-b-4321-7" splits into five parts and gives 4321, the second from the end; with
    // fewer parts ok stays false and the result is 0.
    const qint64 pid = parts.size() >= 5 ? parts.at(parts.size() - 2).toLongLong(&ok) : 0;
    return ok ? pid : 0;
}

bool runs_this_program(qint64 pid) {
    return journal_files::runs_program(
        pid, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

bool writer_gone(qint64 pid) {
    return journal_files::process_gone(
        pid, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

bool remove_unreadable_lock(const QString& lock_path) {
    // QFile::remove fails on a folder; rmdir then takes it, but only if empty.
    return QFile::remove(lock_path) || QDir().rmdir(lock_path);
}
