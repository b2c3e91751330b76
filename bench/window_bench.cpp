// The costs of the running program: the window's event-loop stalls, the poll rate, the CPU it
// takes and its start-up, with the real window, driver and sensor link on the offscreen platform.
// Usage: pelorin_bench_window MODE [seconds]; each figure is printed as "@result <name> <value>".
// The simulated sensors run in a child process, so that the CPU time measured here is the
// program's alone.

#include "bench/raw_poll.h"
#include "bench/sensor_host.h"
#include "support/Rig.h"
#include "support/StallMeter.h"
#include "window/Pelorin_GUI.h"
#include "window/chart/ChartCanvas.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace bench;

void run_for(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000.0), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The event loop's longest stall over `seconds`, and when it began, as NAME_s and NAME_at.
void measure_stall(const std::string& name, double seconds) {
    StallMeter probe(false);
    probe.start();
    run_for(seconds);
    report((name + "_s").c_str(), probe.stop());
    report((name + "_at").c_str(), probe.longest_at());
}

// The real window and driver, on the real clock, with the sensors of `host`.
struct Program : Rig {
    explicit Program(SensorHost& host)
        : Rig(host.resolver(), false) {}

    void connect() {
        if (!Rig::connect(30000))
            fail("the window did not connect");
    }
};

// The loop's longest stall while a scan meets three silent ports before it finds the sensor.
int stall_scan(int& argc, char** argv) {
    SensorHost host(4, 3);
    QApplication app(argc, argv);
    Program program(host);
    run_for(0.5);
    StallMeter probe(false);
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
    StallMeter probe(false);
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
    measure_stall("stall_normal", seconds);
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

// This process's resident memory, in kB.
double resident_kb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    return 0;
}

// Counts the paint events of the widget it watches.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

// The process's CPU time per second of wall time, connected, in one of three activities. With
// `raw_poll`, a thread of this process ("raw-poll") polls a second simulated sensor of its own
// in raw system calls, as the floor's poll thread does, while the program runs: its CPU is left
// out of the process's share, and it tells what the program's sensor thread costs beyond the
// floor's poll in the same process at the same moment.
int cpu_share(int& argc, char** argv, const char* activity, double seconds, bool raw_poll = false) {
    SensorHost host(1, 0);
    QApplication app(argc, argv);
    Program program(host);
    const bool chart = std::strncmp(activity, "chart", 5) == 0;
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
    std::unique_ptr<SensorHost> raw_host;
    std::unique_ptr<RawPoll> raw;
    if (raw_poll) {
        raw_host = std::make_unique<SensorHost>(1, 0);
        raw = std::make_unique<RawPoll>(raw_host->devices().front(), [](const char*) {});
        raw->start(RawPoll::now_ns(), "raw-poll");
    }
    if (std::strncmp(activity, "chart-display", 13) == 0) {
        // On a display, a chart of about the area of the peers' plots (Kst's plot, as its
        // redraws damage the display, is about 998 x 363 pixels in its 998 x 468 window), so
        // that each redraw fills as many pixels: PELORIN_CANVAS_SIZE=WxH to choose another.
        QSize target(998, 363);
        const QByteArray asked = qgetenv("PELORIN_CANVAS_SIZE");
        int width = 0, height = 0;
        if (!asked.isEmpty() && std::sscanf(asked.constData(), "%dx%d", &width, &height) == 2)
            target = QSize(width, height);
        const QSize canvas = program.window.canvas->size();
        program.window.resize(program.window.size() + (target - canvas));
        run_for(0.5);
        std::printf("@canvas %s %dx%d\n", activity, program.window.canvas->width(),
                    program.window.canvas->height());
    }
    run_for(2);
    // The chart's replots and the canvas's paints, so that a share per redraw can be told.
    PaintCounter paints;
    program.window.canvas->installEventFilter(&paints);
    int replots = 0;
    QObject::connect(program.window.canvas, &QCustomPlot::afterReplot, &paints,
                     [&replots] { ++replots; });
    host.command("clear 0");
    const std::map<std::string, ThreadUsage> threads_before = thread_usage();
    const HostUsage host_before = host_usage(host);
    const double cpu_before = cpu_seconds();
    const double rss_before = resident_kb();
    const qint64 wall_before = steady_ns();
    paints.count = 0;
    replots = 0;
    run_for(seconds);
    double cpu = cpu_seconds() - cpu_before;
    const double wall = double(steady_ns() - wall_before) / 1e9;
    report((std::string(activity) + "_replots_per_s").c_str(), replots / wall);
    report((std::string(activity) + "_paints_per_s").c_str(), paints.count / wall);
    // Whether the memory stays flat over the span, and the exchanges the sensor saw.
    report((std::string(activity) + "_rss_growth_kb").c_str(), resident_kb() - rss_before);
    report_poll(activity, host, wall);
    // Where it goes: per thread, its share of one core and its context switches per second.
    const std::map<std::string, ThreadUsage> threads_after = thread_usage();
    const HostUsage host_after = host_usage(host);
    for (const auto& [thread, after] : threads_after) {
        const auto found = threads_before.find(thread);
        const ThreadUsage before = found == threads_before.end() ? ThreadUsage() : found->second;
        std::printf("@thread %s %s %.9g %.9g %.9g\n", activity, thread.c_str(),
                    (after.cpu_seconds - before.cpu_seconds) / wall,
                    double(after.switches - before.switches) / wall,
                    double(after.voluntary - before.voluntary) / wall);
    }
    report_host_usage(activity, "sensor", threads_before, threads_after, host_before, host_after,
                      wall);
    if (raw) {
        const auto before = threads_before.find("raw-poll");
        const auto after = threads_after.find("raw-poll");
        if (before == threads_before.end() || after == threads_after.end())
            fail("the raw poll thread was not found");
        cpu -= after->second.cpu_seconds - before->second.cpu_seconds;
        if (raw->timeouts() > 0)
            report((std::string(activity) + "_raw_poll_timeouts").c_str(), double(raw->timeouts()));
    }
    const std::string name = std::string("cpu_") + activity + "_share";
    if (acquisition && !program.window.is_recording())
        fail("the acquisition ended by itself");
    report(name.c_str(), cpu / wall);
    return 0;
}

