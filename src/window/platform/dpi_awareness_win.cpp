#include "window/platform/dpi_awareness.h"

#include <windows.h>

namespace {

// The shell-scaling call takes one of its awareness levels and returns an HRESULT; it is looked
// up at run time because Windows 7 and 8.0 do not have it, and the program must start there too.
using SetAwarenessFunction = LONG(WINAPI*)(int awareness);
constexpr int system_dpi_aware = 1;

} // namespace

void declare_dpi_awareness() {
    HMODULE shell_scaling = ::LoadLibraryW(L"shcore.dll");
    if (!shell_scaling)
        return;
    const auto set_awareness = reinterpret_cast<SetAwarenessFunction>(
        reinterpret_cast<void*>(::GetProcAddress(shell_scaling, "SetProcessDpiAwareness")));
    if (set_awareness)
        set_awareness(system_dpi_aware); // an earlier declaration (a manifest) may refuse it
    ::FreeLibrary(shell_scaling);
}
