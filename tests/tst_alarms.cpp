// Alarms that reach the operator: each condition raised and ended through the real window and
// the simulated sensor on a pseudo-terminal, told in the title, the task bar, the log, the chart
// and the events file, and sent to a notification service on a private session bus.

#include "acquisition/events_writer.h"
#include "common/clock.h"
#include "session/AlarmWatch.h"
#include "session/Alarms.h"
#include "support/Rig.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/private_bus.h"
#include "support/test_main.h"
#include "window/dialogs/AlarmDialog.h"
#include "window/texts/operator_texts.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <cmath>
#include <functional>
#include <limits>

namespace {

const QString plain_title = QStringLiteral("Pelorin User Interface");

QString alarm_title(const QString& name) {
    return QStringLiteral("ALARM: ") + name + QStringLiteral(" \u2014 ") + plain_title;
}

// A notification service of the desktop's kind, on a connection of its own to the session bus,
// that keeps what it was sent.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint id;
        QString app_name;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    bool start() {
        return bus_.isConnected() &&
               bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                   QDBusConnection::ExportAllSlots) &&
               bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~NotificationService() override {
        bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(connection_name());
    }

    QList<Shown> shown;
    QList<uint> closed;

public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout) {
        Q_UNUSED(replaces_id)
        Q_UNUSED(app_icon)
        Q_UNUSED(actions)
        Q_UNUSED(expire_timeout)
        const uint id = uint(shown.size()) + 1;
        shown.push_back({id, app_name, summary, body, hints});
        return id;
    }
    void CloseNotification(uint id) { closed.push_back(id); }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    static QString connection_name() { return QStringLiteral("test-notification-service"); }
    QDBusConnection bus_ =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name());
};

// Two sensors, so that a lost one can be followed by a connection to the other.
struct TwoSensors {
    SimulatedSensor first;
    SimulatedSensor second;
};

struct AlarmRig : TwoSensors, Rig {
    AlarmRig()
        : Rig({{QStringLiteral("COM1"), &first}, {QStringLiteral("COM2"), &second}}) {}

    QString log() const { return window.log_Run->toPlainText(); }
    const Alarms& alarms() const { return window.monitor().alarms().alarms(); }
    // Connected, with the first reading shown.
    bool connect_and_read() {
        return connect() && QTest::qWaitFor([this] { return window.flowrate().has_value(); }, 5000);
    }
    // Opens the alarm dialog from its button, lets `fill` set it, and accepts it.
    bool set_alarms(const std::function<void(AlarmDialog&)>& fill) {
        window.button_alarms->click();
        AlarmDialog* dialog = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    dialog = qobject_cast<AlarmDialog*>(QApplication::activeModalWidget());
                    return dialog != nullptr;
                },
                5000))
            return false;
        fill(*dialog);
        dialog->buttons->button(QDialogButtonBox::Ok)->click();
        return QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 5000);
    }
    // Steps the clock a second `more` times, each until the readout has shown the refresh due
    // then: the readings it carries have been through the alarms.
    bool refreshes(int more) {
        for (int i = 0; i < more; ++i) {
            const int seen = window.display_count;
            clock.advance(1.0);
            if (!QTest::qWaitFor([&] { return window.display_count > seen; }, 5000))
                return false;
        }
        return true;
    }
};

