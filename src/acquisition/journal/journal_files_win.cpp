/*
 * Gives the same file calls on Windows, through the C runtime's descriptors, and asks a process
 * handle whether a process has ended. Where the question is not put to the system the answer is
 * fixed: still_at and is_plain_or_missing say true, runs_program says false and block_size gives
 * 4096.
 */
#include "acquisition/journal/journal_files.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace journal_files {

int create_new(const QString& path, int* reason) {
    // Without _O_BINARY the runtime would translate line-end bytes inside records, which shifts
    // their fields and breaks their CRCs. _O_NOINHERIT keeps child processes from holding the file
    // open.
    const int fd =
        ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                 _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    *reason = fd < 0 ? errno : 0;
    return fd;
}

int open_regular(const QString& path, NotOpened* why, QString* reason) {
    const int fd = ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        *why = NotOpened::failed;
        *reason = qt_error_string(errno);
        return -1;
    }
    struct _stat64 st;
    // _wopen also opens devices by name, so the type is checked before the descriptor is handed
    // out.
    if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(fd);
        *why = NotOpened::not_plain;
        reason->clear();
        return -1;
    }
    *why = NotOpened::none;
    return fd;
}

void close(int fd) {
    ::_close(fd);
}

qint64 read_some(int fd, char* out, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        // _read takes an unsigned count but returns an int, so one call is limited to 1 GiB and
        // the loop fetches the rest.
        const int n = ::_read(fd, out + done, unsigned(std::min<qint64>(size - done, 1 << 30)));
        if (n <= 0)
            return n < 0 && done == 0 ? -1 : done;
        done += n;
    }
    return done;
}

qint64 size_of(int fd) {
    struct _stat64 st;
    return ::_fstat64(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

qint64 block_size(int) {
    // NTFS gives files clusters of 4 KiB unless formatted otherwise.
    return 4096;
}

int duplicate(int fd, int* reason) {
    const int copy = ::_dup(fd);
    *reason = copy < 0 ? errno : 0;
    return copy;
}

bool sync_to_disk(QFile& file) {
    // _commit has the system write its buffers for this descriptor to disk; what QFile itself
    // still buffers has to be flushed before.
    return ::_commit(file.handle()) == 0;
}

void sync_folder(const QString& folder) {
    // A folder cannot be opened as a file there, and its entries reach the disk with the file.
    Q_UNUSED(folder);
}

bool still_at(int fd, const QString& path) {
    // An open file cannot be deleted there.
    Q_UNUSED(fd);
    Q_UNUSED(path);
    return true;
}

bool is_plain_or_missing(const QString& path) {
    Q_UNUSED(path);
    return true;
}

bool runs_program(qint64 pid, const QString& program) {
    Q_UNUSED(pid);
    Q_UNUSED(program);
    return false;
}

bool process_gone(qint64 pid, const QString& program) {
    Q_UNUSED(program);
    if (pid <= 0)
        return true;
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid));
    // This error is what OpenProcess gives for a number no process has. Any other, such as access
    // denied, leaves the process as one that may run.
    if (!process)
        return ::GetLastError() == ERROR_INVALID_PARAMETER;
    // A wait of zero only asks: the handle is signalled once the process has ended. An ended
    // process can still be opened while someone holds a handle to it, so opening it proves
    // nothing.
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

bool out_of_space(int error) {
    return error == ENOSPC;
}

} // namespace journal_files
