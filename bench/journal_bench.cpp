// The costs of a recording's journal and of the recorder's waiting.
// Usage: pelorin_bench_journal MODE [seconds | runs]; each figure is printed as
// "@result <name> <value>" for scripts/run-benchmarks to gather.
//   bytes             journal bytes per row over 100 000 rows with a few liquids
//   recorder-plain    the recorder at 0.01 s for `seconds` without a journal: its thread's CPU
//   recorder-journal  the same with a journal, and the journal thread's own figures
//   recorder-slow     the recorder at a 1 s period: its context switches per second
//   kill              `runs` recordings at 0.01 s in a child, each killed at a random moment:
//                     the time from the last journaled row to the kill
//   recover           a 1 000 000-row journal read back and saved as CSV
//   day               a 24-hour journal at 0.01 s (8 640 000 rows): the claim the offer shows
//                     from, the reading through that fills in its rows, the streamed save, and
//                     the peak memory (VmHWM) over all of it
//   many              500 small journals taken up beside the window: the time until the first
//                     is claimed (when the offer shows), until all are, and until all are read
//   recovery-list     `journals` (3000 unless told) unfinished journals of 1 000 rows listed by
//                     the window's recovery dialog: the longest the window thread is held, the
//                     time until the list's first row, and until every journal is read through
//   save-day          a 24-hour recording in memory saved as after Stop: the time and what
//                     the save adds to the peak memory of its rows
//   memory            a recording at 0.01 s with its journal over `seconds` of its own clock
//                     (600 unless told): the resident memory it adds, per hour of recording

#include "acquisition/Recorder.h"
#include "acquisition/csv_writer.h"
#include "acquisition/journal/JournalRecovery.h"
#include "acquisition/journal/JournalWriter.h"
#include "common/clock.h"
#include "common/numbers.h"
#include "support/StallMeter.h"
#include "window/dialogs/RecordingDialogs.h"
#include "window/dialogs/RecoveryDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

void report(const char* name, double value) {
    std::printf("@result %s %.9g\n", name, value);
    std::fflush(stdout);
}

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "pelorin_bench_journal: %s\n", why);
    std::exit(1);
}

double flow_at(std::size_t i) {
    return round_decimal(10.0 + 0.4 * std::sin(double(i) / 7.0), 3);
}

long thread_id() {
    return long(::syscall(SYS_gettid));
}

struct ThreadUsage {
    double cpu_seconds = 0;
    long long switches = 0;
};

ThreadUsage usage_of(long tid) {
    ThreadUsage u;
    // The thread's CPU clock, as pthread_getcpuclockid forms it from a thread id.
    const clockid_t clock = clockid_t((~clockid_t(tid) << 3) | 6);
    timespec t{};
    if (::clock_gettime(clock, &t) == 0)
        u.cpu_seconds = double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                u.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return u;
}

// The thread of this process named `name`, or 0.
long thread_named(const QByteArray& name) {
    const QString task = QStringLiteral("/proc/self/task/");
    for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(task + tid + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return tid.toLong();
    }
    return 0;
}

int bytes_per_row() {
    QTemporaryDir dir;
    JournalWriter writer;
    if (!writer.open(dir.path(), 1689157149.25, 0.01, nullptr))
        fail("the journal could not be opened");
    const QString liquids[] = {QStringLiteral("Water"), QStringLiteral("Ethanol"),
                               QStringLiteral("DMEM with 10%FBS")};
    AcquisitionData data;
    const std::size_t rows = 100000;
    for (std::size_t i = 0; i < rows; ++i) {
        const QString& liquid = liquids[(i / 10000) % 3];
        data.append(1689157149.25 + double(i) * 0.01, round_decimal(double(i) * 0.01, 2),
                    flow_at(i), Clogging::No, liquid);
        writer.append(data.rows.back(), liquid);
    }
    writer.finish();
    report("journal_bytes_per_row", double(QFileInfo(writer.path()).size()) / double(rows));
    return 0;
}

