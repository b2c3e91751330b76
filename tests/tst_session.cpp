#include "session/MonitorSession.h"
#include "session/sensor_thread/Schedule.h"
#include "sim/SimulatedSensor.h"
#include "support/FakeClock.h"
#include "support/StdoutCapture.h"
#include "support/ports.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

namespace {

constexpr double t0 = FakeClock::default_start;

// Polls written as a letter and a time in milliseconds since the connection: r a reading,
// s a poll unanswered before the sensor counts as quiet, q one unanswered after. "r0-500/10"
// is a reading every 10 ms from 0 to 500.
QStringList expand(const QString& script) {
    QStringList polls;
    for (const QString& word : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QChar kind = word.at(0);
        const QStringList range = word.mid(1).split(QRegularExpression(QStringLiteral("[-/]")));
        if (range.size() == 3) {
            for (int ms = range[0].toInt(); ms <= range[1].toInt(); ms += range[2].toInt())
                polls << kind + QString::number(ms);
        } else {
            polls << word;
        }
    }
    return polls;
}

// Runs the polls through a schedule connected at t0 and tells, for each readout (R) and chart
// (C) instant that was served, which poll served it: "C3@1500" or, for a gap, "C3@gap2000"; and
// where a quiet spell began (Q, with the request time of the last poll answered before it) and
// ended (A): "Q@1000", "A@4600".
QString served(double chart_period, const QString& script) {
    Schedule schedule;
    schedule.restart_chart(t0, chart_period, 1);
    schedule.connect(t0, 1, 1, 2);
    QStringList readout;
    QStringList chart;
    QStringList quiet;
    // The quiet spells as the link tells them: it alone decides when one begins and ends.
    bool was_quiet = false;
    double answered_at = t0;
    for (const QString& poll : expand(script)) {
        const int ms = poll.mid(1).toInt();
        const double now = t0 + ms / 1000.0;
        const bool answered = poll.at(0) == QLatin1Char('r');
        const bool is_quiet = poll.at(0) == QLatin1Char('q');
        const DueReading due =
            answered ? schedule.reading(now, ms, Clogging::No, was_quiet)
                     : schedule.silence(now, {is_quiet, is_quiet && !was_quiet, answered_at});
        if (answered)
            answered_at = now;
        was_quiet = is_quiet;
        const QString by = due.flowrate ? QString::number(*due.flowrate) : "gap" + poll.mid(1);
        const QString chart_by = due.chart_gaps ? "gap" + poll.mid(1) : by;
        for (qint64 k = 0; k < due.readout_instants; ++k)
            readout << QStringLiteral("R%1@%2").arg(due.readout_first + k).arg(by);
        qint64 k = 0;
        // The instants skipped after a stall are one gap: "C1-3@skip".
        if (due.chart_skipped && due.chart_instants > 0) {
            chart << QStringLiteral("C%1-%2@skip")
                         .arg(due.chart_first)
                         .arg(schedule.chart().served - due.chart_instants + 1 - 1);
            k = 1;
        }
        for (; k < due.chart_instants; ++k)
            chart << QStringLiteral("C%1@%2")
                         .arg(due.chart_skipped ? schedule.chart().served - due.chart_instants + k
                                                : due.chart_first + k)
                         .arg(chart_by);
        if (due.quiet_began)
            quiet << QStringLiteral("Q@%1").arg(std::lround((due.quiet_since - t0) * 1000));
        if (due.quiet_ended)
            quiet << "A@" + poll.mid(1);
    }
    return (readout + chart + quiet).join(QLatin1Char(' '));
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void a_reading_becomes_runs_of_chart_samples_data();
    void a_reading_becomes_runs_of_chart_samples();
    void each_instant_is_served_by_the_first_poll_at_or_after_it_data();
    void each_instant_is_served_by_the_first_poll_at_or_after_it();
    void a_clock_far_ahead_is_caught_up_in_bounded_steps();
    void connection_and_close_go_through_their_states_data();
    void connection_and_close_go_through_their_states();
    void refusals_name_the_rule_and_the_field_data();
    void refusals_name_the_rule_and_the_field();
    void clock_settings_are_told_down_to_a_rows_period_data();
    void clock_settings_are_told_down_to_a_rows_period();
    void settings_back_during_a_recording_are_each_told();
};

void TestSession::each_instant_is_served_by_the_first_poll_at_or_after_it_data() {
    QTest::addColumn<double>("chart_period");
    QTest::addColumn<QString>("polls");
    QTest::addColumn<QString>("expected");
    QTest::newRow("steady, F 0.5") << 0.5 << "r0-1200/10"
                                   << "R0@0 R1@1000 C1@500 C2@1000";
    QTest::newRow("F not a multiple of 10 ms") << 0.125 << "r0-400/10"
                                               << "R0@0 C1@130 C2@250 C3@380";
    QTest::newRow("after a stall within the bound, one poll serves every instant it finds due")
        << 0.5 << "r0-100/10 r1900 r1910 r2000"
        << "R0@0 R1@1900 R2@2000 C1@1900 C2@1900 C3@1900 C4@2000";
    QTest::newRow("a stall of exactly the bound is still caught up")
        << 1.0 << "r0-100/10 r2100 r3000"
        << "R0@0 R1@2100 R2@2100 R3@3000 C1@2100 C2@2100 C3@3000";
    // Nobody polled for 4.4 s: the instants missed are not filled with this reading.
    QTest::newRow("after a longer stall the missed instants are skipped, the chart has one gap")
        << 1.0 << "r0-100/10 r4500 r4510 r5000"
        << "R0@0 R1@4500 R5@5000 C1-3@skip C4@4500 C5@5000";
    QTest::newRow("a long stall in a quiet spell is one gap too")
        << 0.5 << "r0-1000/10 s1500 s2500 q3000 q9000 r9100"
        << "R0@0 R1@1000 R2@9100 R3@9100 R4@9100 R5@9100 R6@9100 R7@9100 R8@9100 R9@9100 C1@500 "
           "C2@1000 C3@gap3000 C4@gap3000 C5@gap3000 C6@gap3000 C7-17@skip C18@gap9000 Q@1000 "
           "A@9100";
    QTest::newRow("a quiet spell: gaps from the report on, the readout waits for a reading")
        << 0.5 << "r0-1000/10 s1500 s2500 q3000 q4000 r4600 r4610-5000/10"
        << "R0@0 R1@1000 R2@4600 R3@4600 R4@4600 R5@5000 C1@500 C2@1000 C3@gap3000 C4@gap3000 "
           "C5@gap3000 C6@gap3000 C7@gap4000 C8@gap4000 C9@gap4600 C10@5000 Q@1000 A@4600";
    // The exchange requested at 4010 times out at 5010 although the sensor answers again at
    // 4500: the instants that fell due meanwhile, while it counted as quiet, are gaps too.
    QTest::newRow("the instants due during the last unanswered exchange are gaps")
        << 0.5 << "r0-1000/10 s1010 s2010 q3010 q4010 r5010 r5020-5600/10"
        << "R0@0 R1@1000 R2@5010 R3@5010 R4@5010 R5@5010 C1@500 C2@1000 C3@gap3010 C4@gap3010 "
           "C5@gap3010 C6@gap3010 C7@gap4010 C8@gap4010 C9@gap5010 C10@gap5010 C11@5500 Q@1000 "
           "A@5010";
    QTest::newRow("a silence shorter than the report waits for the next reading")
        << 0.5 << "r0-500/10 s1500 r1700"
        << "R0@0 R1@1700 C1@500 C2@1700 C3@1700";
    QTest::newRow("a spell quiet from the connection on")
        << 1.0 << "s10 s1010 q2010 r2500"
        << "R0@2500 R1@2500 R2@2500 C1@gap2010 C2@gap2010 Q@0 A@2500";
}

void TestSession::each_instant_is_served_by_the_first_poll_at_or_after_it() {
    QFETCH(double, chart_period);
    QFETCH(QString, polls);
    QFETCH(QString, expected);
    QCOMPARE(served(chart_period, polls), expected);
}

void TestSession::a_clock_far_ahead_is_caught_up_in_bounded_steps() {
    Schedule schedule;
    schedule.restart_chart(t0, 0.1, 1);
    schedule.connect(t0, 1, 1, 2);
    // Polls that go on while the clock runs a day ahead of the grid: 864,000 chart instants,
    // never more than the bound per poll.
    const double later = t0 + 86400.0;
    for (double t = t0 + 1.0; t < later; t += 1.0)
        schedule.silence(t, {});
    qint64 chart = 0;
    qint64 polls = 0;
    DueReading due;
    do {
        due = schedule.reading(later, 1.0, Clogging::No);
        QVERIFY(due.chart_instants <= Schedule::most_chart_instants);
        QVERIFY(!due.chart_skipped);
        chart += due.chart_instants;
        ++polls;
    } while (due.chart_instants > 0);
    QCOMPARE(chart, schedule.chart().served - 1);
    QVERIFY2(std::abs(double(schedule.chart().served) - 864001) <= 1,
             qPrintable(QString::number(schedule.chart().served)));
    QCOMPARE(schedule.readout().served, qint64(86401));
    QCOMPARE(polls,
             (chart + Schedule::most_chart_instants - 1) / Schedule::most_chart_instants + 1);

    // The same day with no poll in it (the computer slept): one poll, one gap, no filler.
    Schedule slept;
    slept.restart_chart(t0, 0.1, 1);
    slept.connect(t0, 1, 1, 2);
    due = slept.reading(later, 1.0, Clogging::No);
    QVERIFY(due.chart_skipped);
    QCOMPARE(due.chart_instants, qint64(2));
    QCOMPARE(due.readout_instants, qint64(1));
    QVERIFY2(std::abs(double(slept.chart().served) - 864001) <= 1,
             qPrintable(QString::number(slept.chart().served)));
    QCOMPARE(slept.readout().served, qint64(86401));
    QCOMPARE(slept.reading(later, 1.0, Clogging::No).chart_instants, qint64(0));
}

namespace {

QString state_name(const MonitorState& state) {
    static const char* const connections[] = {"idle", "scanning", "connected", "quiet", "lost"};
    static const char* const closings[] = {"", "/delayed", "/releasing", "/released"};
    return QLatin1String(connections[int(state.connection)]) +
           QLatin1String(closings[int(state.closing)]);
}

// A session with the simulated sensor behind COM1, whose every change of state is logged.
struct SessionRig {
    explicit SessionRig(bool sensor_present)
        : serialp(QStringLiteral("COM1"),
                  ports(sensor_present ? std::map<QString, SimulatedSensor*>{{"COM1", &sensor}}
                                       : std::map<QString, SimulatedSensor*>{}))
        , session(serialp, clock.function(), folder.filePath(QStringLiteral("journals"))) {
        // A state is logged once however often it is told (the scan tells each port it tries).
        QObject::connect(&session, &MonitorSession::state_changed, [this] {
            const QString name = state_name(session.state());
            if (trail.isEmpty() || trail.last() != name)
                trail << name;
        });
        QObject::connect(&session, &MonitorSession::scan_failed,
                         [this] { trail << QStringLiteral("scan failed"); });
        QObject::connect(&session, &MonitorSession::connection_lost,
                         [this] { trail << QStringLiteral("connection lost"); });
        QObject::connect(&session, &MonitorSession::closed,
                         [this] { trail << QStringLiteral("closed"); });
    }
    // Until the trail ends with `entry`.
    bool reaches(const QString& entry, int timeout_ms = 10000) {
        return QTest::qWaitFor([&] { return !trail.isEmpty() && trail.last() == entry; },
                               timeout_ms);
    }

