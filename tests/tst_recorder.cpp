#include "acquisition/Recorder.h"
#include "acquisition/RowEvents.h"
#include "acquisition/csv_writer.h"
#include "common/numbers.h"
#include "support/FakeClock.h"
#include "support/recorded_rows.h"
#include "support/test_main.h"

#include <QFile>
#include <QtTest>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr double start_s = 1689157149.0;

QString times_text(const QVector<double>& times) {
    QStringList texts;
    for (double time : times)
        texts.append(number_text(time));
    return texts.join(' ');
}

struct Fixture {
    // With a grid clock of its own, or the wall clock serving as both.
    explicit Fixture(bool own_grid_clock = false)
        : recorder(std::make_unique<Recorder>(live, clock.function(),
                                              own_grid_clock ? clock.grid_function() : Clock())) {}

    LiveValues live{"Water"};
    FakeClock clock{start_s};
    std::unique_ptr<Recorder> recorder;

    bool step_to(double elapsed_s) { return clock.step_to(elapsed_s); }

    // The last recording's rows, handed over as to a save; kept in `taken`.
    const AcquisitionData& take() {
        taken = read_all(recorder->take_rows());
        return taken;
    }
    AcquisitionData taken;

    // The rows' Time fields as number text, so that a failure shows them.
    QString times_after_stop() {
        recorder->request_stop();
        if (!recorder->join())
            return "no worker";
        QVector<double> times;
        for (const AcquisitionRow& row : take().rows)
            times.append(row.time);
        return times_text(times);
    }
};

} // namespace

Q_DECLARE_METATYPE(std::optional<Clogging>)

class TestRecorder : public QObject {
    Q_OBJECT

private slots:
    void a_stall_too_long_skips_to_the_last_instant_due_data();
    void a_stall_too_long_skips_to_the_last_instant_due();
    void a_pass_waits_for_its_next_instant_data();
    void a_pass_waits_for_its_next_instant();
    void the_clock_is_trusted_only_while_it_keeps_pace();
    void rows_taken_late_after_a_long_stall_are_one_catch_up();
    void clogging_mapping_data();
    void clogging_mapping();
    void rows_on_the_grid_data();
    void rows_on_the_grid();
    void rows_carry_the_values_of_their_pass();
    void lifecycle();
    void a_stop_right_after_the_start_keeps_the_first_row();
    void a_step_of_the_wall_clock_changes_only_the_stamps_data();
    void a_step_of_the_wall_clock_changes_only_the_stamps();
    void a_stopped_process_leaves_one_gap_without_filler();
    void stop_while_waiting_for_a_distant_row_data();
    void stop_while_waiting_for_a_distant_row();
    void rows_tell_their_outages_and_episodes_data();
    void rows_tell_their_outages_and_episodes();
};

void TestRecorder::clogging_mapping_data() {
    // The verdict comes as the sensor's code, so only a missing one needs a rule of its own.
    QTest::addColumn<std::optional<Clogging>>("clog");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << std::optional<Clogging>() << "No";
    QTest::newRow("No Clogging") << std::optional<Clogging>(Clogging::No) << "No";
    QTest::newRow("Clogging") << std::optional<Clogging>(Clogging::Yes) << "Yes";
    QTest::newRow("Partial Clogging") << std::optional<Clogging>(Clogging::Partial) << "Partial";
}

void TestRecorder::clogging_mapping() {
    QFETCH(std::optional<Clogging>, clog);
    QFETCH(QString, expected);
    QCOMPARE(clogging_text(clogging_from_verdict(clog)), expected);
}

