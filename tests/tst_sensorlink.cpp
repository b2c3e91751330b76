#include "sensor/SensorLink.h"
#include "sim/SimulatedSensor.h"
#include "support/StdoutCapture.h"
#include "support/ports.h"
#include "support/test_main.h"

#include "common/clock.h"
#include "common/sensor_facts.h"
#include "common/thread_order.h"

#include <QSignalSpy>
#include <QtTest>
#include <algorithm>

namespace {

// What the link's poll sink saw, taken on the sensor thread.
struct PollRecord {
    bool answered;
    bool quiet;
    quint64 number;
    double flow;
    bool quiet_began = false;
    bool quiet_ended = false;
    // The register of an unreadable reply; 0 for none.
    int unreadable_reg = 0;
};

// The liquid read's outcome as one word and its code.
QString setting_text(const SensorLink::LiquidSetting& setting) {
    using Outcome = SensorLink::LiquidSetting::Outcome;
    switch (setting.outcome) {
    case Outcome::read:
        return QStringLiteral("read %1").arg(setting.code);
    case Outcome::outside_table:
        return QStringLiteral("outside %1").arg(setting.code);
    case Outcome::unanswered:
        break;
    }
    return QStringLiteral("unanswered");
}

// Every result of the link in the order it arrived, readings folded into one entry per run and
// quiet polls into one per spell. The polls come from the sink on the sensor thread, posted to
// the link's thread like its signals, so the order is the link's own.
struct ResultLog {
    explicit ResultLog(SensorLink& link) {
        link.set_poll_sink(wall_clock_seconds, [this, &link](const SensorLink::Poll& poll) {
            const PollRecord record{poll.reading != nullptr,
                                    poll.quiet,
                                    poll.number,
                                    poll.reading ? poll.reading->flow : 0.0,
                                    poll.quiet_began,
                                    poll.quiet_ended,
                                    poll.unreadable.reg};
            post_to(&link, [this, record] { polled(record); });
        });
        QObject::connect(&link, &SensorLink::scan_finished,
                         [this](bool found) { add(found ? "scan found" : "scan not found"); });
        QObject::connect(&link, &SensorLink::port_failed,
                         [this](const PortFailure&) { add("port failed"); });
        QObject::connect(&link, &SensorLink::liquid_applied, [this](bool ok, const QString& e) {
            add(QStringLiteral("liquid %1 %2").arg(e, ok ? "ok" : "failed"));
        });
        QObject::connect(&link, &SensorLink::released, [this] { add("released"); });
    }
    void polled(const PollRecord& poll) {
        polls << poll;
        const char* entry = poll.answered ? "readings" : poll.quiet ? "quiet" : nullptr;
        if (entry && (entries.isEmpty() || entries.last() != QLatin1String(entry)))
            add(entry);
    }
    int readings() const {
        return int(std::count_if(polls.begin(), polls.end(),
                                 [](const PollRecord& p) { return p.answered; }));
    }
    void add(const QString& entry) { entries << entry; }
    QStringList entries;
    QVector<PollRecord> polls;
};

} // namespace

class TestSensorLink : public QObject {
    Q_OBJECT
private slots:
    void results_come_in_request_order();
    void scan_then_release_stops_the_poll_and_frees_the_port();
    void fruitless_scan_reports_not_found();
    void port_failure_during_a_poll_ends_the_poll();
    void quiet_sensor_is_reported_once_per_spell();
    void liquid_read_follows_the_first_poll_data();
    void liquid_read_follows_the_first_poll();
    void late_reply_is_never_read_as_a_reading();
};