// The recorder on the wall clock for `seconds`; its thread found through the clock it reads.
int recorder_run(double period, double seconds, bool journal) {
    QTemporaryDir dir;
    LiveValues live(QStringLiteral("Water"));
    std::atomic<long> worker{0};
    Recorder recorder(live, [&worker] {
        worker.store(thread_id(), std::memory_order_relaxed);
        return wall_clock_seconds();
    });
    recorder.start(period, wall_clock_seconds(), journal ? dir.path() : QString());
    // From the first pass on, so that the thread's start is left out.
    while (worker.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The journal's thread runs from the journal's opening, just after the worker's start.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long tid = worker.load();
    const long journal_tid = journal ? thread_named("journal") : 0;
    if (journal && journal_tid == 0)
        fail("the journal's thread was not found");
    const ThreadUsage before = usage_of(tid);
    const ThreadUsage journal_before = journal_tid ? usage_of(journal_tid) : ThreadUsage{};
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds);
         ++i) {
        live.set_reading(flow_at(std::size_t(i)), Clogging::No, quint64(i) + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const ThreadUsage after = usage_of(tid);
    const ThreadUsage journal_after = journal_tid ? usage_of(journal_tid) : ThreadUsage{};
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    recorder.request_stop();
    recorder.join();
    const double rows = elapsed / period;
    const double cpu = (after.cpu_seconds - before.cpu_seconds) / elapsed;
    const double switches = double(after.switches - before.switches);
    if (period < 0.1) {
        report(journal ? "recorder_cpu_share_journal" : "recorder_cpu_share_plain", cpu);
        report(journal ? "recorder_switches_per_row_journal" : "recorder_switches_per_row_plain",
               switches / rows);
    } else {
        report("recorder_switches_per_s_1s", switches / elapsed);
    }
    if (journal) {
        report("journal_thread_cpu_share",
               (journal_after.cpu_seconds - journal_before.cpu_seconds) / elapsed);
        report("journal_thread_switches_per_s",
               double(journal_after.switches - journal_before.switches) / elapsed);
        if (const std::shared_ptr<JournalWriter> kept = recorder.take_journal())
            kept->remove();
    }
    return 0;
}

// The child of `kill`: records at 0.01 s into `folder` until it is killed.
int record_until_killed(const QString& folder) {
    LiveValues live(QStringLiteral("Water"));
    Recorder recorder(live, wall_clock_seconds);
    recorder.start(0.01, wall_clock_seconds(), folder);
    for (std::size_t i = 0; i < 6000; ++i) {
        live.set_reading(flow_at(i), Clogging::No, quint64(i) + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 1;
}

int kill_runs(int runs) {
    std::vector<double> losses;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir dir;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("child"), dir.path()});
        if (!child.waitForStarted())
            fail("the recording child did not start");
        // Between one and three seconds in, unrelated to the journal's writes.
        const double wait_s = 1.0 + 2.0 * QRandomGenerator::global()->generateDouble();
        std::this_thread::sleep_for(std::chrono::duration<double>(wait_s));
        const double killed_at = wall_clock_seconds();
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        auto claimed = claim_unfinished_journals(dir.path());
        const AcquisitionData rows =
            claimed.size() == 1 ? claimed.front()->load() : AcquisitionData();
        if (rows.empty())
            fail("the killed recording left no journal with rows");
        losses.push_back(killed_at - rows.rows.back().stamp_seconds);
        claimed.front()->remove();
    }
    std::sort(losses.begin(), losses.end());
    report("journal_kill_loss_max_s", losses.back());
    report("journal_kill_loss_median_s", losses[losses.size() / 2]);
    return 0;
}