// Each step moves the clock to the given elapsed time and lets the worker run at it.
void TestRecorder::rows_on_the_grid_data() {
    const double inf = std::numeric_limits<double>::infinity();
    QTest::addColumn<double>("period");
    QTest::addColumn<QVector<double>>("steps");
    QTest::addColumn<QVector<double>>("expected");

    QTest::newRow("period 1") << 1.0 << QVector<double>{0.0, 0.5, 1.0, 1.999, 2.0, 3.0}
                              << QVector<double>{0.0, 1.0, 2.0, 3.0};
    QTest::newRow("late row keeps its own time, grid does not drift")
        << 1.0 << QVector<double>{0.0, 1.254, 1.9, 2.0} << QVector<double>{0.0, 1.25, 2.0};
    QTest::newRow("catch-up after a stall")
        << 1.0 << QVector<double>{0.0, 2.5, 2.9, 3.0} << QVector<double>{0.0, 2.5, 2.5, 3.0};
    QTest::newRow("catch-up after a stall of exactly the bound")
        << 1.0 << QVector<double>{0.0, 3.0} << QVector<double>{0.0, 3.0, 3.0, 3.0};
    QTest::newRow("a longer stall skips the missed rows, grid does not drift")
        << 1.0 << QVector<double>{0.0, 3.01, 3.9, 4.0} << QVector<double>{0.0, 3.01, 4.0};
    QTest::newRow("the bound is two periods for a long period")
        << 5.0 << QVector<double>{0.0, 14.0, 15.0} << QVector<double>{0.0, 14.0, 14.0, 15.0};
    QTest::newRow("the bound is two seconds for a short period")
        << 0.5 << QVector<double>{0.0, 2.4, 2.5} << QVector<double>{0.0, 2.4, 2.4, 2.4, 2.4, 2.5};
    QTest::newRow("stop within one period")
        << 1.0 << QVector<double>{0.0, 0.5, 0.99} << QVector<double>{0.0};
    QTest::newRow("short period") << 0.01 << QVector<double>{0.0, 0.005, 0.0102, 0.0202, 0.025}
                                  << QVector<double>{0.0, 0.01, 0.02};
    QTest::newRow("infinite period")
        << inf << QVector<double>{0.0, 1.0, 1e9} << QVector<double>{0.0};
}

void TestRecorder::rows_on_the_grid() {
    QFETCH(double, period);
    QFETCH(QVector<double>, steps);
    QFETCH(QVector<double>, expected);

    Fixture f;
    f.recorder->start(period, start_s);
    QVERIFY(f.recorder->is_recording());
    for (double elapsed : steps)
        QVERIFY(f.step_to(elapsed));
    QCOMPARE(f.times_after_stop(), times_text(expected));
    QVERIFY(!f.recorder->is_recording());
}

// The stop may come before the worker has run at all, as a quick Start and Stop does on a busy
// machine.
void TestRecorder::a_stop_right_after_the_start_keeps_the_first_row() {
    for (int run = 0; run < 50; ++run) {
        Fixture f;
        f.recorder->start(1.0, start_s);
        f.recorder->request_stop();
        QVERIFY(f.recorder->join());
        QCOMPARE(f.take().size(), std::size_t(1));
        QCOMPARE(f.taken.rows.front().time, 0.0);
    }
}

void TestRecorder::a_step_of_the_wall_clock_changes_only_the_stamps_data() {
    QTest::addColumn<double>("step_s");
    QTest::newRow("back 1 h") << -3600.0;
    QTest::newRow("back 2 s") << -2.0;
    QTest::newRow("back 0.3 s") << -0.3;
    QTest::newRow("forward 2 s") << 2.0;
    QTest::newRow("forward 1 h") << 3600.0;
    QTest::newRow("forward a year") << 365.0 * 86400.0;
}

// The rows go on at the grid's rhythm with a continuous Time; the stamps of the rows after the
// step follow the clock as set.
void TestRecorder::a_step_of_the_wall_clock_changes_only_the_stamps() {
    QFETCH(double, step_s);
    Fixture f(true);
    f.recorder->start(0.5, start_s);
    QVERIFY(f.step_to(0.0));
    QVERIFY(f.step_to(0.5));
    f.clock.step_wall(step_s);
    QVERIFY(f.step_to(0.7));
    QVERIFY(f.step_to(1.0));
    QVERIFY(f.step_to(1.5));
    QCOMPARE(f.times_after_stop(), QStringLiteral("0.0 0.5 1.0 1.5"));
    QString stamps;
    const QVector<double> expected{start_s, start_s + 0.5, start_s + 1.0 + step_s,
                                   start_s + 1.5 + step_s};
    for (int i = 0; i < 4; ++i)
        if (std::abs(f.taken.rows[std::size_t(i)].stamp_seconds - expected[i]) > 1e-6)
            stamps += QStringLiteral(" row %1 at %2")
                          .arg(i)
                          .arg(f.taken.rows[std::size_t(i)].stamp_seconds - start_s, 0, 'f', 3);
    QVERIFY2(stamps.isEmpty(), qPrintable(stamps));
    QVERIFY(f.recorder->gaps().empty());
}

