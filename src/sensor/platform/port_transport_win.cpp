#include "sensor/platform/port_transport.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSocketNotifier>

// The toolkit's own waits, which on Windows stand on overlapped reads and writes of the port.

namespace port_transport {

namespace {

// Nothing may watch the port from the thread's event loop between exchanges: every notifier
// left on wakes the loop once more. The toolkit's waits switch them on, so they are switched off
// after each exchange; where the port has no socket notifiers, nothing changes.
void stop_watching(QSerialPort& port) {
    for (QSocketNotifier* notifier : port.findChildren<QSocketNotifier*>())
        notifier->setEnabled(false);
}

bool port_failed(const QSerialPort& port) {
    return !port.isOpen() ||
           (port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError);
}

// Failed with the port's own error text.
Outcome failed() {
    return Outcome{Outcome::Kind::failed, QString()};
}

} // namespace

// The adapter's latency is a setting of its driver here, made by hand (see the README).
void prepare(QSerialPort&) {}

Outcome discard_input(QSerialPort& port) {
    port.clear(QSerialPort::Input);
    return {};
}

Outcome write(QSerialPort& port, const QByteArray& frame, int timeout_ms) {
    if (port.write(frame) != frame.size())
        return failed();
    QElapsedTimer clock;
    clock.start();
    while (port.bytesToWrite() > 0) {
        const int left = timeout_ms - int(clock.elapsed());
        if (left <= 0 || !port.waitForBytesWritten(left)) {
            if (port_failed(port))
                return failed();
            return Outcome{Outcome::Kind::timed_out, QString()};
        }
    }
    return {};
}

Outcome read(QSerialPort& port, int length, int timeout_ms, QByteArray& reply) {
    QElapsedTimer clock;
    clock.start();
    while (port.bytesAvailable() < length) {
        const int left = timeout_ms - int(clock.elapsed());
        if (left <= 0)
            break;
        if (!port.waitForReadyRead(left)) {
            if (port_failed(port))
                return failed();
            port.clearError();
        }
    }
    reply = port.read(length);
    stop_watching(port);
    return {};
}

Outcome more_input(QSerialPort& port, int wait_ms, bool& more) {
    if (port.bytesAvailable() == 0 && !port.waitForReadyRead(wait_ms)) {
        if (port_failed(port))
            return failed();
        port.clearError();
    }
    more = port.bytesAvailable() > 0;
    stop_watching(port);
    return {};
}

} // namespace port_transport