QStringList lines_of(const QString& path) {
    return QString::fromLatin1(read_file(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

} // namespace

class TestAlarms : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void outside_the_band_data();
    void outside_the_band();
    void delays_acknowledgement_and_switching_off();
    void sensor_alarms_on_from_the_start_data();
    void sensor_alarms_on_from_the_start();
    void clogging_alarm_set_in_the_dialog_and_acknowledged();
    void flow_band_data();
    void flow_band();
    void no_notification_service_is_said();
};

void TestAlarms::initTestCase() {
    qputenv("TZ", "UTC");
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no private session bus");
}

void TestAlarms::outside_the_band_data() {
    QTest::addColumn<double>("flow");
    QTest::addColumn<bool>("outside");
    const double inf = std::numeric_limits<double>::infinity();
    // The band is 5 to 15.
    QTest::newRow("inside") << 10.0 << false;
    QTest::newRow("low end") << 5.0 << false;
    QTest::newRow("high end") << 15.0 << false;
    QTest::newRow("zero") << 0.0 << true;
    QTest::newRow("minus zero") << -0.0 << true;
    QTest::newRow("negative") << -5.0 << true;
    QTest::newRow("above") << 15.001 << true;
    QTest::newRow("inf") << inf << true;
    QTest::newRow("-inf") << -inf << true;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << true;
}

void TestAlarms::outside_the_band() {
    QFETCH(double, flow);
    QFETCH(bool, outside);
    QCOMPARE(Alarms::outside(flow, 5.0, 15.0), outside);
    // -0.0 is 0: inside a band that holds 0.
    QCOMPARE(Alarms::outside(-0.0, 0.0, 1.0), false);
}

// The decisions alone: a cause is called once it has lasted the delay, not before; an
// acknowledged alarm stays quiet while its cause goes on and is called again only when the
// cause ends and comes back; an alarm switched off ends.
void TestAlarms::delays_acknowledgement_and_switching_off() {
    Alarms alarms;
    AlarmFacts quiet;
    quiet.quiet_since = 100.0;
    QVERIFY(alarms.update(quiet, 109.999).empty());
    std::vector<AlarmChange> changes = alarms.update(quiet, 110.0);
    QCOMPARE(int(changes.size()), 1);
    QCOMPARE(int(changes[0].what), int(AlarmChange::What::raised));
    QCOMPARE(int(changes[0].alarm.kind), int(Alarm::Kind::quiet));
    QCOMPARE(changes[0].alarm.since, 100.0);
    QCOMPARE(changes[0].alarm.raised, 110.0);
    QVERIFY(alarms.update(quiet, 111.0).empty());

    changes = alarms.acknowledge(112.0);
    QCOMPARE(int(changes.size()), 1);
    QCOMPARE(int(changes[0].what), int(AlarmChange::What::acknowledged));
    QVERIFY(alarms.standing().empty());
    QCOMPARE(int(alarms.active().size()), 1);
    QVERIFY(alarms.update(quiet, 200.0).empty());
    QVERIFY(alarms.acknowledge(201.0).empty());

    // The cause ends, and a new spell begins: a new alarm once it has lasted the delay.
    changes = alarms.update(AlarmFacts{}, 202.0);
    QCOMPARE(int(changes.size()), 1);
    QCOMPARE(int(changes[0].what), int(AlarmChange::What::ended));
    QCOMPARE(changes[0].alarm.ended, std::optional<double>(202.0));
    quiet.quiet_since = 203.0;
    QVERIFY(alarms.update(quiet, 212.0).empty());
    QCOMPARE(int(alarms.update(quiet, 213.0).size()), 1);
    QCOMPARE(int(alarms.standing().size()), 1);

    // Switched off, it ends, though its cause goes on.
    AlarmSettings off;
    off.quiet = false;
    alarms.set_settings(off);
    changes = alarms.update(quiet, 214.0);
    QCOMPARE(int(changes.size()), 1);
    QCOMPARE(int(changes[0].what), int(AlarmChange::What::ended));
    QVERIFY(alarms.active().empty());
    QCOMPARE(int(alarms.all().size()), 2);

    // A flow outside the band is called after its own delay; a missing flow ends the spell.
    AlarmSettings band;
    band.flow_band = true;
    band.low_ul_min = 5;
    band.high_ul_min = 15;
    band.band_after_s = 3;
    alarms.set_settings(band);
    alarms.flow(0.0, 300.0);
    alarms.flow(20.0, 302.0);
    QVERIFY(alarms.update({}, 302.5).empty());
    alarms.flow(std::nullopt, 302.6);
    alarms.flow(20.0, 303.0);
    QVERIFY(alarms.update({}, 305.9).empty());
    changes = alarms.update({}, 306.0);
    QCOMPARE(int(changes.size()), 1);
    QCOMPARE(changes[0].alarm.since, 303.0);
    QCOMPARE(changes[0].alarm.flow, 20.0);
}

namespace {
enum Cause { Quiet, Unreadable, NotMeasuring, Lost };
}

void TestAlarms::sensor_alarms_on_from_the_start_data() {
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("detail");
    QTest::newRow("quiet") << int(Quiet) << "No reply from the sensor"
                           << "no reply from the sensor";
    QTest::newRow("unreadable") << int(Unreadable) << "Sensor replies unreadable"
                                << "replies cannot be read";
    QTest::newRow("not measuring")
        << int(NotMeasuring) << "Sensor not measuring (CARTRIDGE DISCONNECTION DETECT)"
        << "not measuring: CARTRIDGE DISCONNECTION DETECT";
    QTest::newRow("lost") << int(Lost) << "Sensor lost"
                          << "sensor lost";
}

// Nobody set an alarm: each of the sensor's troubles is called after 10 s, in the title, the
// task bar, a notification, the log and the chart, and ends with its cause; a recording's events
// file carries its call and its end.
void TestAlarms::sensor_alarms_on_from_the_start() {
    QFETCH(int, cause);
    QFETCH(QString, name);
    QFETCH(QString, detail);
    NotificationService service;
    QVERIFY(service.start());
    AlarmRig rig;
    QVERIFY(rig.connect_and_read());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("run.csv"));
    // Answers the box of a lost sensor and the save dialog.
    ModalWatcher watcher(answer_in_turn({csv}));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(rig.window.is_recording());

    switch (Cause(cause)) {
    case Quiet:
        rig.first.set_silent(true);
        break;
    case Unreadable:
        rig.first.update([](SimulatedSensor::Registers& r) { r.state_code = 9; });
        break;
    case NotMeasuring:
        rig.first.update([](SimulatedSensor::Registers& r) { r.state_code = 1; });
        break;
    case Lost:
        rig.first.vanish();
        break;
    }
    if (cause == Quiet || cause == Unreadable) {
        // Counted as quiet after two seconds without a readable reply.
        QVERIFY(QTest::qWaitFor([&] { return rig.first.request_count() > 3; }, 5000));
        rig.clock.advance(3);
        QTRY_COMPARE(int(rig.window.monitor().state().connection),
                     int(MonitorState::Connection::quiet));
    } else if (cause == NotMeasuring) {
        QTRY_VERIFY(rig.window.monitor().not_measuring_state().has_value());
    } else {
        QTRY_COMPARE(int(rig.window.monitor().state().connection),
                     int(MonitorState::Connection::lost));
    }
    QCOMPARE(rig.window.windowTitle(), plain_title);
    QCOMPARE(rig.window.alerts(), 0);

    rig.clock.advance(11);
    QTRY_COMPARE(rig.window.windowTitle(), alarm_title(name));
    QCOMPARE(rig.window.alerts(), 1);
    QVERIFY(rig.window.button_acknowledge->isEnabled());
    QTRY_COMPARE(service.shown.size(), 1);
    QCOMPARE(service.shown[0].app_name, QStringLiteral("Pelorin"));
    QCOMPARE(service.shown[0].summary, QStringLiteral("Pelorin: ") + name);
    QVERIFY2(service.shown[0].body.startsWith(QStringLiteral("Alarm: ") + name + " since "),
             qPrintable(service.shown[0].body));
    QCOMPARE(service.shown[0].hints.value(QStringLiteral("urgency")).toInt(), 2);
    const Alarm raised = rig.alarms().all().back();
    QVERIFY2(rig.log().contains(clock_text(raised.raised) + " Alarm: " + name + " since " +
                                clock_text(raised.since)),
             qPrintable(rig.log()));
    QCOMPARE(int(rig.window.chart().alarm_marks().size()), 1);

    switch (Cause(cause)) {
    case Quiet:
        rig.first.set_silent(false);
        break;
    case Unreadable:
    case NotMeasuring:
        rig.first.update([](SimulatedSensor::Registers& r) { r.state_code = 4; });
        break;
    case Lost:
        // The adapter comes back under its COM name, where the monitor looks for it.
        rig.first.reappear();
        break;
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.windowTitle(), plain_title, 10000);
    QVERIFY(!rig.window.button_acknowledge->isEnabled());
    const Alarm ended = rig.alarms().all().back();
    QVERIFY(ended.ended.has_value());
    QVERIFY2(rig.log().contains(clock_text(*ended.ended) + " Alarm over: " + name),
             qPrintable(rig.log()));
    QTRY_COMPARE(service.closed, QList<uint>{service.shown[0].id});
    QVERIFY(rig.window.chart().alarm_marks().at(0).ended.has_value());
    QCOMPARE(rig.window.alerts(), 1);

    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    const QString line = QStringLiteral("Alarm,%1,%2,,%3")
                             .arg(format_stamp(ended.raised), format_stamp(*ended.ended), detail);
    QVERIFY2(lines_of(events_path(csv)).contains(line),
             qPrintable(lines_of(events_path(csv)).join('\n') + "\nwanted: " + line));
}

