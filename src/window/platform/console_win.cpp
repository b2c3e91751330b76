#include "window/platform/console.h"

#include <windows.h>

#include <cstdio>

namespace {

// A file or a pipe: the standard handle was given to the process (pelorin > run.log) and the
// C library already writes to it.
bool is_redirected(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = ::GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

} // namespace

void attach_to_parent_console() {
    const bool out_redirected = is_redirected(STD_OUTPUT_HANDLE);
    const bool err_redirected = is_redirected(STD_ERROR_HANDLE);
    if (out_redirected && err_redirected)
        return;
    // Fails when the parent has no console (started from Explorer or a shortcut): nothing to do.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out_redirected)
        std::freopen("CONOUT$", "w", stdout);
    if (!err_redirected)
        std::freopen("CONOUT$", "w", stderr);
}
