#include "acquisition/AcquisitionRow.h"
#include "sim/SimulatedSensor.h"
#include "support/StallMeter.h"
#include "support/dialogs.h"
#include "support/ports.h"
#include "window/Pelorin_GUI.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

double resident_mib() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("soak: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

} // namespace

// A long run of the real window, in-process and offscreen, against the simulated sensor with the
// real clock: chart at F = 0.1 s and T = 30 s, one acquisition at 0.01 s throughout, and the
// sensor silent for a few seconds every few minutes. Saves the recording through the real save
// dialog and reports memory, rows and the file.
// Usage: pelorin-soak FILE.csv [duration_s=1800] [dropout_every_s=300] [dropout_s=4]
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: pelorin-soak FILE.csv [duration_s] [dropout_every_s] [dropout_s]\n",
                   stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString file_name = QString::fromLocal8Bit(argv[1]);
    const double duration_s = argc > 2 ? std::atof(argv[2]) : 1800;
    const double dropout_every_s = argc > 3 ? std::atof(argv[3]) : 300;
    const double dropout_s = argc > 4 ? std::atof(argv[4]) : 4;
    const double period_s = 0.01;
    QFile::remove(file_name); // an overwrite question would need an answer of its own

    SimulatedSensor sensor;
    const double started = SimulatedSensor::steady_seconds();
    sensor.set_signal([&](SimulatedSensor::Registers& r) {
        const double t = SimulatedSensor::steady_seconds() - started;
        r.flow = float(10.0 + 0.4 * std::sin(t / 7.0));
        r.clogging_code = std::fmod(t, 120.0) > 90.0 ? 2 : 0;
    });

    QApplication app(argc, argv);
    Pelorin serialp(QStringLiteral("COM1"), ports({{QStringLiteral("COM1"), &sensor}}));
    // Its own data folder, so that the soak's journal never lands among the user's, nor its
    // run log among the user's logs.
    QTemporaryDir data;
    qputenv("XDG_STATE_HOME", QFile::encodeName(data.filePath(QStringLiteral("state"))));
    AnotherWindow2 window(serialp, nullptr, wall_clock_seconds, data.filePath("journals"));
    window.show();
    window.selected_display_time->setText(QStringLiteral("30"));
    window.selected_display_freq->setText(QStringLiteral("0.1"));
    window.selected_freq->setText(QStringLiteral("0.01"));
    ModalWatcher watcher(answer_with_file(file_name));

    QElapsedTimer since_start;
    std::unique_ptr<StallMeter> stalls; // from the connection on

    double rss_start = 0;
    int dropouts = 0;
    QTimer dropout_timer;
    QTimer progress_timer;
    QObject::connect(&dropout_timer, &QTimer::timeout, [&] {
        ++dropouts;
        sensor.set_silent(true);
        report("%.0f s: sensor silent for %.0f s", since_start.elapsed() / 1000.0, dropout_s);
        QTimer::singleShot(int(dropout_s * 1000), [&] { sensor.set_silent(false); });
    });
    QObject::connect(&progress_timer, &QTimer::timeout, [&] {
        sensor.clear_log(); // the simulator logs every request; that is not the program's memory
        report("%.0f s: resident %.1f MiB, flow label %s, longest stall %lld ms",
               since_start.elapsed() / 1000.0, resident_mib(),
               qPrintable(window.output_FlowRate->text()), stalls->longest_ms);
    });

    auto finish = [&] {
        dropout_timer.stop();
        progress_timer.stop();
        sensor.clear_log();
        const double rss_end = resident_mib();
        const qint64 stall_ms = stalls->longest_ms; // the save dialog that follows is not a stall
        stalls.reset();
        const double elapsed = wall_clock_seconds() - window.start_time;
        window.acqui_btn->click(); // stops, joins the worker and saves through the dialog
        const bool save_ended = QTest::qWaitFor([&window] { return !window.saving(); }, 600000);
        const std::size_t rows = window.data().size();
        const double expected = std::floor(elapsed / period_s) + 1;
        QFile saved(file_name);
        qint64 lines = -1;
        if (saved.open(QIODevice::ReadOnly))
            lines = saved.readAll().count('\n');
        const double row_mib = double(rows) * sizeof(AcquisitionRow) / (1024.0 * 1024.0);
        report("elapsed %.2f s, %d drop-outs, longest event-loop stall %lld ms", elapsed, dropouts,
               stall_ms);
        report("resident at start %.1f MiB, at end %.1f MiB (growth %.1f MiB; the rows, kept in "
               "the journal, would take %.1f MiB as a list in memory)",
               rss_start, rss_end, rss_end - rss_start, row_mib);
        report("rows recorded %zu, elapsed/period + 1 = %.0f, missing %.0f (at most 1: the row "
               "due in the last 2 ms pass)",
               rows, expected, expected - double(rows));
        report("saved file %s: %lld rows after the header", qPrintable(file_name),
               lines > 0 ? lines - 1 : lines);
        report("dialogs: %s", qPrintable(watcher.seen().join(QStringLiteral(" / "))));
        const bool whole = save_ended && lines - 1 == qint64(rows) && expected - double(rows) <= 1;
        app.exit(whole ? 0 : 1);
    };

    QTimer::singleShot(0, [&] {
        window.button_connect->click();
        auto* wait = new QTimer(&app);
        QObject::connect(wait, &QTimer::timeout, [&, wait] {
            if (!window.connected())
                return;
            wait->deleteLater();
            window.acqui_btn->click();
            since_start.start();
            stalls = std::make_unique<StallMeter>();
            rss_start = resident_mib();
            report("connected; acquisition at %.2f s running; resident %.1f MiB", period_s,
                   rss_start);
            dropout_timer.start(int(dropout_every_s * 1000));
            progress_timer.start(60000);
            QTimer::singleShot(int(duration_s * 1000), finish);
        });
        wait->start(10);
    });
    return app.exec();
}
