#pragma once

// What both measuring programs share: their figure lines, the simulated sensors in a child
// process (so that the CPU time and the context switches measured are the program's alone) and
// the usage of each thread of the measuring process.

#include "sim/SimulatedSensor.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline void report(const char* name, double value) {
    std::printf("@result %s %.9g\n", name, value);
    std::fflush(stdout);
}

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::exit(1);
}

// Nanoseconds on the steady clock, which every process on the machine shares.
inline qint64 steady_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t rank = std::size_t(std::ceil(p * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Answers the commands of the measuring process, one line each, until its pipe closes.
inline void serve_sensors(int count, int silent, FILE* in, FILE* out) {
    std::vector<std::unique_ptr<SimulatedSensor>> sensors;
    for (int i = 0; i < count; ++i) {
        sensors.push_back(std::make_unique<SimulatedSensor>());
        sensors.back()->set_silent(i < silent);
        std::fprintf(out, "%s\n", sensors.back()->device_path().toLocal8Bit().constData());
    }
    std::fflush(out);
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
        char command[32] = {};
        int index = 0;
        double arg = 0;
        double arg2 = 0;
        const int n = std::sscanf(line, "%31s %d %lf %lf", command, &index, &arg, &arg2);
        if (n < 2 || index < 0 || index >= count) {
            std::fprintf(out, "error\n");
        } else if (std::strcmp(command, "silent") == 0) {
            sensors[index]->set_silent(arg != 0);
            std::fprintf(out, "ok\n");
        } else if (std::strcmp(command, "chunks") == 0) {
            // Replies in pieces of `arg` bytes, `arg2` ms apart, as a USB adapter passes them on.
            sensors[index]->set_chunks(int(arg), int(arg2));
            std::fprintf(out, "ok\n");
        } else if (std::strcmp(command, "clear") == 0) {
            sensors[index]->clear_log();
            std::fprintf(out, "ok\n");
        } else if (std::strcmp(command, "stats") == 0) {
            // The combined reads that arrived in the window; `arg` is its length in seconds.
            std::vector<double> arrivals;
            for (const SimulatedSensor::Request& r : sensors[index]->requests())
                if (r.bytes == QByteArray("#R\x0a", 3))
                    arrivals.push_back(r.received_at);
            std::vector<double> intervals_ms;
            for (std::size_t i = 1; i < arrivals.size(); ++i)
                intervals_ms.push_back((arrivals[i] - arrivals[i - 1]) * 1000.0);
            std::fprintf(out, "%zu %.9g %.9g %.9g %.9g\n", arrivals.size(),
                         double(arrivals.size()) / arg, percentile(intervals_ms, 0.5),
                         percentile(intervals_ms, 0.99), percentile(intervals_ms, 1.0));
        } else {
            std::fprintf(out, "error\n");
        }
        std::fflush(out);
    }
}

// Simulated sensors in a child process; the first `silent` of them never answer. Made before
// the application and any thread exist, because the child is forked from this process.
class SensorHost {
public:
    SensorHost(int count, int silent) {
        int to_child[2];
        int from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
            fail("pipe failed");
        std::fflush(nullptr);
        child_ = ::fork();
        if (child_ < 0)
            fail("fork failed");
        if (child_ == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            serve_sensors(count, silent, ::fdopen(to_child[0], "r"), ::fdopen(from_child[1], "w"));
            std::_Exit(0);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_ = ::fdopen(to_child[1], "w");
        from_ = ::fdopen(from_child[0], "r");
        for (int i = 0; i < count; ++i)
            devices_.push_back(QString::fromStdString(read_line()));
    }

    ~SensorHost() {
        std::fclose(to_);
        std::fclose(from_);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }

    SensorHost(const SensorHost&) = delete;
    SensorHost& operator=(const SensorHost&) = delete;

    // COM1 is the first sensor, COM2 the second, and so on; the other names lead nowhere.
    std::function<QString(const QString&)> resolver() const {
        const QStringList devices = devices_;
        return [devices](const QString& com) {
            const int n = com.mid(3).toInt();
            return n >= 1 && n <= devices.size() ? devices.at(n - 1) : QString();
        };
    }

    // The slave devices to open, in order.
    const QStringList& devices() const { return devices_; }

    std::string command(const std::string& line) {
        std::fprintf(to_, "%s\n", line.c_str());
        std::fflush(to_);
        return read_line();
    }

private:
    std::string read_line() {
        char line[512];
        if (!std::fgets(line, sizeof line, from_))
            fail("the sensor process ended");
        std::string text(line);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    pid_t child_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    QStringList devices_;
};

inline double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ThreadUsage {
    double cpu_seconds = 0;
    // Each sleep and wake-up costs a context switch; on a virtual machine that is most of the
    // CPU time of a thread that wakes often.
    long long switches = 0;
    // Of those, the ones where the thread went to sleep; the rest were preemptions.
    long long voluntary = 0;
};

// The usage of each thread of this process, by thread name; the window thread is "window".
inline std::map<std::string, ThreadUsage> thread_usage() {
    std::map<std::string, ThreadUsage> usage;
    const QString own = QString::number(::getpid());
    QFile own_comm(QStringLiteral("/proc/self/comm"));
    own_comm.open(QIODevice::ReadOnly);
    // A std::thread carries the process's name.
    const QByteArray process_name = own_comm.readAll().trimmed();
    const QString task = QStringLiteral("/proc/self/task/");
    for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(task + tid + QStringLiteral("/comm"));
        QFile status(task + tid + QStringLiteral("/status"));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray thread_name = comm.readAll().trimmed();
        ThreadUsage& u = usage[tid == own                    ? "window"
                               : thread_name == process_name ? "unnamed"
                                                             : thread_name.toStdString()];
        // The thread's CPU clock, as pthread_getcpuclockid forms it from a thread id.
        const clockid_t clock = clockid_t((~clockid_t(tid.toInt()) << 3) | 6);
        timespec t{};
        if (::clock_gettime(clock, &t) == 0)
            u.cpu_seconds += double(t.tv_sec) + double(t.tv_nsec) / 1e9;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:")) {
                const long long count = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
                u.switches += count;
                if (line.startsWith("voluntary"))
                    u.voluntary += count;
            }
    }
    return usage;
}

// Prints each thread's use between two samples `wall` seconds apart, as "@thread <who> <thread>
// <share of one core> <context switches/s> <voluntary ones/s>", and the whole process's context
// switches as "@result <who>_switches_per_s".
inline void report_usage(const std::string& who, const std::map<std::string, ThreadUsage>& before,
                         const std::map<std::string, ThreadUsage>& after, double wall) {
    long long switches = 0;
    for (const auto& [thread, a] : after) {
        const auto found = before.find(thread);
        const ThreadUsage b = found == before.end() ? ThreadUsage() : found->second;
        switches += a.switches - b.switches;
        std::printf("@thread %s %s %.9g %.9g %.9g\n", who.c_str(), thread.c_str(),
                    (a.cpu_seconds - b.cpu_seconds) / wall, double(a.switches - b.switches) / wall,
                    double(a.voluntary - b.voluntary) / wall);
    }
    std::fflush(stdout);
    report((who + "_switches_per_s").c_str(), double(switches) / wall);
}

// The poll as the first sensor saw it since its log was last cleared, `wall` seconds ago:
// exchanges per second and the intervals between two requests.
inline void report_poll(const std::string& who, SensorHost& host, double wall) {
    const std::string stats = host.command("stats 0 " + std::to_string(wall));
    std::size_t count = 0;
    double rate = 0, p50 = 0, p99 = 0, longest = 0;
    if (std::sscanf(stats.c_str(), "%zu %lf %lf %lf %lf", &count, &rate, &p50, &p99, &longest) != 5)
        fail("no poll statistics");
    report((who + "_poll_rate_per_s").c_str(), rate);
    report((who + "_poll_interval_p99_s").c_str(), p99 / 1000.0);
    report((who + "_poll_interval_max_s").c_str(), longest / 1000.0);
}

} // namespace bench