    SimulatedSensor sensor;
    FakeClock clock;
    QTemporaryDir folder;
    Pelorin serialp;
    MonitorSession session;
    QStringList trail;
};

} // namespace

void TestSession::connection_and_close_go_through_their_states_data() {
    QTest::addColumn<bool>("sensor_present");
    // Steps: toggle, close (a close request, its answer logged), silence, answer, vanish,
    // reappear (on a new device under the same COM name), and "until X", which waits for the
    // trail to reach X.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("trail");
    QTest::newRow("connect, disconnect") << true << "toggle;until connected;toggle;until idle"
                                         << "scanning;connected;idle";
    QTest::newRow("a scan that finds nothing") << false << "toggle;until scan failed"
                                               << "scanning;idle;scan failed";
    QTest::newRow("a quiet sensor, then its answer")
        << true << "toggle;until connected;silence;until quiet;answer;until connected"
        << "scanning;connected;quiet;connected";
    QTest::newRow("the adapter vanishes")
        << true << "toggle;until connected;vanish;until connection lost"
        << "scanning;connected;lost;connection lost";
    QTest::newRow("the adapter comes back under its name")
        << true << "toggle;until connected;vanish;until connection lost;reappear;until connected"
        << "scanning;connected;lost;connection lost;connected";
    QTest::newRow("a Disconnect ends the search")
        << true << "toggle;until connected;vanish;until connection lost;toggle;until idle"
        << "scanning;connected;lost;connection lost;idle";
    QTest::newRow("close: delay, release, then the close goes through")
        << true << "toggle;until connected;close;until closed;close"
        << "scanning;connected;close refused;closed;close accepted";
    QTest::newRow("a second close within the delay goes through at once")
        << true << "close;close"
        << "close refused;close accepted";
}

void TestSession::connection_and_close_go_through_their_states() {
    QFETCH(bool, sensor_present);
    QFETCH(QString, steps);
    QFETCH(QString, trail);
    SessionRig rig(sensor_present);
    StdoutCapture out;
    for (const QString& step : steps.split(QLatin1Char(';'))) {
        if (step == QLatin1String("toggle")) {
            rig.session.toggle_connection();
        } else if (step == QLatin1String("close")) {
            rig.trail << (rig.session.close_requested() ? QStringLiteral("close accepted")
                                                        : QStringLiteral("close refused"));
        } else if (step == QLatin1String("silence")) {
            rig.sensor.set_silent(true);
        } else if (step == QLatin1String("answer")) {
            rig.sensor.set_silent(false);
        } else if (step == QLatin1String("vanish")) {
            rig.sensor.vanish();
        } else if (step == QLatin1String("reappear")) {
            rig.sensor.reappear();
        } else if (step.startsWith(QLatin1String("until "))) {
            QVERIFY2(rig.reaches(step.mid(6)), qPrintable(rig.trail.join(QLatin1Char(';'))));
        }
    }
    // State names carry the closing part only after "close"; the trail compares their start.
    QStringList seen;
    for (const QString& entry : rig.trail)
        seen << entry.section(QLatin1Char('/'), 0, 0);
    QCOMPARE(seen.join(QLatin1Char(';')), trail);
}

namespace {

QString refusal_name(const std::optional<Refusal>& refusal) {
    if (!refusal)
        return QStringLiteral("done");
    static const char* const requests[] = {"start", "stop", "reset", "apply"};
    static const char* const rules[] = {"needs connection", "recording runs", "no recording",
                                        "unreadable",       "too short",      "window not longer",
                                        "unknown liquid"};
    static const char* const fields[] = {"", " period", " T", " F", " T and F"};
    return QStringLiteral("%1: %2%3")
        .arg(QLatin1String(requests[int(refusal->request)]),
             QLatin1String(rules[int(refusal->rule)]), QLatin1String(fields[int(refusal->field)]));
}

} // namespace

void TestSession::refusals_name_the_rule_and_the_field_data() {
    // Steps: connect, disconnect, "start P", stop, "chart T F" (both fields as typed), "T x" or
    // "F x" (one field typed), reset, "apply E". Each start, stop, reset and apply says what it
    // did: "done", or the request, the rule and the field it refused.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("outcomes");
    QTest::newRow("a start needs the sensor") << "start 1"
                                              << "start: needs connection";
    QTest::newRow("unreadable periods")
        << "connect;start 0,5;start 1 s;start ;start 0x10"
        << "start: unreadable period;start: unreadable period;start: unreadable period;"
           "start: unreadable period";
    QTest::newRow("periods below the shortest")
        << "connect;start nan;start 0.005;start -1"
        << "start: too short period;start: too short period;start: too short period";
    QTest::newRow("the shortest period, and an infinite one")
        << "connect;start 0.01;stop;start inf;stop"
        << "done;done;done;done";
    QTest::newRow("a start while recording, a stop with none")
        << "connect;stop;start 1;start 1;stop"
        << "stop: no recording;done;start: recording runs;done";
    // A start needs a sensor, a stop does not: a lost sensor never holds a recording.
    QTest::newRow("a stop without the sensor")
        << "connect;start 1;disconnect;stop;start 1;connect;stop"
        << "done;done;start: needs connection;stop: no recording";
    QTest::newRow("chart fields each break their own rule")
        << "chart 30 0,5;reset;chart abc 1;reset;chart 30 0.05;reset"
        << "reset: unreadable F;reset: unreadable T;reset: too short F";
    QTest::newRow("T not above F names both fields")
        << "chart 30 30;reset;chart 0.5 1;reset;chart nan 1;reset"
        << "reset: window not longer T and F;reset: window not longer T and F;"
           "reset: window not longer T and F";
    QTest::newRow("both fields broken: the one changed last")
        << "T abc;F 0.05;reset;T xyz;reset"
        << "reset: too short F;reset: unreadable T";
    QTest::newRow("F broken, T not above it: F's own rule") << "chart 0.01 0.05;reset"
                                                            << "reset: too short F";
    QTest::newRow("a restart needs no sensor") << "chart 10 0.1;reset"
                                               << "done";
    QTest::newRow("apply") << "apply Water;connect;apply Milk;apply Water"
                           << "apply: needs connection;apply: unknown liquid;done";
}

void TestSession::refusals_name_the_rule_and_the_field() {
    QFETCH(QString, steps);
    QFETCH(QString, outcomes);
    // Before the rig, so that it still holds the lines the sensor thread writes as it stops.
    StdoutCapture out;
    SessionRig rig(true);
    QString display_time = QStringLiteral("30");
    QString display_freq = QStringLiteral("1");
    QStringList said;
    for (const QString& step : steps.split(QLatin1Char(';'))) {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString rest = step.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("connect") || verb == QLatin1String("disconnect")) {
            rig.session.toggle_connection();
            const QString state = verb == QLatin1String("connect") ? "connected" : "idle";
            QVERIFY2(rig.reaches(state), qPrintable(rig.trail.join(QLatin1Char(';'))));
        } else if (verb == QLatin1String("start")) {
            const bool was_recording = rig.session.is_recording();
            const std::optional<Refusal> refusal = rig.session.start_recording(rest);
            QCOMPARE(rig.session.is_recording(), was_recording || !refusal);
            said << refusal_name(refusal);
        } else if (verb == QLatin1String("stop")) {
            const bool was_recording = rig.session.is_recording();
            const std::optional<Refusal> refusal = rig.session.stop_recording();
            // A refused stop leaves a running recording running.
            QCOMPARE(rig.session.is_recording(), was_recording && refusal.has_value());
            said << refusal_name(refusal);
        } else if (verb == QLatin1String("chart") || verb == QLatin1String("T") ||
                   verb == QLatin1String("F")) {
            if (verb == QLatin1String("chart")) {
                display_time = rest.section(QLatin1Char(' '), 0, 0);
                display_freq = rest.section(QLatin1Char(' '), 1);
            } else {
                (verb == QLatin1String("T") ? display_time : display_freq) = rest;
            }
            rig.session.set_chart_fields(display_time, display_freq);
        } else if (verb == QLatin1String("reset")) {
            said << refusal_name(rig.session.reset_graph());
        } else if (verb == QLatin1String("apply")) {
            said << refusal_name(rig.session.apply_liquid(rest));
        }
    }
    QCOMPARE(said.join(QLatin1Char(';')), outcomes);
    if (rig.session.is_recording())
        QVERIFY(rig.session.end_recording());
}

