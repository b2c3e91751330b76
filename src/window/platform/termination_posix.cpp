#include "window/platform/termination.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The write end of the pair: a signal handler may do next to nothing, so it only writes a byte,
// which the event loop then reads where anything may be done.
int signal_fd = -1;
// The first termination signal that came; 0 while none did.
volatile std::sig_atomic_t first_signal = 0;

extern "C" void note_termination_signal(int signal_number) {
    const int saved_errno = errno;
    if (first_signal == 0)
        first_signal = signal_number;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signal_fd, &byte, 1);
    errno = saved_errno;
}

} // namespace

void on_termination_request(QObject* context, std::function<void()> handler) {
    if (signal_fd >= 0)
        return;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    // A burst of signals must never block the handler: the bytes beyond the first are dropped.
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    signal_fd = pair[0];
    auto* notifier = new QSocketNotifier(pair[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [notifier, read_fd = pair[1], handler = std::move(handler)] {
                         char bytes[16];
                         while (::read(read_fd, bytes, sizeof bytes) > 0) {
                         }
                         // Once: a second request while the first is handled changes nothing.
                         notifier->setEnabled(false);
                         handler();
                     });
    ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = note_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal_number, &action, nullptr);
}

void end_by_termination_signal() {
    const int signal_number = first_signal;
    if (signal_number == 0)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    // Not reached with the default action of these signals; the shell's own status else.
    ::_exit(128 + signal_number);
}
