#include "support/test_main.h"
#include "sensor/SensorLink.h"
#include "sim/SimulatedSensor.h"
#include "support/StdoutCapture.h"
#include "support/ports.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Every result of the link in the order it arrived, readings folded into one entry per run.
struct ResultLog {
    explicit ResultLog(SensorLink& link) {
        QObject::connect(&link, &SensorLink::scan_finished,
                         [this](bool found) { add(found ? "scan found" : "scan not found"); });
        QObject::connect(&link, &SensorLink::reading, [this](const Reading&) {
            if (entries.isEmpty() || entries.last() != QLatin1String("readings"))
                add("readings");
        });
        QObject::connect(&link, &SensorLink::sensor_quiet, [this](double) { add("quiet"); });
        QObject::connect(&link, &SensorLink::port_failed,
                         [this](const QString&) { add("port failed"); });
        QObject::connect(&link, &SensorLink::liquid_applied, [this](bool ok, const QString& e) {
            add(QStringLiteral("liquid %1 %2").arg(e, ok ? "ok" : "failed"));
        });
        QObject::connect(&link, &SensorLink::released, [this] { add("released"); });
    }
    void add(const QString& entry) { entries << entry; }
    QStringList entries;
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
    QSignalSpy found(&link, &SensorLink::scan_finished);
    QSignalSpy readings(&link, &SensorLink::reading);
    QSignalSpy released(&link, &SensorLink::released);
    StdoutCapture out;
    link.start();
    link.request_scan();
    QVERIFY(found.wait(5000));
    QCOMPARE(found.takeFirst().at(0).toBool(), true);
    QTRY_VERIFY(readings.count() >= 10);
    const Reading first = readings.at(0).at(0).value<Reading>();
    QCOMPARE(first.size(), 9);
    QCOMPARE(live_reading(first)->flow, 2.5);
    QCOMPARE(descriptors_on(sensor.device_path()), 2);

    link.request_release();
    QVERIFY(released.wait(3000));
    QCOMPARE(descriptors_on(sensor.device_path()), 1);
    const int polled = sensor.request_count();
    const int delivered = readings.count();
    QTest::qWait(100);
    QCOMPARE(sensor.request_count(), polled);
    QCOMPARE(readings.count(), delivered);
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
    QSignalSpy failed(&link, &SensorLink::port_failed);
    StdoutCapture out;
    link.start();
    link.request_scan();
    QTRY_COMPARE(log.entries, (QStringList{"scan found", "readings"}));
    sensor->vanish();
    QVERIFY(failed.wait(3000));
    QVERIFY(!failed.takeFirst().at(0).toString().isEmpty());
    QTest::qWait(100);
    QCOMPARE(log.entries, (QStringList{"scan found", "readings", "port failed"}));
    QVERIFY(!serialp.is_open());
}

void TestSensorLink::quiet_sensor_is_reported_once_per_spell() {
    SimulatedSensor sensor;
    Pelorin serialp(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    SensorLink link(serialp);
    ResultLog log(link);
    QSignalSpy quiet(&link, &SensorLink::sensor_quiet);
    StdoutCapture out;
    link.start();
    link.request_scan();
    QTRY_COMPARE(log.entries, (QStringList{"scan found", "readings"}));

    sensor.set_silent(true);
    QVERIFY(quiet.wait(4000));
    const double silent_s = quiet.takeFirst().at(0).toDouble();
    QVERIFY2(silent_s >= SensorLink::quiet_after_ms / 1000.0 && silent_s < 3.5,
             qPrintable(QString::number(silent_s)));
    // Still quiet a while later: said once, and the port stays open.
    QTest::qWait(1500);
    QCOMPARE(quiet.count(), 0);
    QVERIFY(serialp.is_open());

    sensor.set_silent(false);
    QTRY_COMPARE_WITH_TIMEOUT(log.entries.last(), QStringLiteral("readings"), 3000);
    sensor.set_silent(true);
    QVERIFY(quiet.wait(4000));
    QCOMPARE(log.entries, (QStringList{"scan found", "readings", "quiet", "readings", "quiet"}));
}

PELORIN_TEST_GUILESS_MAIN(TestSensorLink)
#include "tst_sensorlink.moc"