void TestSession::clock_settings_are_told_down_to_a_rows_period_data() {
    QTest::addColumn<double>("period");  // the recording's; 0: none runs
    QTest::addColumn<double>("moved_s"); // the wall clock against the grid clock, per look
    QTest::addColumn<double>("apart_s"); // between two looks, on the grid clock
    QTest::addColumn<bool>("told");
    QTest::newRow("0.45 s back, no recording") << 0.0 << -0.45 << 1.0 << false;
    QTest::newRow("0.6 s back, no recording") << 0.0 << -0.6 << 1.0 << true;
    QTest::newRow("0.45 s back at a 0.1 s period") << 0.1 << -0.45 << 1.0 << true;
    QTest::newRow("0.45 s back at a 1 s period") << 1.0 << -0.45 << 1.0 << false;
    QTest::newRow("0.6 s back at an infinite period") << qInf() << -0.6 << 1.0 << true;
    QTest::newRow("0.02 s on at a 0.01 s period") << 0.01 << 0.02 << 1.0 << true;
    QTest::newRow("0.005 s on at a 0.01 s period") << 0.01 << 0.005 << 1.0 << false;
    // A clock slewed at the fastest rate is no setting, even when the looks lie far apart.
    QTest::newRow("slewed, looks 1 s apart") << 0.01 << -0.0005 << 1.0 << false;
    QTest::newRow("slewed, looks 60 s apart") << 0.01 << 0.03 << 60.0 << false;
}

