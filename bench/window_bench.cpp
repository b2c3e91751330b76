// The costs of the running program: the window's event-loop stalls, the poll rate, the CPU it
// takes and its start-up, with the real window, driver and sensor link on the offscreen platform.
// Usage: pelorin_bench_window MODE [seconds]; each figure is printed as "@result <name> <value>".
// The simulated sensors run in a child process, so that the CPU time measured here is the
// program's alone.

#include "sim/SimulatedSensor.h"
#include "window/Pelorin_GUI.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

void report(const char* name, double value) {
    std::printf("@result %s %.9g\n", name, value);
    std::fflush(stdout);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "pelorin_bench_window: %s\n", what);
    std::exit(1);
}

// Nanoseconds on the steady clock, which every process on the machine shares.
qint64 steady_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t rank = std::size_t(std::ceil(p * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Answers the commands of the measuring process, one line each, until its pipe closes.
void serve_sensors(int count, int silent, FILE* in, FILE* out) {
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
        const int n = std::sscanf(line, "%31s %d %lf", command, &index, &arg);
        if (n < 2 || index < 0 || index >= count) {
            std::fprintf(out, "error\n");
        } else if (std::strcmp(command, "silent") == 0) {
            sensors[index]->set_silent(arg != 0);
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
    Pelorin::PortResolver resolver() const {
        const QStringList devices = devices_;
        return [devices](const QString& com) {
            const int n = com.mid(3).toInt();
            return n >= 1 && n <= devices.size() ? devices.at(n - 1) : QString();
        };
    }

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

void run_for(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000.0), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool run_until(const std::function<bool()>& done, double timeout_s) {
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(int(timeout_s * 1000.0), &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// A zero-time timer on the window thread: the longest gap between two of its ticks is the
// longest time the event loop did not answer.
class StallProbe {
public:
    StallProbe() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        started_ = last_ = steady_ns();
        longest_ = 0;
        timer_.start();
    }
    // The longest gap in seconds.
    double stop() {
        tick();
        timer_.stop();
        return double(longest_) / 1e9;
    }
    // When the longest gap began, in seconds from start(): a stall the program causes comes at
    // the same moment in every run, one that the machine's load causes does not.
    double longest_at() const { return double(longest_start_ - started_) / 1e9; }

private:
    void tick() {
        const qint64 now = steady_ns();
        if (now - last_ > longest_) {
            longest_ = now - last_;
            longest_start_ = last_;
        }
        last_ = now;
    }

    QTimer timer_;
    qint64 started_ = 0;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    qint64 longest_start_ = 0;
};

double cpu_seconds() {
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
};

// The usage of each thread of this process, by thread name; the window thread is "window".
std::map<std::string, ThreadUsage> thread_usage() {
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
            if (line.contains("ctxt_switches:"))
                u.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return usage;
}

struct Program {
    explicit Program(SensorHost& host)
        : serialp(QStringLiteral("COM1"), host.resolver())
        , window(serialp) {
        window.show();
    }

    void connect() {
        window.button_connect->click();
        if (!run_until([this] { return window.connected(); }, 30))
            fail("the window did not connect");
    }

    Pelorin serialp;
    AnotherWindow2 window;
};

// The loop's longest stall while a scan meets three silent ports before it finds the sensor.
int stall_scan(int& argc, char** argv) {
    SensorHost host(4, 3);
    QApplication app(argc, argv);
    Program program(host);
    run_for(0.5);
    StallProbe probe;
    QElapsedTimer scan;
    probe.start();
    scan.start();
    program.connect();
    const double scan_s = double(scan.nsecsElapsed()) / 1e9;
    report("stall_scan_s", probe.stop());
    report("stall_scan_at", probe.longest_at());
    report("scan_duration_s", scan_s);
    return 0;
}

// The loop's longest stall around five seconds in which the connected sensor does not answer.
int stall_silent(int& argc, char** argv) {
    SensorHost host(1, 0);
    QApplication app(argc, argv);
    Program program(host);
    program.connect();
    run_for(1);
    StallProbe probe;
    probe.start();
    run_for(0.5);
    host.command("silent 0 1");
    run_for(5);
    host.command("silent 0 0");
    run_for(1.5);
    report("stall_silent_s", probe.stop());
    report("stall_silent_at", probe.longest_at());
    return 0;
}

int stall_normal(int& argc, char** argv, double seconds) {
    SensorHost host(1, 0);
    QApplication app(argc, argv);
    Program program(host);
    program.connect();
    run_for(1);
    StallProbe probe;
    probe.start();
    run_for(seconds);
    report("stall_normal_s", probe.stop());
    report("stall_normal_at", probe.longest_at());
    return 0;
}

int poll_rate(int& argc, char** argv, double seconds) {
    SensorHost host(1, 0);
    QApplication app(argc, argv);
    Program program(host);
    program.connect();
    run_for(1);
    host.command("clear 0");
    QElapsedTimer window;
    window.start();
    run_for(seconds);
    const double elapsed = double(window.nsecsElapsed()) / 1e9;
    const std::string stats = host.command("stats 0 " + std::to_string(elapsed));
    std::size_t count = 0;
    double rate = 0, p50 = 0, p99 = 0, longest = 0;
    if (std::sscanf(stats.c_str(), "%zu %lf %lf %lf %lf", &count, &rate, &p50, &p99, &longest) != 5)
        fail("no poll statistics");
    report("poll_rate_per_s", rate);
    report("poll_interval_p50_s", p50 / 1000.0);
    report("poll_interval_p99_s", p99 / 1000.0);
    report("poll_interval_max_s", longest / 1000.0);
    return 0;
}

// The process's CPU time per second of wall time, connected, in one of three activities.
int cpu_share(int& argc, char** argv, const char* activity, double seconds) {
    SensorHost host(1, 0);
    QApplication app(argc, argv);
    Program program(host);
    const bool chart = std::strcmp(activity, "chart") == 0;
    const bool acquisition = std::strcmp(activity, "acquisition") == 0;
    if (chart)
        program.window.selected_display_freq->setText(QStringLiteral("0.1"));
    program.connect();
    if (acquisition) {
        program.window.selected_freq->setText(QStringLiteral("0.01"));
        program.window.acqui_btn->click();
        if (!program.window.is_recording())
            fail("the acquisition did not start");
    }
    run_for(2);
    const std::map<std::string, ThreadUsage> threads_before = thread_usage();
    const double cpu_before = cpu_seconds();
    const qint64 wall_before = steady_ns();
    run_for(seconds);
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = double(steady_ns() - wall_before) / 1e9;
    // Where it goes: per thread, its share of one core and its context switches per second.
    for (const auto& [thread, after] : thread_usage()) {
        const auto found = threads_before.find(thread);
        const ThreadUsage before = found == threads_before.end() ? ThreadUsage() : found->second;
        std::printf("@thread %s %s %.9g %.9g\n", activity, thread.c_str(),
                    (after.cpu_seconds - before.cpu_seconds) / wall,
                    double(after.switches - before.switches) / wall);
    }
    const std::string name = std::string("cpu_") + activity + "_share";
    if (acquisition && !program.window.is_recording())
        fail("the acquisition ended by itself");
    report(name.c_str(), cpu / wall);
    return 0;
}

// In a child started by `startup`: the program itself, stopped once its window has drawn its
// first frame. The watcher is installed as the application is constructed, so run_pelorin runs
// unchanged.
qint64 main_entered_ns = 0;

class FirstFrameWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            QWidget* widget = static_cast<QWidget*>(watched);
            if (qobject_cast<AnotherWindow2*>(widget->window())) {
                last_paint_ = steady_ns();
                if (!seen_) {
                    seen_ = true;
                    // Every widget of the frame paints before the loop turns again.
                    QTimer::singleShot(0, this, [this] {
                        std::printf("@frame %lld %lld\n", static_cast<long long>(last_paint_),
                                    static_cast<long long>(main_entered_ns));
                        std::fflush(stdout);
                        QCoreApplication::quit();
                    });
                }
            }
        }
        return false;
    }

private:
    bool seen_ = false;
    qint64 last_paint_ = 0;
};

void watch_first_frame() {
    QCoreApplication::instance()->installEventFilter(
        new FirstFrameWatcher(QCoreApplication::instance()));
}

int startup_child(int argc, char** argv) {
    qAddPreRoutine(watch_first_frame);
    // The resolver is never asked: nothing is scanned before Connect is clicked.
    return run_pelorin(argc, argv, [](const QString&) { return QString(); });
}

// Starts the program `runs` times; the time from the start of each process, and from its
// main(), to the end of its first frame.
int startup(const char* self, int runs) {
    std::vector<double> from_spawn;
    std::vector<double> from_main;
    for (int run = 0; run < runs; ++run) {
        int out[2];
        if (::pipe(out) != 0)
            fail("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* args[] = {const_cast<char*>(self), const_cast<char*>("startup-child"), nullptr};
        pid_t child = 0;
        const qint64 spawned = steady_ns();
        if (::posix_spawn(&child, self, &actions, nullptr, args, environ) != 0)
            fail("the program could not be started");
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        FILE* lines = ::fdopen(out[0], "r");
        char line[256];
        long long frame = 0, entered = 0;
        while (std::fgets(line, sizeof line, lines))
            std::sscanf(line, "@frame %lld %lld", &frame, &entered);
        std::fclose(lines);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (frame == 0)
            fail("the program showed no frame");
        from_spawn.push_back(double(frame - spawned) / 1e9);
        from_main.push_back(double(frame - entered) / 1e9);
    }
    report("startup_from_process_s", percentile(from_spawn, 0.5));
    report("startup_from_main_s", percentile(from_main, 0.5));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    main_entered_ns = steady_ns();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string mode = argc > 1 ? argv[1] : "";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0;
    if (mode == "stall-scan")
        return stall_scan(argc, argv);
    if (mode == "stall-silent")
        return stall_silent(argc, argv);
    if (mode == "stall-normal")
        return stall_normal(argc, argv, seconds > 0 ? seconds : 10);
    if (mode == "poll-rate")
        return poll_rate(argc, argv, seconds > 0 ? seconds : 30);
    if (mode == "cpu-idle")
        return cpu_share(argc, argv, "idle", seconds > 0 ? seconds : 5);
    if (mode == "cpu-chart")
        return cpu_share(argc, argv, "chart", seconds > 0 ? seconds : 5);
    if (mode == "cpu-acquisition")
        return cpu_share(argc, argv, "acquisition", seconds > 0 ? seconds : 5);
    if (mode == "startup")
        return startup(argv[0], seconds > 0 ? int(seconds) : 7);
    if (mode == "startup-child")
        return startup_child(argc, argv);
    std::fprintf(stderr,
                 "usage: %s stall-scan | stall-silent | stall-normal [s] | poll-rate [s] | "
                 "cpu-idle [s] | cpu-chart [s] | cpu-acquisition [s] | startup [runs]\n",
                 argv[0]);
    return 2;
}