// SIGSTOP for an hour: both clocks move on together while the worker does not run.
void TestRecorder::a_stopped_process_leaves_one_gap_without_filler() {
    Fixture f(true);
    f.recorder->start(0.5, start_s);
    QVERIFY(f.step_to(0.0));
    QVERIFY(f.step_to(0.5));
    QVERIFY(f.step_to(3600.7));
    QVERIFY(f.step_to(3601.0));
    QCOMPARE(f.times_after_stop(), QStringLiteral("0.0 0.5 3600.7 3601.0"));
    const std::vector<Recorder::Gap> gaps = f.recorder->gaps();
    QCOMPARE(gaps.size(), std::size_t(1));
    QCOMPARE(gaps[0].last_stamp, start_s + 0.5);
    QCOMPARE(gaps[0].resumed_stamp, start_s + 3600.7);
    // A new recording starts without the last one's gaps.
    f.recorder->clear();
    QVERIFY(f.recorder->gaps().empty());
}

void TestRecorder::rows_carry_the_values_of_their_pass() {
    Fixture f;
    f.recorder->start(1.0, start_s);
    QVERIFY(f.step_to(0.0));

    f.live.set_reading(12.346, Clogging::Partial, 1, QString("Ethanol"));
    QVERIFY(f.step_to(1.0));

    f.live.set_reading(-0.0, Clogging::Yes, 2, QString("Water"));
    QVERIFY(f.step_to(2.0));

    f.recorder->request_stop();
    QVERIFY(f.recorder->join());
    const AcquisitionData& data = f.take();
    QCOMPARE(data.size(), std::size_t(3));
    QCOMPARE(data.liquids, (QStringList{"Water", "Ethanol"}));

    const AcquisitionRow& first = data.rows.at(0);
    QVERIFY(!first.has_flow_rate);
    QCOMPARE(clogging_text(first.clogging), QString("No"));
    QCOMPARE(data.liquids.at(first.liquid), QString("Water"));
    QCOMPARE(first.stamp_seconds, start_s);

    const AcquisitionRow& second = data.rows.at(1);
    QVERIFY(second.has_flow_rate);
    QCOMPARE(second.flow_rate, 12.346);
    QCOMPARE(clogging_text(second.clogging), QString("Partial"));
    QCOMPARE(data.liquids.at(second.liquid), QString("Ethanol"));
    QCOMPARE(second.stamp_seconds, start_s + 1.0);

    const AcquisitionRow& third = data.rows.at(2);
    QVERIFY(third.has_flow_rate);
    QVERIFY(third.flow_rate == 0.0 && std::signbit(third.flow_rate));
    QCOMPARE(clogging_text(third.clogging), QString("Yes"));
    QCOMPARE(third.liquid, quint16(0));
}

void TestRecorder::lifecycle() {
    Fixture f;
    QVERIFY(!f.recorder->join());

    f.recorder->start(1.0, start_s);
    QVERIFY(f.step_to(0.0));
    QVERIFY(f.step_to(1.0));
    f.recorder->request_stop();
    QVERIFY(!f.recorder->is_recording());
    QVERIFY(f.recorder->join());
    QVERIFY(!f.recorder->join());
    QCOMPARE(f.recorder->rows_taken(), std::size_t(2));

    // A second acquisition starts from an emptied list on a fresh grid.
    f.recorder->clear();
    QCOMPARE(f.recorder->rows_taken(), std::size_t(0));
    QVERIFY(f.take().empty());
    QVERIFY(f.taken.liquids.isEmpty());
    f.clock.set(start_s + 10.0);
    f.recorder->start(1.0, start_s + 10.0);
    QVERIFY(f.step_to(10.0));
    QVERIFY(f.step_to(11.0));
    QCOMPARE(f.times_after_stop(), QString("0.0 1.0"));

    // Destroying a recorder that is still recording stops and joins its worker.
    f.recorder->start(1.0, start_s);
    QVERIFY(f.step_to(0.0));
    f.recorder.reset();
}

void TestRecorder::stop_while_waiting_for_a_distant_row_data() {
    QTest::addColumn<double>("period");
    QTest::newRow("1000 s") << 1000.0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
}

// On the real clock, so that the worker trusts it with a long wait after its first row.
void TestRecorder::stop_while_waiting_for_a_distant_row() {
    QFETCH(double, period);
    LiveValues live{"Water"};
    std::atomic<int> reads{0};
    std::atomic<long> worker_tid{0};
    Recorder recorder(live, [&] {
        worker_tid.store(long(::syscall(SYS_gettid)));
        reads.fetch_add(1);
        return wall_clock_seconds();
    });
    // Only the worker reads the clock here: its state tells when it has gone to sleep.
    const auto worker_sleeps = [&] {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(worker_tid.load()));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        return text.mid(text.lastIndexOf(')') + 2, 1) == "S";
    };
    recorder.start(period, wall_clock_seconds());
    // The first row, a short pass, then the wait for the next row.
    QVERIFY(QTest::qWaitFor([&] { return reads.load() >= 4 && worker_sleeps(); }, 5000));

    QElapsedTimer stopping;
    stopping.start();
    recorder.request_stop();
    QVERIFY(recorder.join());
    // A worker left to its wait would take up to a second.
    QVERIFY2(stopping.elapsed() < 500, qPrintable(QString::number(stopping.elapsed())));
    const AcquisitionData rows = read_all(recorder.take_rows());
    QCOMPARE(rows.size(), std::size_t(1));
    // Taken at the start, as far as a real clock allows.
    QVERIFY2(rows.rows.front().time < 0.5, qPrintable(number_text(rows.rows.front().time)));
}