// Off until the operator sets it: a partial clogging is called at once, a clogging that follows
// it is called anew; acknowledged, it leaves the title and its notification is withdrawn, and it
// ends with the verdict.
void TestAlarms::clogging_alarm_set_in_the_dialog_and_acknowledged() {
    NotificationService service;
    QVERIFY(service.start());
    AlarmRig rig;
    QVERIFY(rig.connect_and_read());
    rig.first.update([](SimulatedSensor::Registers& r) { r.clogging_code = 2; });
    QTRY_COMPARE(rig.window.clog(), std::optional<Clogging>(Clogging::Partial));
    QVERIFY(rig.refreshes(2));
    QCOMPARE(rig.window.windowTitle(), plain_title);
    rig.first.update([](SimulatedSensor::Registers& r) { r.clogging_code = 0; });
    QTRY_COMPARE(rig.window.clog(), std::optional<Clogging>(Clogging::No));

    QVERIFY(rig.set_alarms([](AlarmDialog& dialog) {
        QVERIFY(dialog.check_lost->isChecked());
        QVERIFY(dialog.check_quiet->isChecked());
        QVERIFY(dialog.check_not_measuring->isChecked());
        QCOMPARE(dialog.spin_sensor_after->value(), 10.0);
        QVERIFY(!dialog.check_clogging->isChecked());
        dialog.check_clogging->setChecked(true);
        // A band whose low end lies above its high end holds no flow: OK waits for a band.
        QPushButton* ok = dialog.buttons->button(QDialogButtonBox::Ok);
        dialog.check_flow_band->setChecked(true);
        dialog.spin_low->setValue(20);
        dialog.spin_high->setValue(10);
        QVERIFY(!ok->isEnabled());
        dialog.spin_high->setValue(20);
        QVERIFY(ok->isEnabled());
        dialog.spin_high->setValue(10);
        dialog.check_flow_band->setChecked(false);
        QVERIFY(ok->isEnabled());
    }));
    QVERIFY(rig.window.monitor().alarms().settings().clogging);
    QVERIFY(!rig.window.monitor().alarms().settings().flow_band);

    rig.first.update([](SimulatedSensor::Registers& r) { r.clogging_code = 2; });
    QTRY_COMPARE(rig.window.windowTitle(), alarm_title(QStringLiteral("Partial clogging")));
    rig.first.update([](SimulatedSensor::Registers& r) { r.clogging_code = 1; });
    QTRY_COMPARE(rig.window.clog(), std::optional<Clogging>(Clogging::Yes));
    QVERIFY(rig.refreshes(1));
    QTRY_COMPARE(rig.window.windowTitle(), alarm_title(QStringLiteral("Clogging")));
    QCOMPARE(rig.window.alerts(), 2);
    QTRY_COMPARE(service.shown.size(), 2);
    QCOMPARE(service.shown[1].summary, QStringLiteral("Pelorin: Clogging"));
    QVERIFY(rig.log().contains(QStringLiteral("Alarm over: Partial clogging")));

    rig.window.button_acknowledge->click();
    QCOMPARE(rig.window.windowTitle(), plain_title);
    QVERIFY(!rig.window.button_acknowledge->isEnabled());
    QVERIFY(rig.log().contains(QStringLiteral("Alarm acknowledged: Clogging")));
    QTRY_COMPARE(service.closed.size(), 2);
    QVERIFY(service.closed.contains(service.shown[1].id));
    // Acknowledged, it is not called again while the clogging goes on.
    QVERIFY(rig.refreshes(2));
    QCOMPARE(rig.window.alerts(), 2);
    QCOMPARE(int(rig.alarms().active().size()), 1);

    rig.first.update([](SimulatedSensor::Registers& r) { r.clogging_code = 0; });
    QTRY_VERIFY(rig.alarms().active().empty());
    QVERIFY(rig.log().contains(QStringLiteral("Alarm over: Clogging")));
    QCOMPARE(rig.window.windowTitle(), plain_title);
}

