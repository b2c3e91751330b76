#include "sensor/platform/port_transport.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

// The exchange waits on the port's descriptor itself, as the floor of its cost does: one write,
// then a poll and a read for each piece of the reply. The toolkit's own waits would add a poll
// for room to write, and their buffering would switch notifiers on and off in every exchange.

namespace port_transport {

namespace {

int ms_left(const QElapsedTimer& clock, int timeout_ms) {
    return std::max(0, timeout_ms - int(clock.elapsed()));
}

Outcome failed(const QString& reason) {
    return Outcome{Outcome::Kind::failed, reason};
}

// The descriptor's own error text, for a port that failed under a raw call.
Outcome failed_with(int error) {
    return failed(QString::fromLocal8Bit(std::strerror(error)));
}

const QString hung_up = QStringLiteral("the device hung up");

} // namespace

void prepare(QSerialPort& port) {
#ifdef Q_OS_LINUX
    // USB adapters otherwise hold a short reply back for up to 16 ms, longer than a poll
    // period. Devices without the setting (pseudo-terminals among them) simply refuse it.
    serial_struct settings;
    const int fd = int(port.handle());
    if (::ioctl(fd, TIOCGSERIAL, &settings) == 0) {
        settings.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &settings);
    }
#endif
    // Nothing may watch the port from the thread's event loop: a terminal polled while a reply
    // is still being handed on makes the poll wait for that hand-over, and every notifier
    // switched on or off wakes the loop once more. The waiting is done here on the descriptor,
    // so the notifiers stay off from the open to the close.
    for (QSocketNotifier* notifier : port.findChildren<QSocketNotifier*>())
        notifier->setEnabled(false);
}

Outcome discard_input(QSerialPort& port) {
    if (::tcflush(int(port.handle()), TCIFLUSH) != 0)
        return failed_with(errno);
    return {};
}

Outcome write(QSerialPort& port, const QByteArray& frame, int timeout_ms) {
    const int fd = int(port.handle());
    const char* data = frame.constData();
    int left = frame.size();
    // Started at the first wait for room: a frame that fits at once reads no clock.
    QElapsedTimer clock;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n > 0) {
            data += n;
            left -= int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return failed_with(errno);
        // The output queue is full: wait for room, within the time-out.
        if (!clock.isValid())
            clock.start();
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, ms_left(clock, timeout_ms));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return failed_with(errno);
        if (ready == 0)
            return Outcome{Outcome::Kind::timed_out, QString()};
        if (!(wait.revents & POLLOUT))
            return failed(hung_up);
    }
    return {};
}

Outcome read(QSerialPort& port, int length, int timeout_ms, QByteArray& reply) {
    const int fd = int(port.handle());
    reply.resize(length);
    int have = 0;
    QElapsedTimer clock;
    clock.start();
    Outcome outcome;
    while (have < length) {
        const int left = ms_left(clock, timeout_ms);
        if (left <= 0)
            break;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            outcome = failed_with(errno);
            break;
        }
        if (ready == 0)
            break;
        if (!(wait.revents & POLLIN)) {
            outcome = failed(hung_up);
            break;
        }
        // Only this reply's bytes: any beyond it stay in the port and are discarded before the
        // next request.
        const ssize_t n = ::read(fd, reply.data() + have, size_t(length - have));
        if (n > 0) {
            have += int(n);
        } else if (n == 0) {
            outcome = failed(hung_up);
            break;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            outcome = failed_with(errno);
            break;
        }
    }
    reply.resize(have);
    return outcome;
}

Outcome more_input(QSerialPort& port, int wait_ms, bool& more) {
    more = false;
    pollfd wait{int(port.handle()), POLLIN, 0};
    int ready;
    do
        ready = ::poll(&wait, 1, wait_ms);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return failed_with(errno);
    more = ready > 0 && (wait.revents & POLLIN);
    return {};
}

} // namespace port_transport