// Rows written as letters, one a second: f fresh, r repeating the reading before, - without a
// reading, p partial clogging and P partial clogging of a later episode (its own start), h HALT.
// What the rows tell: the outages as first row:rows:without flow:repeated, and the carried spans
// as kind first row:rows.
void TestRecorder::rows_tell_their_outages_and_episodes_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QStringList>("outages");
    QTest::addColumn<QStringList>("carried");
    QTest::newRow("repeats of a second are no outage") << "frf" << QStringList() << QStringList();
    QTest::newRow("repeats of more than a second are")
        << "frrf" << QStringList{"1:2:0:2"} << QStringList();
    QTest::newRow("a row without a reading always is")
        << "f-f" << QStringList{"1:1:1:0"} << QStringList();
    QTest::newRow("rows before the first reading")
        << "--f" << QStringList{"0:2:2:0"} << QStringList();
    QTest::newRow("repeats then silence: one outage")
        << "fr--f" << QStringList{"1:3:2:1"} << QStringList();
    QTest::newRow("an episode goes on across rows without a reading")
        << "fpp--pf" << QStringList{"3:2:2:0"} << QStringList{"clogging 1:3"};
    QTest::newRow("a new episode of the same verdict is its own")
        << "fppPPf" << QStringList() << QStringList{"clogging 1:2", "clogging 3:2"};
    QTest::newRow("a state other than FLOW MEASUREMENT")
        << "fhhf" << QStringList() << QStringList{"state 1:2"};
    QTest::newRow("an episode still going at the last row")
        << "fpp" << QStringList() << QStringList{"clogging 1:2"};
}

void TestRecorder::rows_tell_their_outages_and_episodes() {
    QFETCH(QString, rows);
    QFETCH(QStringList, outages);
    QFETCH(QStringList, carried);
    RowEvents told;
    for (int i = 0; i < rows.size(); ++i) {
        const QChar c = rows[i];
        RowFacts facts;
        facts.stamp = 100.0 + i;
        facts.time = i;
        facts.liquid = QStringLiteral("Water");
        facts.has_flow = c != QLatin1Char('-');
        facts.repeated = c == QLatin1Char('r');
        if (facts.has_flow) {
            facts.state_key = facts.clog_key = 0;
            if (c == QLatin1Char('p') || c == QLatin1Char('P')) {
                facts.clogging = Clogging::Partial;
                facts.clog_key = c == QLatin1Char('p') ? 1 : 3;
            }
            if (c == QLatin1Char('h')) {
                facts.state = SensorState::halt;
                facts.state_key = 1;
            }
        }
        told.row(facts);
    }
    QStringList outages_told;
    for (const RecordingEvent& outage : told.outages())
        outages_told << QStringLiteral("%1:%2:%3:%4")
                            .arg(outage.first_row)
                            .arg(*outage.rows)
                            .arg(outage.without_flow)
                            .arg(outage.repeated);
    QCOMPARE(outages_told, outages);
    QStringList carried_told;
    for (const CarriedSpan& span : told.carried())
        carried_told << QStringLiteral("%1 %2:%3")
                            .arg(span.clogging ? "clogging" : "state")
                            .arg(span.first_row)
                            .arg(span.rows);
    QCOMPARE(carried_told, carried);
    // Every row without a flow rate is in a line; repeats of a second or less only in the total.
    std::size_t without_flow = 0;
    for (const RecordingEvent& outage : told.outages())
        without_flow += outage.without_flow;
    QCOMPARE(told.without_flow(), std::size_t(rows.count(QLatin1Char('-'))));
    QCOMPARE(without_flow, told.without_flow());
    QCOMPARE(told.repeated(), std::size_t(rows.count(QLatin1Char('r'))));
    QCOMPARE(told.rows(), std::size_t(rows.size()));
}