void TestAlarms::flow_band_data() {
    QTest::addColumn<float>("flow");
    QTest::addColumn<bool>("called");
    QTest::addColumn<QString>("told");
    QTest::newRow("minus zero") << -0.0f << true << "-0.0";
    QTest::newRow("negative") << -5.0f << true << "-5.0";
    QTest::newRow("above") << 20.0f << true << "20.0";
    QTest::newRow("inf") << std::numeric_limits<float>::infinity() << true << "inf";
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << true << "nan";
    QTest::newRow("inside") << 10.0f << false << "";
    QTest::newRow("high end") << 15.0f << false << "";
}

// A band of 5 to 15 µl/min for longer than 3 s, set in the dialog: flows outside it (no flow,
// a negative one, inf, nan) are called after 3 s and end when the flow is back in it.
void TestAlarms::flow_band() {
    QFETCH(float, flow);
    QFETCH(bool, called);
    QFETCH(QString, told);
    NotificationService service;
    QVERIFY(service.start());
    AlarmRig rig;
    QVERIFY(rig.connect_and_read());
    QVERIFY(rig.set_alarms([](AlarmDialog& dialog) {
        dialog.check_flow_band->setChecked(true);
        dialog.spin_low->setValue(5);
        dialog.spin_high->setValue(15);
        dialog.spin_band_after->setValue(3);
    }));
    const AlarmSettings settings = rig.window.monitor().alarms().settings();
    QVERIFY(settings.flow_band);
    QCOMPARE(settings.band_after_s, 3.0);
    QVERIFY2(rig.log().contains(QStringLiteral(
                 "Alarms set: sensor lost, no readable reply, not measuring after 10.0 s; flow "
                 "outside 5.0 to 15.0 \u03bcl/min for longer than 3.0 s.")),
             qPrintable(rig.log()));

    rig.first.update([flow](SimulatedSensor::Registers& r) { r.flow = flow; });
    QTRY_VERIFY(rig.window.flowrate() && (std::isnan(flow) ? std::isnan(*rig.window.flowrate())
                                                           : *rig.window.flowrate() == flow));
    QVERIFY(rig.refreshes(1));
    QCOMPARE(rig.window.windowTitle(), plain_title);
    rig.clock.advance(4);
    QVERIFY(rig.refreshes(2));
    const QString name = QStringLiteral("Flow outside 5.0 to 15.0 \u03bcl/min");
    if (!called) {
        QCOMPARE(rig.window.windowTitle(), plain_title);
        QVERIFY(rig.alarms().all().empty());
        return;
    }
    QTRY_COMPARE(rig.window.windowTitle(), alarm_title(name));
    QCOMPARE(rig.window.alerts(), 1);
    QTRY_COMPARE(service.shown.size(), 1);
    QVERIFY2(service.shown[0].body.endsWith(" (" + told + " \u03bcl/min)."),
             qPrintable(service.shown[0].body));
    QVERIFY2(rig.log().contains(QStringLiteral(" Alarm: ") + name), qPrintable(rig.log()));

    rig.first.update([](SimulatedSensor::Registers& r) { r.flow = 10.0f; });
    QTRY_COMPARE(rig.window.flowrate(), std::optional<double>(10.0));
    QVERIFY(rig.refreshes(1));
    QCOMPARE(rig.window.windowTitle(), plain_title);
    QVERIFY(rig.log().contains(QStringLiteral(" Alarm over: ") + name));
    QTRY_COMPARE(service.closed.size(), 1);
}