void TestSession::clock_settings_are_told_down_to_a_rows_period() {
    QFETCH(double, period);
    QFETCH(double, moved_s);
    QFETCH(double, apart_s);
    QFETCH(bool, told);
    FakeClock clock;
    ClockWatch watch(clock.function(), clock.grid_function());
    const std::optional<double> row_period =
        period > 0 ? std::optional<double>(period) : std::nullopt;
    // Three looks that each find the clock moved, and one that finds it still.
    for (int look = 0; look < 3; ++look) {
        clock.advance(apart_s);
        clock.step_wall(moved_s);
        QCOMPARE(watch.look(row_period), told);
    }
    clock.advance(apart_s);
    QVERIFY(!watch.look(row_period));
    QCOMPARE(int(watch.steps().size()), told ? 3 : 0);
    for (const ClockWatch::Step& step : watch.steps()) {
        QVERIFY2(std::abs(step.by_s - moved_s) < 1e-6, qPrintable(QString::number(step.by_s)));
        QVERIFY(step.at > t0);
    }
}

void TestSession::settings_back_during_a_recording_are_each_told() {
    SimulatedSensor sensor;
    FakeClock clock;
    QTemporaryDir folder;
    Pelorin serialp(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    MonitorSession session(serialp, clock.function(), folder.filePath(QStringLiteral("journals")),
                           nullptr, clock.grid_function());
    StdoutCapture out;
    session.toggle_connection();
    QTRY_VERIFY_WITH_TIMEOUT(session.connected(), 10000);
    QVERIFY(!session.start_recording(QStringLiteral("0.1")));
    // Less than the half second a setting needs while no recording runs, but more than a row's
    // period: each one moves the rows' Date back against their Time.
    for (int n = 1; n <= 3; ++n) {
        clock.step_wall(-0.45);
        QTRY_COMPARE_WITH_TIMEOUT(int(session.clock_steps().size()), n,
                                  3 * MonitorSession::clock_check_ms);
        const double by_s = session.clock_steps().back().by_s;
        QVERIFY2(std::abs(by_s + 0.45) < 1e-6, qPrintable(QString::number(by_s)));
    }
    QCOMPARE(session.clock_steps_before_recording(), std::size_t(0));
    QVERIFY(session.end_recording());
}

// What one due reading adds to the chart: "gap×1 12.5×2 nm" is a one-sample gap, then two samples
// of 12.5 kept out of the statistics (not measuring).
void TestSession::a_reading_becomes_runs_of_chart_samples_data() {
    QTest::addColumn<int>("instants");
    QTest::addColumn<bool>("gaps");
    QTest::addColumn<bool>("skipped");
    QTest::addColumn<bool>("measuring");
    QTest::addColumn<QString>("runs");
    QTest::newRow("one instant") << 1 << false << false << true << "12.5×1";
    QTest::newRow("nothing due") << 0 << false << false << true << "";
    QTest::newRow("quiet instants are gaps") << 3 << true << false << true << "gap×3";
    QTest::newRow("a skipped span is one gap before the rest")
        << 3 << false << true << true << "gap×1 12.5×2";
    QTest::newRow("a skipped span alone") << 1 << false << true << true << "gap×1";
    QTest::newRow("not measuring is drawn, out of the statistics")
        << 2 << false << false << false << "12.5×2 nm";
    QTest::newRow("skipped while not measuring")
        << 2 << false << true << false << "gap×1 12.5×1 nm";
}

void TestSession::a_reading_becomes_runs_of_chart_samples() {
    QFETCH(int, instants);
    QFETCH(bool, gaps);
    QFETCH(bool, skipped);
    QFETCH(bool, measuring);
    QFETCH(QString, runs);
    QStringList told;
    for (const chart_rule::Run& run :
         chart_rule::runs(12.5, std::size_t(instants), gaps, skipped, measuring))
        told << (run.flowrate ? QString::number(*run.flowrate) : QStringLiteral("gap")) +
                    QStringLiteral("×") + QString::number(run.count) +
                    (run.measuring ? QString() : QStringLiteral(" nm"));
    QCOMPARE(told.join(QLatin1Char(' ')), runs);
}

PELORIN_TEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
