#pragma once

#include <QByteArray>
#include <QString>

class QSerialPort;

// How bytes go to and come from an open serial port, which each platform does its own way: one
// implementation for POSIX systems (port_transport_posix.cpp) and one for Windows
// (port_transport_win.cpp). The protocol above them knows requests and replies only.
namespace port_transport {

struct Outcome {
    enum class Kind {
        done,
        timed_out,
        failed, // the port itself failed: it is of no further use
    };
    Kind kind = Kind::done;
    // Why it failed, when the platform knows better than the port's own error text.
    QString reason;

    bool failed() const { return kind == Kind::failed; }
};

// Prepares a port that has just been opened for the exchanges that follow.
void prepare(QSerialPort& port);
// Drops whatever input is waiting, so that the next reply read is the reply to the next request.
Outcome discard_input(QSerialPort& port);
// Writes the whole frame, waiting for room at most `timeout_ms` in all.
Outcome write(QSerialPort& port, const QByteArray& frame, int timeout_ms);
// Reads `length` bytes into `reply`, or as many as came within `timeout_ms` (then `reply` is
// shorter, and the outcome still done); failed only for a port that failed.
Outcome read(QSerialPort& port, int length, int timeout_ms, QByteArray& reply);
// Whether bytes stand behind the reply just read, waiting for them at most `wait_ms`; they are
// left in the port.
Outcome more_input(QSerialPort& port, int wait_ms, bool& more);

} // namespace port_transport
