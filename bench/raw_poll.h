#pragma once

// The poll in raw system calls, the least an exchange can cost: every 10 ms it discards stale
// input, writes the combined read request and waits up to 1 s for its 30-byte reply. The floor
// runs it as its poll thread; the window benchmark can run it beside the program's own sensor
// thread, in the same process, so that the two meet the same machine at the same moment.

#include "bench/sensor_host.h"

#include <QString>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace bench {

class RawPoll {
public:
    static constexpr int period_ms = 10;
    static constexpr int read_timeout_ms = 1000;
    static constexpr int reply_length = 30;
    // Called on the poll thread with each whole reply.
    using Sink = std::function<void(const char* reply)>;

    RawPoll(const QString& device, Sink sink)
        : sink_(std::move(sink)) {
        fd_ = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            fail("cannot open the pseudo-terminal");
        termios settings{};
        ::tcgetattr(fd_, &settings);
        ::cfmakeraw(&settings);
        ::cfsetspeed(&settings, B115200);
        ::tcsetattr(fd_, TCSANOW, &settings);
        timer_ = ::timerfd_create(CLOCK_MONOTONIC, 0);
        if (timer_ < 0)
            fail("timerfd_create failed");
    }

    ~RawPoll() {
        stop();
        ::close(timer_);
        ::close(fd_);
    }

    RawPoll(const RawPoll&) = delete;
    RawPoll& operator=(const RawPoll&) = delete;

    // Polls from `first_ns` on the monotonic clock, every period after it, on a thread named
    // `name`.
    void start(std::int64_t first_ns, const char* name) {
        const itimerspec every{at(period_ms * 1000000LL), at(first_ns)};
        ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &every, nullptr);
        thread_ = std::thread([this, name] {
            ::pthread_setname_np(::pthread_self(), name);
            run();
        });
    }

    // Ends the thread after the exchange in progress.
    void stop() {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    std::int64_t timeouts() const { return timeouts_.load(); }

    static timespec at(std::int64_t ns) {
        return {time_t(ns / 1000000000), long(ns % 1000000000)};
    }

    static std::int64_t now_ns() {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

private:
    // One exchange per expiry of the timer; expiries missed during a long exchange are dropped,
    // as a periodic timer drops them.
    void run() {
        while (!stopping_) {
            std::uint64_t expiries = 0;
            if (::read(timer_, &expiries, sizeof expiries) != sizeof expiries)
                continue;
            ::tcflush(fd_, TCIFLUSH);
            static const char request[] = {0x23, 0x52, 0x0A};
            if (::write(fd_, request, sizeof request) != sizeof request)
                fail("cannot write the request");
            char reply[reply_length];
            int have = 0;
            const std::int64_t deadline = now_ns() + read_timeout_ms * 1000000LL;
            while (have < reply_length) {
                const std::int64_t left_ms = (deadline - now_ns() + 999999) / 1000000;
                if (left_ms <= 0)
                    break;
                pollfd wait{fd_, POLLIN, 0};
                if (::poll(&wait, 1, int(left_ms)) < 0 && errno != EINTR)
                    fail("poll failed");
                if (wait.revents & (POLLERR | POLLHUP | POLLNVAL))
                    fail("the pseudo-terminal failed");
                const ssize_t n = ::read(fd_, reply + have, std::size_t(reply_length - have));
                if (n > 0)
                    have += int(n);
            }
            if (have < reply_length) {
                ++timeouts_;
                continue;
            }
            sink_(reply);
        }
    }

    Sink sink_;
    int fd_ = -1;
    int timer_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> timeouts_{0};
    std::thread thread_;
};

} // namespace bench