void TestSensorLink::results_come_in_request_order() {
    SimulatedSensor sensor;
    Pelorin serialp(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    SensorLink link(serialp);
    ResultLog log(link);
    QSignalSpy released(&link, &SensorLink::released);
    StdoutCapture out;
    link.start();
    // Queued at once, carried out one after another: the write waits for the scan, the release
    // for the write.
    link.request_scan();
    link.request_liquid(2, QStringLiteral("DMEM with 10%FBS"));
    link.request_release();
    QVERIFY(released.wait(5000));
    QTest::qWait(50);
    QStringList expected{"scan found", "liquid DMEM with 10%FBS ok", "released"};
    QStringList seen = log.entries;
    seen.removeAll(QStringLiteral("readings"));
    QCOMPARE(seen, expected);
    QCOMPARE(log.entries.last(), QStringLiteral("released"));
}

void TestSensorLink::scan_then_release_stops_the_poll_and_frees_the_port() {
    SimulatedSensor sensor;
    sensor.update([](SimulatedSensor::Registers& r) { r.flow = 2.5f; });
    Pelorin serialp(QStringLiteral("COM1"), ports({{"COM2", &sensor}}));
    SensorLink link(serialp);
    ResultLog log(link);
    QSignalSpy found(&link, &SensorLink::scan_finished);
    QSignalSpy released(&link, &SensorLink::released);
    StdoutCapture out;
    link.start();
    link.request_scan();
    QVERIFY(found.wait(5000));
    QCOMPARE(found.takeFirst().at(0).toBool(), true);
    QTRY_VERIFY(log.readings() >= 10);
    QCOMPARE(log.polls.first().flow, 2.5);
    // Every poll has a number of its own, in the order they were made.
    for (int i = 1; i < log.polls.size(); ++i)
        QCOMPARE(log.polls[i].number, log.polls[i - 1].number + 1);
    QCOMPARE(descriptors_on(sensor.device_path()), 2);

    link.request_release();
    QVERIFY(released.wait(3000));
    QCOMPARE(descriptors_on(sensor.device_path()), 1);
    const int polled = sensor.request_count();
    const int delivered = log.polls.size();
    QTest::qWait(100);
    QCOMPARE(sensor.request_count(), polled);
    QCOMPARE(log.polls.size(), delivered);
}

void TestSensorLink::fruitless_scan_reports_not_found() {
    Pelorin serialp(QStringLiteral("COM1"), ports({}));
    SensorLink link(serialp);
    QSignalSpy found(&link, &SensorLink::scan_finished);
    StdoutCapture out;
    link.start();
    link.request_scan();
    QVERIFY(found.wait(5000));
    QCOMPARE(found.takeFirst().at(0).toBool(), false);
    QCOMPARE(out.lines().size(), 20);
}

void TestSensorLink::port_failure_during_a_poll_ends_the_poll() {
    auto sensor = std::make_unique<SimulatedSensor>();
    Pelorin serialp(QStringLiteral("COM1"), ports({{"COM1", sensor.get()}}));
    SensorLink link(serialp);
    ResultLog log(link);
    qRegisterMetaType<PortFailure>();
    QSignalSpy failed(&link, &SensorLink::port_failed);
    StdoutCapture out;
    link.start();
    link.request_scan();
    QTRY_COMPARE(log.entries, (QStringList{"scan found", "readings"}));
    sensor->vanish();
    QVERIFY(failed.wait(3000));
    // Said by its code, with the system's own words beside it.
    const PortFailure failure = failed.takeFirst().at(0).value<PortFailure>();
    QVERIFY2(failure.code == SensorError::Code::port_failed ||
                 failure.code == SensorError::Code::write_failed,
             qPrintable(failure.system_text));
    QVERIFY(!failure.system_text.isEmpty());
    QTest::qWait(100);
    QCOMPARE(log.entries, (QStringList{"scan found", "readings", "port failed"}));
    QVERIFY(!serialp.is_open());
}

void TestSensorLink::quiet_sensor_is_reported_once_per_spell() {
    SimulatedSensor sensor;
    Pelorin serialp(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    SensorLink link(serialp);
    ResultLog log(link);
    StdoutCapture out;
    link.start();
    link.request_scan();
    QTRY_COMPARE(log.entries, (QStringList{"scan found", "readings"}));

    const double silent_from = wall_clock_seconds();
    sensor.set_silent(true);
    QTRY_COMPARE_WITH_TIMEOUT(log.entries.last(), QStringLiteral("quiet"), 4000);
    const double silent_s = wall_clock_seconds() - silent_from;
    QVERIFY2(silent_s >= SensorLink::quiet_after_ms / 1000.0 && silent_s < 4.0,
             qPrintable(QString::number(silent_s)));
    // Unanswered polls before the quiet report are not quiet; every one after it is.
    const auto first_quiet = std::find_if(log.polls.begin(), log.polls.end(),
                                          [](const PollRecord& p) { return p.quiet; });
    QVERIFY(first_quiet != log.polls.begin() && !(first_quiet - 1)->quiet);
    QVERIFY(!(first_quiet - 1)->answered);
    // Still quiet a while later, and the port stays open.
    QTest::qWait(1500);
    QCOMPARE(log.entries.last(), QStringLiteral("quiet"));
    QVERIFY(std::all_of(first_quiet, log.polls.end(), [](const PollRecord& p) { return p.quiet; }));
    QVERIFY(serialp.is_open());

    sensor.set_silent(false);
    QTRY_COMPARE_WITH_TIMEOUT(log.entries.last(), QStringLiteral("readings"), 3000);
    sensor.set_silent(true);
    QTRY_COMPARE_WITH_TIMEOUT(log.entries.last(), QStringLiteral("quiet"), 4000);
    QCOMPARE(log.entries, (QStringList{"scan found", "readings", "quiet", "readings", "quiet"}));
    // The link alone tells where a spell begins (its first quiet poll) and ends (the reading
    // after it): exactly once each.
    QStringList turns;
    for (int i = 0; i < log.polls.size(); ++i) {
        const PollRecord& p = log.polls[i];
        const bool was_quiet = i > 0 && log.polls[i - 1].quiet;
        QCOMPARE(p.quiet_began, p.quiet && !was_quiet);
        QCOMPARE(p.quiet_ended, p.answered && was_quiet);
        if (p.quiet_began || p.quiet_ended)
            turns << (p.quiet_began ? "began" : "ended");
    }
    QCOMPARE(turns, (QStringList{"began", "ended", "began"}));
}

void TestSensorLink::liquid_read_follows_the_first_poll_data() {
    QTest::addColumn<quint32>("code");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<int>("reply_delay_ms");
    QTest::addColumn<QString>("setting");
    QTest::newRow("answered") << 1u << true << 0 << "read 1";
    // An adapter at its default latency holds each reply 16 ms and more.
    QTest::newRow("answered after 30 ms") << 1u << true << 30 << "read 1";
    QTest::newRow("a code outside the table") << 9u << true << 0 << "outside 9";
    QTest::newRow("left unanswered") << 1u << false << 0 << "unanswered";
}

void TestSensorLink::liquid_read_follows_the_first_poll() {
    QFETCH(quint32, code);
    QFETCH(bool, answers);
    QFETCH(int, reply_delay_ms);
    QFETCH(QString, setting);
    SimulatedSensor sensor;
    sensor.update([code](SimulatedSensor::Registers& r) { r.liquid = code; });
    sensor.set_reply_delay_ms(reply_delay_ms);
    if (!answers)
        sensor.ignore_register(reg::liquid);
    Pelorin serialp(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    SensorLink link(serialp);
    ResultLog log(link);
    QObject::connect(&link, &SensorLink::liquid_setting,
                     [&log](const SensorLink::LiquidSetting& read) {
                         log.add("liquid setting " + setting_text(read));
                     });
    StdoutCapture out;
    link.start();
    link.request_scan();
    QTRY_VERIFY(log.readings() >= 3);
    link.request_release();
    QTRY_COMPARE(log.entries.last(), QStringLiteral("released"));

    // The readout has its first value before the liquid is asked for.
    QCOMPARE(log.entries.mid(0, 3),
             (QStringList{"scan found", "readings", "liquid setting " + setting}));
    const QVector<SimulatedSensor::Request> requests = sensor.requests();
    const QByteArray state_read("#R\x09", 3), poll("#R\x0a", 3), liquid_read("#R\x0e", 3);
    QVERIFY(requests.size() >= 4);
    QCOMPARE(requests[0].bytes, state_read);
    QCOMPARE(requests[1].bytes, poll);
    QCOMPARE(requests[2].bytes, liquid_read);
    QCOMPARE(requests[3].bytes, poll);
    // Unanswered, the read holds the next poll up by its own short time-out, not by the whole
    // read time-out (a full second).
    const double held_s = requests[3].received_at - requests[2].received_at;
    QVERIFY2(held_s < 0.5 * Pelorin::read_timeout_ms / 1000.0, qPrintable(QString::number(held_s)));
    int liquid_reads = 0;
    for (const SimulatedSensor::Request& request : requests)
        liquid_reads += request.bytes == liquid_read ? 1 : 0;
    QCOMPARE(liquid_reads, 1);
}

void TestSensorLink::late_reply_is_never_read_as_a_reading() {
    SimulatedSensor sensor;
    sensor.update([](SimulatedSensor::Registers& r) { r.liquid = 1; });
    // The liquid's reply comes 200 ms late, beyond its time-out, just ahead of a poll's own
    // reply; read with it, that reply would be 4 bytes off.
    sensor.delay_register(reg::liquid, 200);
    // The n-th combined reply carries flow n, the number of the poll that asked for it: a
    // shifted reply can match none.
    int replies = 0;
    sensor.set_signal([&replies](SimulatedSensor::Registers& r) { r.flow = float(++replies); });
    Pelorin serialp(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    SensorLink link(serialp);
    ResultLog log(link);
    QStringList settings;
    QObject::connect(
        &link, &SensorLink::liquid_setting,
        [&settings](const SensorLink::LiquidSetting& read) { settings << setting_text(read); });
    StdoutCapture out;
    link.start();
    link.request_scan();
    // Well past the late reply: it has met a poll's reply by then.
    QTRY_VERIFY(log.readings() >= 20);
    link.request_release();
    QTRY_COMPARE(log.entries.last(), QStringLiteral("released"));

    const QVector<SimulatedSensor::Request> requests = sensor.requests();
    const QByteArray liquid_read("#R\x0e", 3);
    const auto late = std::find_if(requests.begin(), requests.end(),
                                   [&](const auto& r) { return r.bytes == liquid_read; });
    QVERIFY(late != requests.end());
    QVERIFY2(late->replied_at > 0, "the late reply never went out");
    QCOMPARE(settings, QStringList{QStringLiteral("unanswered")});
    int missed = 0;
    for (const PollRecord& p : log.polls) {
        QCOMPARE(p.unreadable_reg, 0);
        if (p.answered)
            QCOMPARE(p.flow, double(p.number));
        else
            ++missed;
    }
    // The poll whose reply the late one ran into is dropped; the others are read.
    QCOMPARE(missed, 1);
}

PELORIN_TEST_GUILESS_MAIN(TestSensorLink)
#include "tst_sensorlink.moc"
