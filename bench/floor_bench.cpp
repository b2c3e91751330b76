// The floor: the least the monitor's work can cost on this machine, against which the program's
// own figures are judged. Raw system calls and three threads, no event loop: a poll thread that
// every 10 ms discards stale input, writes the combined read request and waits up to 1 s for its
// 30-byte reply; a recorder thread that wakes at each row instant of its grid and takes the
// latest values; and the main thread standing in for the window, woken for the readout once a
// second and for the chart every F = 0.1 s.
// Usage: pelorin_bench_floor [seconds] [row period in s] [chunk bytes] [chunk gap ms]; figures are
// printed as the window benchmark prints them ("@result", "@thread"). The simulated sensor runs in
// a child process, so every thread counted here is the floor's own.

#include "bench/raw_poll.h"
#include "bench/sensor_host.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

using namespace bench;

constexpr int reply_length = RawPoll::reply_length;
constexpr double chart_period_s = 0.1;

std::int64_t now_ns() {
    return RawPoll::now_ns();
}

void sleep_until(std::int64_t ns) {
    const timespec due = RawPoll::at(ns);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

// The latest reply, shared as the program shares its live values: under one small mutex.
struct Latest {
    std::mutex mutex;
    char reply[reply_length] = {};
    std::int64_t count = 0;
};

class Floor {
public:
    Floor(const QString& device, double row_period_s)
        : row_period_ns_(std::int64_t(row_period_s * 1e9))
        , poll_(device, [this](const char* reply) {
            std::lock_guard<std::mutex> lock(latest_.mutex);
            std::memcpy(latest_.reply, reply, reply_length);
            ++latest_.count;
        }) {}

    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    void start() {
        connected_ns_ = now_ns();
        poll_.start(connected_ns_, "poll");
        row_thread_ = std::thread([this] { record(); });
    }

    void stop() {
        stopping_ = true;
        poll_.stop();
        row_thread_.join();
    }

    // The window's part, on the calling thread until `until_ns`: the readout on its one-second
    // grid and the chart on its F grid, both counted from the connection. The readout falls
    // between two chart samples, so each is a wake-up of its own, as two timers are.
    void show_until(std::int64_t until_ns) {
        for (;;) {
            const std::int64_t since = now_ns() - connected_ns_;
            const std::int64_t chart_ns = std::int64_t(chart_period_s * 1e9);
            const std::int64_t next_chart = (since / chart_ns + 1) * chart_ns;
            const std::int64_t readout_offset = chart_ns / 2;
            std::int64_t next_readout =
                ((since - readout_offset) / 1000000000 + 1) * 1000000000 + readout_offset;
            if (since < readout_offset)
                next_readout = readout_offset;
            const std::int64_t next = connected_ns_ + std::min(next_chart, next_readout);
            if (next > until_ns)
                return;
            sleep_until(next);
            char text[64];
            {
                std::lock_guard<std::mutex> lock(latest_.mutex);
                float flow = 0;
                std::memcpy(&flow, latest_.reply + 20, sizeof flow);
                std::snprintf(text, sizeof text, "%.3f", double(flow));
            }
            if (next - connected_ns_ == next_chart)
                chart_.push_back(std::atof(text));
            else
                readout_.assign(text);
        }
    }

    std::int64_t timeouts() const { return poll_.timeouts(); }
    std::size_t rows() const { return rows_.size(); }

private:
    // One row per instant of the grid, taken when it is due.
    void record() {
        ::pthread_setname_np(::pthread_self(), "rows");
        for (std::int64_t row = 0; !stopping_; ++row) {
            sleep_until(connected_ns_ + row * row_period_ns_);
            Row r;
            {
                std::lock_guard<std::mutex> lock(latest_.mutex);
                std::memcpy(&r.flow, latest_.reply + 20, sizeof r.flow);
                r.clogging = latest_.reply[28];
            }
            r.time_s = double(row * row_period_ns_) / 1e9;
            rows_.push_back(r);
        }
    }

    struct Row {
        double time_s;
        float flow;
        char clogging;
    };

    std::int64_t row_period_ns_;
    std::int64_t connected_ns_ = 0;
    std::atomic<bool> stopping_{false};
    Latest latest_;
    std::vector<Row> rows_;
    std::vector<double> chart_;
    std::string readout_;
    std::thread row_thread_;
    // Last, so that its thread has ended before the values it writes to are gone.
    RawPoll poll_;
};

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 20;
    const double row_period_s = argc > 2 && std::atof(argv[2]) >= 0.01 ? std::atof(argv[2]) : 0.01;
    const int chunk_bytes = argc > 3 ? std::atoi(argv[3]) : 0;
    const int chunk_gap_ms = argc > 4 ? std::atoi(argv[4]) : 0;
    SensorHost host(1, 0);
    if (chunk_bytes > 0)
        host.command("chunks 0 " + std::to_string(chunk_bytes) + " " +
                     std::to_string(chunk_gap_ms));
    ::pthread_setname_np(::pthread_self(), "window");
    Floor floor(host.devices().front(), row_period_s);
    floor.start();
    // Settled first, as the program is before it is measured.
    floor.show_until(now_ns() + 2000000000LL);
    host.command("clear 0");
    const std::map<std::string, ThreadUsage> threads_before = thread_usage();
    const HostUsage host_before = host_usage(host);
    const double cpu_before = cpu_seconds();
    const std::int64_t wall_before = now_ns();
    floor.show_until(wall_before + std::int64_t(seconds * 1e9));
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = double(now_ns() - wall_before) / 1e9;
    const std::map<std::string, ThreadUsage> threads_after = thread_usage();
    const HostUsage host_after = host_usage(host);
    const std::string who = (chunk_bytes > 0    ? std::string("floor-chunked")
                             : row_period_s < 1 ? std::string("floor")
                                                : std::string("floor-1s")) +
                            run_tag();
    report_usage(who, threads_before, threads_after, wall);
    report_host_usage(who, "poll", threads_before, threads_after, host_before, host_after, wall);
    if (!run_tag().empty()) {
        report_poll(who, host, wall);
    } else if (chunk_bytes > 0) {
        report_poll("floor_chunked", host, wall);
    } else if (row_period_s < 1) {
        report("floor_cpu_share", cpu / wall);
        report_poll("floor", host, wall);
    }
    floor.stop();
    if (floor.timeouts() > 0)
        report((who + "_timeouts").c_str(), double(floor.timeouts()));
    return 0;
}