// What the floor program (floor_bench.cpp) is compared with: connected, charting at F = 0.1 s
// and recording at `period_s`. Prints the whole process's CPU share and context switches per
// second, the same per thread, and the poll as the sensor saw it. With `stall`, the longest
// event-loop stall instead: its probe keeps the window thread busy, so it has runs of its own.
// With `chunk_bytes`, each reply comes in pieces `chunk_gap_ms` apart.
int scenario(int& argc, char** argv, double seconds, double period_s, bool stall, int chunk_bytes,
             int chunk_gap_ms) {
    SensorHost host(1, 0);
    if (chunk_bytes > 0)
        host.command("chunks 0 " + std::to_string(chunk_bytes) + " " +
                     std::to_string(chunk_gap_ms));
    QApplication app(argc, argv);
    Program program(host);
    program.window.selected_display_freq->setText(QStringLiteral("0.1"));
    program.connect();
    program.window.selected_freq->setText(QString::number(period_s));
    program.window.acqui_btn->click();
    if (!program.window.is_recording())
        fail("the acquisition did not start");
    run_for(2);
    if (stall) {
        measure_stall("scenario_stall", seconds);
        return 0;
    }
    host.command("clear 0");
    const std::map<std::string, ThreadUsage> threads_before = thread_usage();
    const HostUsage host_before = host_usage(host);
    const double cpu_before = cpu_seconds();
    const qint64 wall_before = steady_ns();
    run_for(seconds);
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = double(steady_ns() - wall_before) / 1e9;
    const std::map<std::string, ThreadUsage> threads_after = thread_usage();
    const HostUsage host_after = host_usage(host);
    if (!program.window.is_recording())
        fail("the acquisition ended by itself");
    const std::string who = (chunk_bytes > 0 ? std::string("program-chunked")
                             : period_s < 1  ? std::string("program")
                                             : std::string("program-1s")) +
                            run_tag();
    report_usage(who, threads_before, threads_after, wall);
    report_host_usage(who, "sensor", threads_before, threads_after, host_before, host_after, wall);
    if (!run_tag().empty()) {
        report_poll(who, host, wall);
    } else if (chunk_bytes > 0) {
        report_poll("program_chunked", host, wall);
    } else if (period_s < 1) {
        report("program_cpu_share", cpu / wall);
        report_poll("program", host, wall);
    }
    return 0;
}