// No service on the bus: the alarm still reaches the title, and the window says that no
// notification went out, in its notice and its log, until the alarm is over.
void TestAlarms::no_notification_service_is_said() {
    AlarmRig rig;
    QVERIFY(rig.connect_and_read());
    QVERIFY(!rig.window.label_status->text().contains(QStringLiteral("notification")));
    rig.first.update([](SimulatedSensor::Registers& r) { r.state_code = 0; });
    QTRY_VERIFY(rig.window.monitor().not_measuring_state().has_value());
    rig.clock.advance(11);
    QTRY_COMPARE(rig.window.windowTitle(),
                 alarm_title(QStringLiteral("Sensor not measuring (HALT)")));
    const QString said = QStringLiteral("No desktop notification could be sent for the alarm: no "
                                        "notification service answers on this desktop.");
    QTRY_VERIFY2(rig.window.label_status->text().contains(said),
                 qPrintable(rig.window.label_status->text()));
    QCOMPARE(rig.log().count(said), 1);

    rig.first.update([](SimulatedSensor::Registers& r) { r.state_code = 4; });
    QTRY_COMPARE(rig.window.windowTitle(), plain_title);
    QVERIFY(!rig.window.label_status->text().contains(said));
}

int main(int argc, char** argv) {
    run_on_private_bus(argc, argv, PELORIN_PRIVATE_BUS_CONFIG);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    TestAlarms test;
    return exec_reporting_on_stderr(&test, argc, argv);
}

#include "tst_alarms.moc"
