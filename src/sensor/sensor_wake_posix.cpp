#include "sensor/SensorWake.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

// A pipe that a wake() writes a byte to: the sleep is a wait for it to become readable, with the
// time left to the deadline as its time-out. Unlike a condition variable's, the wait leaves no
// mutex to hand back, which would cost one more system call in every period.

struct SensorWake::Handles {
    int read = -1;
    int write = -1;
};

namespace {

void make_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Waits for the pipe to become readable, at most until `deadline` (none: without end); true
// when it did, and then everything in it has been read, so that the next sleep waits again.
bool wait_readable(int fd, const SensorWake::Steady::time_point* deadline) {
    using namespace std::chrono;
    for (;;) {
        timespec timeout{};
        if (deadline) {
            const nanoseconds left =
                std::max(nanoseconds(0), *deadline - SensorWake::Steady::now());
            timeout = {time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
        }
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::ppoll(&wait, 1, deadline ? &timeout : nullptr, nullptr);
        // A signal ends the wait early; the deadline has not moved, so the time left is taken
        // again.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char drain[64];
        while (::read(fd, drain, sizeof drain) == ssize_t(sizeof drain)) {
        }
        return true;
    }
}

} // namespace

SensorWake::SensorWake()
    : handles_(std::make_unique<Handles>()) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("the sensor thread's wake-up pipe could not be made");
    make_nonblocking(fds[0]);
    make_nonblocking(fds[1]);
    handles_->read = fds[0];
    handles_->write = fds[1];
}

SensorWake::~SensorWake() {
    ::close(handles_->read);
    ::close(handles_->write);
}

void SensorWake::wake() {
    const char byte = 1;
    // A full pipe holds a wake-up already.
    while (::write(handles_->write, &byte, 1) < 0 && errno == EINTR) {
    }
}

bool SensorWake::sleep_until(Steady::time_point deadline) {
    return wait_readable(handles_->read, &deadline);
}

void SensorWake::sleep() {
    wait_readable(handles_->read, nullptr);
}