int recover_million(int runs) {
    QTemporaryDir dir;
    {
        JournalWriter writer;
        if (!writer.open(dir.path(), 1689157149.25, 0.01, nullptr))
            fail("the journal could not be opened");
        const QString liquid = QStringLiteral("Water");
        for (std::size_t i = 0; i < 1000000; ++i) {
            const double time = double(i) * 0.01;
            writer.append(AcquisitionRow{1689157149.25 + time, round_decimal(time, 2), flow_at(i),
                                         true, Clogging::No, 0},
                          liquid);
        }
        writer.finish();
    }
    const QString csv = dir.filePath(QStringLiteral("recovered.csv"));
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto claimed = claim_unfinished_journals(dir.path());
        const AcquisitionData rows =
            claimed.size() == 1 ? claimed.front()->load() : AcquisitionData();
        const double read_s = double(timer.nsecsElapsed()) / 1e9;
        if (rows.size() != 1000000)
            fail("the journal did not read back whole");
        const SaveResult error = save_csv(csv, rows);
        if (!error.saved())
            fail(qPrintable(error.reason));
        const double total_s = double(timer.nsecsElapsed()) / 1e9;
        report("journal_recover_read_s", read_s);
        report("journal_recover_total_s", total_s);
    }
    return 0;
}

// The peak resident memory of this process so far, in MB.
double peak_memory_mb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The resident memory of this process now, in bytes.
double resident_bytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024.0;
    return 0;
}

