#include "window/platform/termination.h"

#include "common/thread_order.h"

#include <QPointer>
#include <atomic>
#include <windows.h>

namespace {

QPointer<QObject> termination_context;
std::function<void()> termination_handler;
std::atomic<bool> termination_requested{false};

// Called by the system on a thread of its own; the process is ended as soon as this returns
// (for a closing console, a logoff or a shutdown), so it waits until the handler has run.
BOOL WINAPI console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    if (!termination_requested.exchange(true) && termination_context)
        post_to(
            termination_context.data(), [] { termination_handler(); },
            Qt::BlockingQueuedConnection);
    return TRUE;
}

} // namespace

void on_termination_request(QObject* context, std::function<void()> handler) {
    if (termination_context)
        return;
    termination_context = context;
    termination_handler = std::move(handler);
    SetConsoleCtrlHandler(console_event, TRUE);
}

// A console's events end the process as soon as their handler returns; nothing is left to tell.
void end_by_termination_signal() {}