// A live plotter doing the chart's redraws, for the program's CPU to be judged against: a flow
// sampled at 100 Hz (a line every 10 ms, written by this process, which is not counted), its view
// the last 30 s (3000 values), redrawn 10 times a second, in a 998x468 window on the display of
// DISPLAY. `which` is "kst" (kst2 following a file, its updates set to every 0.1 s by
// PELORIN_PEER_SETUP after its start) or "trend" (reading a pipe, drawing at 10 Hz);
// PELORIN_PEER replaces the command (FILE stands for the file or pipe). Prints
// "@result peer_<which>_cpu_share" for its process, all threads, "..._main_share" for its main
// thread and "..._source_share" for this process, which writes its data; when it cannot be
// started, a "@note" line and nothing else.
int peer(const std::string& which, double seconds) {
    const bool trend = which == "trend";
    QTemporaryDir folder;
    const QString data =
        folder.filePath(trend ? QStringLiteral("flow.fifo") : QStringLiteral("flow.txt"));
    // The plotter reads its settings from a configuration folder of its own.
    const QString config = folder.filePath(QStringLiteral("config"));
    QDir().mkpath(config + QStringLiteral("/kst"));
    QFile settings(config + QStringLiteral("/kst/application.conf"));
    if (!settings.open(QIODevice::WriteOnly) ||
        settings.write("[general]\nminimumupdateperiod=100\n") < 0)
        fail("cannot write the plotter's settings");
    settings.close();
    if (trend && ::mkfifo(QFile::encodeName(data).constData(), 0600) != 0)
        fail("cannot make the plotter's pipe");
    // Read and write, so that opening it waits for no reader; the plotter opens it by name.
    const int out = ::open(QFile::encodeName(data).constData(),
                           trend ? O_RDWR : O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0)
        fail("cannot write the plotter's file");
    int line = 0;
    const auto append = [out, &line, trend] {
        const double t = 0.01 * line++;
        const QByteArray flow = QByteArray::number(10.0 + 0.4 * std::sin(t / 7.0), 'f', 3);
        const QByteArray text = (trend ? flow : QByteArray::number(t, 'f', 2) + ' ' + flow) + '\n';
        if (::write(out, text.constData(), size_t(text.size())) != text.size())
            fail("cannot write to the plotter");
    };
    while (line < 3000)
        append();
    const QByteArray command = qgetenv("PELORIN_PEER");
    std::vector<std::string> words;
    if (!command.isEmpty()) {
        for (const QByteArray& word : command.split(' '))
            if (!word.isEmpty())
                words.push_back(word == "FILE" ? data.toStdString() : word.toStdString());
    } else if (trend) {
        words = {"trend", "-geometry", "998x468", "-p", "10", data.toStdString(), "3000"};
    } else {
        words = {"kst2", "-geometry", "998x468", data.toStdString(), "-n", "3000", "-x",
                 "1",    "-y",        "2"};
    }
    std::vector<char*> args;
    for (std::string& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    std::vector<std::string> environment_text;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0 &&
            std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            environment_text.emplace_back(*e);
    environment_text.push_back("XDG_CONFIG_HOME=" + config.toStdString());
    std::vector<char*> environment;
    for (std::string& e : environment_text)
        environment.push_back(e.data());
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned =
        ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::printf("@note the peer plotter %s could not be started: %s\n", args[0],
                    std::strerror(spawned));
        return 0;
    }
    int argc = 1;
    char name[] = "peer";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTimer writer;
    writer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&writer, &QTimer::timeout, append);
    writer.start(10);
    // Its start-up, and the first redraws of a full view, are not part of the figure.
    run_for(3);
    // What the caller does to the plotter once it runs (PELORIN_PEER_SETUP, a command run with
    // the plotter's display): Kst takes its update period from its settings dialog alone.
    const QByteArray setup = qgetenv("PELORIN_PEER_SETUP");
    if (!setup.isEmpty()) {
        const int status = std::system(setup.constData());
        if (status != 0)
            std::printf("@note the set-up of the peer plotter %s failed (%d)\n", args[0], status);
        std::printf("@result peer_%s_setup_ok %d\n", which.c_str(), status == 0 ? 1 : 0);
        run_for(2);
    }
    const auto process_cpu = [child] {
        ThreadUsage u;
        const QString task = QStringLiteral("/proc/%1/task/").arg(child);
        for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            add_task_usage(task + tid, u);
        return u;
    };
    const auto main_cpu = [child] {
        ThreadUsage u;
        add_task_usage(QStringLiteral("/proc/%1/task/%1").arg(child), u);
        return u;
    };
    // Its redraws, counted as the flushes of its window to the display by a probe event that
    // the caller set up (PELORIN_FLUSH_EVENT, such as a perf probe on QBackingStore::flush):
    // without one, its share per redraw cannot be told.
    const QByteArray flush_event = qgetenv("PELORIN_FLUSH_EVENT");
    const QString flush_counts = folder.filePath(QStringLiteral("flushes.csv"));
    pid_t counter = 0;
    if (!flush_event.isEmpty()) {
        const std::string pid = std::to_string(child);
        const std::string seconds_text = std::to_string(seconds);
        const std::string out = flush_counts.toStdString();
        std::vector<std::string> perf = {
            "perf", "stat", "-x", ",",     "-o",        out, "-e", flush_event.toStdString(),
            "-p",   pid,    "--", "sleep", seconds_text};
        std::vector<char*> perf_args;
        for (std::string& word : perf)
            perf_args.push_back(word.data());
        perf_args.push_back(nullptr);
        if (::posix_spawnp(&counter, "perf", nullptr, nullptr, perf_args.data(), environ) != 0)
            counter = 0;
    }
    const ThreadUsage main_before = main_cpu();
    const ThreadUsage before = process_cpu();
    // This process writes the plotter's data, as the simulated sensor feeds the program: it
    // is the plotter's data source, counted beside it.
    const double source_before = cpu_seconds();
    const qint64 wall_before = steady_ns();
    run_for(seconds);
    const double source_cpu = cpu_seconds() - source_before;
    const ThreadUsage after = process_cpu();
    const ThreadUsage main_after = main_cpu();
    const double wall = double(steady_ns() - wall_before) / 1e9;
    int status = 0;
    const bool ran = ::waitpid(child, &status, WNOHANG) == 0;
    ::kill(child, SIGTERM);
    ::waitpid(child, &status, 0);
    if (!ran) {
        std::printf("@note the peer plotter %s ended by itself\n", args[0]);
        return 0;
    }
    if (counter > 0) {
        ::waitpid(counter, &status, 0);
        QFile counts(flush_counts);
        if (counts.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : counts.readAll().split('\n')) {
                const QList<QByteArray> fields = line.split(',');
                bool number = false;
                const double flushes = fields.value(0).trimmed().toDouble(&number);
                // A plotter that is not drawn through Qt flushes nothing the probe sees.
                if (number && flushes > 0 && fields.size() > 2 && fields[2].contains(flush_event))
                    report(("peer_" + which + "_redraws_per_s").c_str(), flushes / wall);
            }
        }
    }
    report(("peer_" + which + "_cpu_share").c_str(),
           (after.cpu_seconds - before.cpu_seconds) / wall);
    report(("peer_" + which + "_main_share").c_str(),
           (main_after.cpu_seconds - main_before.cpu_seconds) / wall);
    report(("peer_" + which + "_source_share").c_str(), source_cpu / wall);
    ::close(out);
    std::printf(("@thread peer-" + which + " process %.9g %.9g %.9g\n").c_str(),
                (after.cpu_seconds - before.cpu_seconds) / wall,
                double(after.switches - before.switches) / wall,
                double(after.voluntary - before.voluntary) / wall);
    std::fflush(stdout);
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