// The recorder and its journal on a clock moved here one period at a time, once the row of the
// last instant is taken, so that every grid instant gets its row whatever the machine's speed
// and the recording's length is the clock's, not the time the run takes.
int memory_growth(double seconds) {
    QTemporaryDir dir;
    LiveValues live(QStringLiteral("Water"));
    const double start = 1689157149.25;
    const double period = 0.01;
    std::atomic<double> now{start};
    const Clock clock = [&now] {
        return now.load();
    };
    Recorder recorder(live, clock, clock);
    recorder.start(period, start, dir.path(), start);
    const std::size_t rows = std::size_t(std::llround(seconds / period));
    // Past the start-up's own allocations (threads, the journal's first buffers).
    const std::size_t warm_rows = std::min<std::size_t>(rows / 10, 3000);
    const auto wait_for_rows = [&recorder](std::size_t n) {
        while (recorder.rows_taken() < n)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    double warm_bytes = 0;
    double warm_clock = start;
    for (std::size_t i = 1; i < rows; ++i) {
        wait_for_rows(i);
        if (i == warm_rows) {
            warm_bytes = resident_bytes();
            warm_clock = now.load();
        }
        live.set_reading(flow_at(i), Clogging::No, quint64(i));
        // A little after the instant, as the grid is a sum of periods.
        now.store(start + double(i) * period + period / 10);
    }
    wait_for_rows(rows);
    // The journal's writes of the last half second are in too.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * JournalWriter::write_interval_ms));
    const double end_bytes = resident_bytes();
    const double span_s = now.load() - warm_clock;
    recorder.request_stop();
    recorder.join();
    if (recorder.rows_taken() < rows)
        fail("the recorder missed rows");
    const double growth = end_bytes - warm_bytes;
    report("recording_memory_growth_mb_per_h", growth / span_s * 3600.0 / (1024.0 * 1024.0));
    report("recording_memory_bytes_per_row", growth / (span_s / period));
    if (const std::shared_ptr<JournalWriter> kept = recorder.take_journal())
        kept->remove();
    return 0;
}

void write_journal(const QString& folder, std::size_t rows) {
    JournalWriter writer;
    if (!writer.open(folder, 1689157149.25, 0.01, nullptr))
        fail("the journal could not be opened");
    const QString liquid = QStringLiteral("Water");
    for (std::size_t i = 0; i < rows; ++i) {
        const double time = double(i) * 0.01;
        writer.append(AcquisitionRow{1689157149.25 + time, round_decimal(time, 2), flow_at(i), true,
                                     Clogging::No, 0},
                      liquid);
        // Handed over in pieces, as a recording does, so the writer's buffer stays small.
        if ((i & 0xFFFF) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.finish();
}

// A day's journal taken up as the window does: the claim before the offer shows, the reading
// through on the offer's thread, and the save streamed from the journal with its progress.
int recover_day() {
    QTemporaryDir dir;
    constexpr std::size_t rows = 8640000;
    write_journal(dir.path(), rows);
    const double written_mb = peak_memory_mb();
    // The peak from here on is the recovery's own (Linux resets VmHWM on "5").
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    QElapsedTimer timer;
    timer.start();
    auto claimed = claim_unfinished_journals(dir.path());
    const double claim_s = double(timer.nsecsElapsed()) / 1e9;
    if (claimed.size() != 1)
        fail("the journal was not claimed");
    const UnfinishedJournal& journal = *claimed.front();
    timer.restart();
    const JournalScan scan = journal.scan();
    const double scan_s = double(timer.nsecsElapsed()) / 1e9;
    if (scan.rows != rows || scan.damaged())
        fail("the journal did not read through whole");
    const QString csv = dir.filePath(QStringLiteral("day.csv"));
    SaveProgress progress;
    timer.restart();
    const SaveResult error = save_csv_from(
        csv,
        [&journal](CsvRowWriter& out, SaveProgress* p, SaveResult*) {
            return journal
                .scan([&out](const AcquisitionRow& row,
                             const QStringList& liquids) { return out.row(row, liquids); },
                      p)
                .complete;
        },
        &progress);
    const double save_s = double(timer.nsecsElapsed()) / 1e9;
    if (!error.saved())
        fail(qPrintable(error.reason));
    report("journal_day_claim_s", claim_s);
    report("journal_day_scan_s", scan_s);
    report("journal_day_save_s", save_s);
    report("journal_day_csv_mb", double(QFileInfo(csv).size()) / 1e6);
    report("journal_day_peak_mb_writing", written_mb);
    report("journal_day_peak_mb", peak_memory_mb());
    return 0;
}

int save_day() {
    QTemporaryDir dir;
    AcquisitionData data;
    for (std::size_t i = 0; i < 8640000; ++i) {
        const double time = double(i) * 0.01;
        data.append(1689157149.25 + time, round_decimal(time, 2), flow_at(i), Clogging::No,
                    QStringLiteral("Water"));
    }
    const double rows_mb = peak_memory_mb();
    SaveProgress progress;
    QElapsedTimer timer;
    timer.start();
    const SaveResult error = save_csv(dir.filePath(QStringLiteral("day.csv")), data, &progress);
    const double save_s = double(timer.nsecsElapsed()) / 1e9;
    if (!error.saved())
        fail(qPrintable(error.reason));
    report("recording_day_save_s", save_s);
    report("recording_day_rows_peak_mb", rows_mb);
    report("recording_day_save_added_mb", peak_memory_mb() - rows_mb);
    return 0;
}

int claim_many() {
    QTemporaryDir dir;
    for (int i = 0; i < 500; ++i)
        write_journal(dir.path(), 100);
    // As the offer takes them up: on the recovery's own thread, each handed over as it is
    // claimed. The window thread only starts it.
    std::atomic<double> first_s{-1};
    std::atomic<double> claimed_s{-1};
    std::atomic<double> read_s{-1};
    std::atomic<int> claimed{0};
    std::atomic<int> read{0};
    std::vector<std::unique_ptr<UnfinishedJournal>> journals(500);
    QElapsedTimer timer;
    JournalRecovery::Handlers handlers;
    handlers.claimed = [&](int id, std::unique_ptr<UnfinishedJournal> journal) {
        if (claimed.fetch_add(1) == 0)
            first_s.store(double(timer.nsecsElapsed()) / 1e9);
        if (id >= 0 && id < int(journals.size()))
            journals[std::size_t(id)] = std::move(journal);
    };
    handlers.all_claimed = [&](int) {
        claimed_s.store(double(timer.nsecsElapsed()) / 1e9);
    };
    handlers.read = [&](int, const JournalScan&) {
        if (read.fetch_add(1) + 1 == 500)
            read_s.store(double(timer.nsecsElapsed()) / 1e9);
    };
    timer.start();
    JournalRecovery recovery(dir.path(), std::move(handlers));
    recovery.start();
    const double started_s = double(timer.nsecsElapsed()) / 1e9;
    while (read_s.load() < 0 && timer.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (claimed.load() != 500 || read.load() != 500)
        fail("the journals were not all claimed and read");
    report("journal_many_window_thread_s", started_s);
    report("journal_many_first_s", first_s.load());
    report("journal_many_claim_s", claimed_s.load());
    report("journal_many_read_s", read_s.load());
    report("journal_many_peak_mb", peak_memory_mb());
    return 0;
}

// The window's list of unfinished recordings over `journals` journals: how long at most the
// window thread is held at a time, when the list shows its first row, and when every journal has
// been read through (no row says it is still being read).
int recovery_list(int journals) {
    QTemporaryDir dir;
    write_journal(dir.path(), 1000);
    const QStringList written = QDir(dir.path()).entryList({QStringLiteral("*.journal")});
    if (written.size() != 1)
        fail("the journal was not written");
    const QString first = dir.filePath(written.front());
    // Copies under names of a process that has gone, each one journal of its own to the list.
    for (int i = 1; i < journals; ++i) {
        const QString name =
            QStringLiteral("recording-20230712-101909-1-%1.journal").arg(i, 5, 10, QChar('0'));
        if (!QFile::copy(first, dir.filePath(name)))
            fail("a journal could not be copied");
    }
    RecordingDialogs dialogs(nullptr);
    StallMeter stalls;
    QElapsedTimer timer;
    timer.start();
    RecoveryDialog* dialog = RecoveryDialog::offer(dir.path(), dialogs, nullptr);
    double first_s = -1;
    double read_s = -1;
    const QString reading = QStringLiteral("Reading\u2026");
    // Looked at twenty times a second, so that looking costs the window thread little.
    QTimer look;
    look.setInterval(50);
    QObject::connect(&look, &QTimer::timeout, [&] {
        QTreeWidget* list = dialog->list_recordings;
        const int count = list->topLevelItemCount();
        if (count > 0 && first_s < 0)
            first_s = double(timer.nsecsElapsed()) / 1e9;
        if (count < journals)
            return;
        for (int i = count - 1; i >= 0; --i)
            if (list->topLevelItem(i)->text(2) == reading)
                return;
        read_s = double(timer.nsecsElapsed()) / 1e9;
        QCoreApplication::quit();
    });
    look.start();
    QTimer::singleShot(300000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    const double held_s = stalls.stop();
    if (read_s < 0)
        fail("the journals were not all listed and read");
    dialog->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QByteArray name = "recovery_list_" + QByteArray::number(journals);
    report((name + "_longest_hold_s").constData(), held_s);
    report((name + "_first_row_s").constData(), first_s);
    report((name + "_all_read_s").constData(), read_s);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const double number = argc > 2 ? std::atof(argv[2]) : 0;
    if (mode == QLatin1String("recovery-list")) {
        QApplication app(argc, argv);
        return recovery_list(number > 0 ? int(number) : 3000);
    }
    QCoreApplication app(argc, argv);
    if (mode == QLatin1String("bytes"))
        return bytes_per_row();
    if (mode == QLatin1String("recorder-plain"))
        return recorder_run(0.01, number > 0 ? number : 10, false);
    if (mode == QLatin1String("recorder-journal"))
        return recorder_run(0.01, number > 0 ? number : 10, true);
    if (mode == QLatin1String("recorder-slow"))
        return recorder_run(1.0, number > 0 ? number : 10, false);
    if (mode == QLatin1String("kill"))
        return kill_runs(number > 0 ? int(number) : 8);
    if (mode == QLatin1String("child") && argc > 2)
        return record_until_killed(QString::fromLocal8Bit(argv[2]));
    if (mode == QLatin1String("recover"))
        return recover_million(number > 0 ? int(number) : 3);
    if (mode == QLatin1String("day"))
        return recover_day();
    if (mode == QLatin1String("many"))
        return claim_many();
    if (mode == QLatin1String("save-day"))
        return save_day();
    if (mode == QLatin1String("memory"))
        return memory_growth(number > 0 ? number : 600);
    std::fprintf(stderr, "usage: pelorin_bench_journal bytes | recorder-plain [s] | "
                         "recorder-journal [s] | recorder-slow [s] | kill [runs] | "
                         "recover [runs] | day | many | recovery-list [journals] | save-day | "
                         "memory [s]\n");
    return 2;
}
