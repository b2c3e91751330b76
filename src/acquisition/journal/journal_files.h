#pragma once

#include <QString>
#include <QtGlobal>

class QFile;

// The file calls the journal needs that the toolkit does not give: by descriptor, without
// following links, without waiting on pipes, and to the disk itself. One implementation for
// POSIX systems and one for Windows.
namespace journal_files {

// Opened by descriptor, which the sync below needs on every system: a file QFile opens itself
// has none on Windows. -1 if it exists or cannot be created, with the errno in `reason`.
int create_new(const QString& path, int* reason);
// Why a journal or lock was not opened: the system's reason, or what stands at its name.
enum class NotOpened {
    none,
    failed,    // the system refused; its reason comes with it
    link,      // a link, which is not followed
    not_plain, // a folder, a pipe or a device
};
// Opens a journal or lock for reading without following a link and without waiting on a pipe or
// a device; -1 unless it is a regular file, with why in `why` and the system's reason, if it
// gave one, in `reason`.
int open_regular(const QString& path, NotOpened* why, QString* reason);
void close(int fd);
// Reads up to `size` bytes at the current position; fewer only at the end or on an error (-1 if
// nothing could be read).
qint64 read_some(int fd, char* out, qint64 size);
// The file's size, or -1.
qint64 size_of(int fd);
// The size of the file system's blocks for the file: how far a crash can leave zeros past its
// last write.
qint64 block_size(int fd);
// A second descriptor of the same open file, or -1 with the errno in `reason`.
int duplicate(int fd, int* reason);

// The data and the size are what a recovery needs; the file's times are not.
bool sync_to_disk(QFile& file);
// A new file's name lives in its folder, which has to reach the disk too.
void sync_folder(const QString& folder);

// False if the file open as `fd` is no longer reachable as `path`: deleted, its folder removed,
// or another disk mounted where it was. Systems that cannot delete an open file say true.
bool still_at(int fd, const QString& path);
// True for a plain file and for nothing at all; false for a link, pipe, device or folder.
bool is_plain_or_missing(const QString& path);
// Whether process `pid` runs the program `program` (a file name), as far as the system tells.
bool runs_program(qint64 pid, const QString& program);
// Whether process `pid` is known to have ended: no such process, or (where the system tells)
// one that runs another program than `program` under a number used again. False if it may run.
bool process_gone(qint64 pid, const QString& program);
// Whether the last failed call ran out of space (the errno or the system's own code).
bool out_of_space(int error);

} // namespace journal_files
