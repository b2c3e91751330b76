#include "common/clock.h"

#include <windows.h>

namespace {

// The interrupt time counts the time the computer sleeps, unlike the performance counter on
// most systems; its precise reader exists from Windows 10 on, so it is looked up at run time.
using InterruptTimeReader = void(WINAPI*)(PULONGLONG);

InterruptTimeReader interrupt_time_reader() {
    HMODULE module = GetModuleHandleW(L"kernelbase.dll");
    if (!module)
        return nullptr;
    return reinterpret_cast<InterruptTimeReader>(
        reinterpret_cast<void*>(GetProcAddress(module, "QueryInterruptTimePrecise")));
}

} // namespace

double grid_clock_seconds() {
    static const InterruptTimeReader read_interrupt_time = interrupt_time_reader();
    if (read_interrupt_time) {
        ULONGLONG hundred_ns = 0;
        read_interrupt_time(&hundred_ns);
        return double(hundred_ns) * 1e-7;
    }
    static const double counter_hz = [] {
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        return double(frequency.QuadPart);
    }();
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return double(count.QuadPart) / counter_hz;
}