void TestRecorder::a_stall_too_long_skips_to_the_last_instant_due_data() {
    QTest::addColumn<double>("next");
    QTest::addColumn<double>("now");
    QTest::addColumn<double>("period");
    QTest::addColumn<double>("skipped_to");
    QTest::newRow("due now") << 10.0 << 10.0 << 1.0 << 10.0;
    QTest::newRow("between instants") << 10.0 << 13.5 << 1.0 << 13.0;
    QTest::newRow("on an instant") << 10.0 << 13.0 << 1.0 << 13.0;
    QTest::newRow("quarter periods") << 0.5 << 2.25 << 0.25 << 2.25;
    QTest::newRow("a short period, a long stall") << 5.0 << 3605.004 << 0.01 << 3605.0;
}

void TestRecorder::a_stall_too_long_skips_to_the_last_instant_due() {
    QFETCH(double, next);
    QFETCH(double, now);
    QFETCH(double, period);
    QFETCH(double, skipped_to);
    const double to = recorder_pace::skip_to_last_due(next, now, period);
    QVERIFY2(to <= now, qPrintable(number_text(to)));
    // No further instant is left due but for what the division's rounding may leave.
    QVERIFY2(to + period > now - 1e-9, qPrintable(number_text(to)));
    QVERIFY2(std::abs(to - skipped_to) < 1e-9, qPrintable(number_text(to)));
}

void TestRecorder::a_pass_waits_for_its_next_instant_data() {
    QTest::addColumn<double>("to_next");
    QTest::addColumn<bool>("keeps_pace");
    QTest::addColumn<double>("wait");
    QTest::newRow("next instant soon") << 0.3 << true << 0.3;
    QTest::newRow("a long period waits a second at most") << 3600.0 << true << 1.0;
    QTest::newRow("a clock off pace is read again soon") << 0.3 << false << 0.002;
    QTest::newRow("behind its grid") << -0.5 << true << 0.002;
    QTest::newRow("an infinite period") << qInf() << true << 1.0;
}

void TestRecorder::a_pass_waits_for_its_next_instant() {
    QFETCH(double, to_next);
    QFETCH(bool, keeps_pace);
    QFETCH(double, wait);
    QCOMPARE(recorder_pace::wait_s(to_next, keeps_pace), wait);
}

void TestRecorder::the_clock_is_trusted_only_while_it_keeps_pace() {
    recorder_pace::PaceJudge pace;
    pace.observe(100.0, 5.0);
    QVERIFY(!pace.keeps_pace()); // one pass says nothing yet
    pace.observe(100.5, 5.5);
    QVERIFY(pace.keeps_pace());
    // Passes closer than half a short pass are not judged: a step of the clock between them
    // is judged with the next pass far enough on.
    pace.observe(130.0, 5.5005);
    QVERIFY(pace.keeps_pace());
    pace.observe(130.0, 5.6);
    QVERIFY(!pace.keeps_pace()); // 29.5 s of clock in 0.1 s
    pace.observe(130.1, 5.7);
    QVERIFY(pace.keeps_pace());
    pace.observe(130.1, 6.7); // a clock that stands still while real time goes on
    QVERIFY(!pace.keeps_pace());
}

void TestRecorder::rows_taken_late_after_a_long_stall_are_one_catch_up() {
    recorder_pace::CatchUpWatch watch;
    // On time, and a hiccup shorter than the long stall: nothing to tell.
    watch.row_taken(10.0, 0.0, 0.1, 0);
    QVERIFY(!watch.settle(true));
    watch.row_taken(10.4, 0.3, 0.1, 1);
    QVERIFY(!watch.settle(true));
    // A stall of 0.75 s at 0.1 s: the rows due meanwhile come one a pass until caught up.
    watch.row_taken(11.25, 0.75, 0.1, 2);
    QVERIFY(!watch.settle(false));
    watch.row_taken(11.26, 0.66, 0.1, 3);
    QVERIFY(!watch.settle(false));
    watch.row_taken(11.27, 0.07, 0.1, 4);
    const std::optional<recorder_pace::CatchUp> ended = watch.settle(true);
    QVERIFY(ended.has_value());
    QCOMPARE(ended->first_due, 10.5);
    QCOMPARE(ended->stall_s, 0.75);
    QCOMPARE(ended->rows, std::size_t(3));
    QCOMPARE(ended->first_row, std::size_t(2));
    QCOMPARE(ended->caught_up, 11.27);
    QVERIFY(std::abs(ended->last_due - 11.2) < 1e-9);
    QVERIFY(!watch.settle(true)); // told once
}

PELORIN_TEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"