int startup_child(int, char** argv) {
    qAddPreRoutine(watch_first_frame);
    // Started as the program is, without arguments: the mode word is this benchmark's own.
    int argc = 1;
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

// A flow around 10 µl/min with a little noise, the same for every run.
double flow_at(std::size_t i) {
    return 10.0 + 0.3 * std::sin(double(i) * 0.05) + 0.01 * double((i * 7919) % 13);
}

double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// One sample and the redraw it causes, painted: a function of its own, so that an instruction
// count can be taken of it alone (valgrind --tool=callgrind --toggle-collect=*redraw_once*).
[[gnu::noinline]] void redraw_once(FlowChart& chart, double flowrate) {
    chart.add_samples(flowrate);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCoreApplication::processEvents();
}

// The window thread's CPU time per chart redraw, the paint and the flush to the display
// included: a chart of the canvas's size in the window's first frame (or of `size`), at
// F = 0.1 s and T = 30 s, after `history` samples. Following, it draws the newest 300; with
// `whole`, the view has been zoomed out to every sample since the restart.
int replot_cost(int& argc, char** argv, std::size_t history, bool whole, int redraws, QSize size) {
    QApplication app(argc, argv);
    QSize canvas_size = size;
    if (canvas_size.isEmpty()) {
        Pelorin serialp(QStringLiteral("COM1"), [](const QString&) { return QString(); });
        AnotherWindow2 window(serialp, nullptr, wall_clock_seconds, QString());
        window.show();
        run_for(0.3);
        canvas_size = window.canvas->size();
    }
    // The window's own kind of canvas.
    ChartCanvas canvas;
    canvas.resize(canvas_size);
    canvas.show();
    FlowChart chart(&canvas);
    chart.restart(30.0, 0.1, flow_at(0), 0.0);
    // Taken while paused, the history costs no redraw each.
    chart.set_paused(true);
    for (std::size_t i = 1; i < history; ++i)
        chart.add_samples(flow_at(i));
    chart.set_paused(false);
    run_for(0.3);
    if (whole) {
        canvas.xAxis->setRange(-1.0, double(history) * 0.1 + 1.0);
        canvas.replot();
        run_for(0.3);
    }
    std::vector<double> per_redraw;
    for (int round = 0; round < 5; ++round) {
        const double before = thread_cpu_seconds();
        for (int i = 0; i < redraws; ++i)
            redraw_once(chart, flow_at(history + std::size_t(round * redraws + i)));
        per_redraw.push_back((thread_cpu_seconds() - before) / redraws);
    }
    std::printf("@canvas %dx%d on %s\n", canvas_size.width(), canvas_size.height(),
                qPrintable(QGuiApplication::platformName()));
    const std::string name =
        std::string("replot_") + (whole ? "whole_" : "following_") + std::to_string(history) + "_s";
    report(name.c_str(), percentile(per_redraw, 0.5));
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
    // The same on a real display (DISPLAY and QT_QPA_PLATFORM=xcb), beside the peer below.
    if (mode == "cpu-chart-display")
        return cpu_share(argc, argv, "chart-display", seconds > 0 ? seconds : 20);
    // The same with the floor's poll in a thread of the program's process.
    if (mode == "cpu-chart-display-raw")
        return cpu_share(argc, argv, "chart-display-raw", seconds > 0 ? seconds : 20, true);
    if (mode == "peer" || mode == "peer-kst")
        return peer("kst", seconds > 0 ? seconds : 20);
    if (mode == "peer-trend")
        return peer("trend", seconds > 0 ? seconds : 20);
    if (mode == "cpu-acquisition")
        return cpu_share(argc, argv, "acquisition", seconds > 0 ? seconds : 5);
    if (mode == "scenario")
        return scenario(argc, argv, seconds > 0 ? seconds : 20,
                        argc > 3 ? std::atof(argv[3]) : 0.01, false,
                        argc > 4 ? std::atoi(argv[4]) : 0, argc > 5 ? std::atoi(argv[5]) : 0);
    if (mode == "stall-scenario")
        return scenario(argc, argv, seconds > 0 ? seconds : 10, 0.01, true, 0, 0);
    if (mode == "replot") {
        // replot [samples] [whole | following] [WIDTHxHEIGHT] [redraws]
        int width = 0, height = 0;
        if (argc > 4 && std::sscanf(argv[4], "%dx%d", &width, &height) != 2)
            fail("the canvas size is WIDTHxHEIGHT");
        return replot_cost(argc, argv, seconds > 0 ? std::size_t(seconds) : 300,
                           argc > 3 && std::strcmp(argv[3], "whole") == 0,
                           argc > 5 ? std::max(1, std::atoi(argv[5])) : 200, QSize(width, height));
    }
    if (mode == "startup")
        return startup(argv[0], seconds > 0 ? int(seconds) : 7);
    if (mode == "startup-child")
        return startup_child(argc, argv);
    std::fprintf(
        stderr,
        "usage: %s stall-scan | stall-silent | stall-normal [s] | poll-rate [s] | "
        "cpu-idle [s] | cpu-chart [s] | cpu-chart-display [s] | cpu-chart-display-raw [s] | "
        "peer-kst [s] | peer-trend [s] | cpu-acquisition [s] | "
        "scenario [s] [period] [chunk bytes] [chunk gap ms] | stall-scenario [s] | "
        "replot [samples] [whole|following] [WxH] [redraws] | startup [runs]\n",
        argv[0]);
    return 2;
}
