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
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

// PELORIN_BENCH_TAG, appended to the name of a measurement made under conditions of its own
// (such as a chosen placement on the CPUs), so that its figures stay apart from the others.
inline std::string run_tag() {
    const char* tag = std::getenv("PELORIN_BENCH_TAG");
    return tag ? std::string("-") + tag : std::string();
}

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
    // PELORIN_SIM_CPU places the sensors' threads on one CPU, so that a run can choose whether
    // they share a CPU with the measured program (which taskset places) or not.
    if (const char* cpu = std::getenv("PELORIN_SIM_CPU")) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(std::atoi(cpu), &set);
        ::sched_setaffinity(0, sizeof set, &set);
    }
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
    pid_t pid() const { return child_; }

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
    // The CPU it last ran on, and how often the scheduler has moved it between CPUs.
    int cpu = -1;
    long long migrations = 0;
};

// Adds one task's usage, read from its /proc folder (such as /proc/self/task/123): the CPU time
// the scheduler counted, its context switches, its CPU and its migrations.
inline void add_task_usage(const QString& dir, ThreadUsage& u) {
    QFile schedstat(dir + QStringLiteral("/schedstat"));
    if (schedstat.open(QIODevice::ReadOnly))
        u.cpu_seconds += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    QFile status(dir + QStringLiteral("/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:")) {
                const long long count = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
                u.switches += count;
                if (line.startsWith("voluntary"))
                    u.voluntary += count;
            }
    QFile stat(dir + QStringLiteral("/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The fields after the name in parentheses; the CPU is the 39th field of the line.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 36)
            u.cpu = fields.at(36).toInt();
    }
    QFile sched(dir + QStringLiteral("/sched"));
    if (sched.open(QIODevice::ReadOnly))
        for (const QByteArray& line : sched.readAll().split('\n'))
            if (line.startsWith("se.nr_migrations"))
                u.migrations += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
}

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
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray thread_name = comm.readAll().trimmed();
        add_task_usage(task + tid,
                       usage[tid == own                    ? "window"
                             : thread_name == process_name ? "unnamed"
                                                           : thread_name.toStdString()]);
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

// What the measured process causes without owning it: the simulated sensor's process, and the
// kernel's workers, which hand every request and every reply over between the two sides of a
// pseudo-terminal. The workers are counted machine-wide, so other work on the machine adds to
// them.
struct HostUsage {
    ThreadUsage sim_process; // every thread of the sensors' process
    ThreadUsage sim;         // the first simulated sensor's own thread
    ThreadUsage kworkers;
};

inline HostUsage host_usage(const SensorHost& host) {
    HostUsage usage;
    const QString task = QStringLiteral("/proc/%1/task/").arg(host.pid());
    bool first = true;
    for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        add_task_usage(task + tid, usage.sim_process);
        QFile comm(task + tid + QStringLiteral("/comm"));
        if (first && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "sim") {
            add_task_usage(task + tid, usage.sim);
            first = false;
        }
    }
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile comm(QStringLiteral("/proc/") + pid + QStringLiteral("/comm"));
        if (pid.at(0).isDigit() && comm.open(QIODevice::ReadOnly) &&
            comm.readAll().startsWith("kworker"))
            add_task_usage(QStringLiteral("/proc/") + pid, usage.kworkers);
    }
    return usage;
}

// Prints the simulated sensor's process and the kernel workers as "@thread" lines of `who`
// (threads "sim-process" and "kworkers"), and whether the thread `own`, which polls, ran on the
// same CPU as the simulated sensor's thread as "@result <who>_same_cpu": 1 when it did at both
// samples, 0 when at neither. A hand-over between two CPUs costs an interrupt on each side, so
// this says which of the two ways the scheduler placed them in this run.
inline void report_host_usage(const std::string& who, const std::string& own,
                              const std::map<std::string, ThreadUsage>& own_before,
                              const std::map<std::string, ThreadUsage>& own_after,
                              const HostUsage& before, const HostUsage& after, double wall) {
    const auto line = [&](const char* name, const ThreadUsage& b, const ThreadUsage& a) {
        std::printf("@thread %s %s %.9g %.9g %.9g\n", who.c_str(), name,
                    (a.cpu_seconds - b.cpu_seconds) / wall, double(a.switches - b.switches) / wall,
                    double(a.voluntary - b.voluntary) / wall);
    };
    line("sim-process", before.sim_process, after.sim_process);
    line("kworkers", before.kworkers, after.kworkers);
    std::fflush(stdout);
    const auto b = own_before.find(own);
    const auto a = own_after.find(own);
    if (b == own_before.end() || a == own_after.end() || before.sim.cpu < 0)
        return;
    report((who + "_same_cpu").c_str(),
           0.5 * ((b->second.cpu == before.sim.cpu) + (a->second.cpu == after.sim.cpu)));
    report((who + "_migrations_per_s").c_str(),
           double(a->second.migrations - b->second.migrations + after.sim.migrations -
                  before.sim.migrations) /
               wall);
}

} // namespace bench
