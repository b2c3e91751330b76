#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

class QLockFile;

// The lock beside a journal says which process owns it: the running recording that writes it,
// or the window that has claimed it after its writer went.

// The lock of the journal at `journal_path`; never stale by its age.
std::unique_ptr<QLockFile> lock_for(const QString& journal_path);

// The lock as QLockFile writes it: pid, program, host name, machine id, boot id, a line each.
struct LockOwner {
    bool readable = false;
    qint64 pid = 0;
    QString host;
    QByteArray machine_id;

    // Whether the host and machine named are this computer.
    bool on_this_computer() const;
};
LockOwner read_lock(const QString& lock_path);

// The process that wrote a journal, from its name "recording-<stamp>-<pid>-<count>.journal"; 0
// if the name does not say.
qint64 writer_pid(const QString& journal_path);
// Whether process `pid` runs this program, as far as this system lets us tell.
bool runs_this_program(qint64 pid);

// Whether process `pid`, named in a lock of this computer, is known to have ended.
bool writer_gone(qint64 pid);

// A lock that cannot be read (empty, garbled, a folder) and that no live process of ours holds:
// out of the way, so that a fresh one can be made.
bool remove_unreadable_lock(const QString& lock_path);
