/*
 * Drives the whole main window against simulated sensors and checks what a user would see and what
 * goes over the ports. A test places sensors on named ports, builds a window over them, clicks its
 * buttons, changes the sensors' registers and waits for labels, captions and request counts to
 * follow. Polling and time-outs go by real time, while the labels follow the rig's clock, which
 * stands still until a test advances it. Waiting for the stored reading before moving the clock
 * makes sure that the refresh shows it. Sensors are declared ahead of the window because locals
 * are destroyed in reverse order, so they outlive it.
 */
#include "common/numbers.h"
#include "support/Rig.h"
#include "support/StallMeter.h"
#include "support/StdoutCapture.h"
#include "support/dialogs.h"
#include "support/test_main.h"
#include "support/texts.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <qcustomplot.h>

namespace {

using texts::communication_error;

} // namespace

// Qt Test runs the private slots as tests, in the order declared. The class has no fields: each
// test builds its own window and sensors, so none relies on what an earlier one left behind.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void builds_the_complete_window();
    void grids_run_on_the_boot_clock_by_default();
    void stays_idle_until_connected();
    void connects_and_shows_live_values();
    void fruitless_scan_shows_the_error_once_per_click();
    // The _data suffix makes Qt Test call this for the rows of the test of the same name, which
    // then runs once per row.
    void readout_shows_rounded_values_data();
    void readout_shows_rounded_values();
    void readout_refreshes_on_a_one_second_grid();
    void disconnect_keeps_the_labels_and_reconnect_restarts_the_grid();
    void vanished_sensor_is_looked_for_until_disconnect();
    void quiet_sensor_is_reported_and_clears();
    void stays_responsive_while_scanning_silent_ports();
    void disconnect_waits_for_a_stalled_exchange();
    void skips_failed_polls_and_recovers();
    void exchanges_never_overlap();
};

// Widgets are looked up by object name, so renaming one in the window breaks this test even where
// the screen looks the same.
void TestWindow::builds_the_complete_window() {
    Rig rig;
    AnotherWindow2& w = rig.window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Pelorin User Interface"));
    QCOMPARE(QApplication::font().pointSize(), 10);
    // Object name to the text expected at start-up. The two outputs are empty because nothing has
    // been read yet.
    const QMap<QString, QString> texts{
        {"button_connect", "Connect Pelorin"},
        {"button_fluid", "Apply"},
        {"label_mesured_FlowRate", QStringLiteral("Flow Rate (\u03bcl/min)")},
        {"output_FlowRate", ""},
        {"label_clogging", "Clogging"},
        {"output_clogging", ""},
        {"acqui_freq", "Acquisition Sampling Time"},
        {"selected_freq", "1"},
        {"freq_unit", "s"},
        {"acqui_btn", "Start Acquisition"},
        {"label_display_time", "Graph Display Window"},
        {"selected_display_time", "30"},
        {"display_time_unit", "s"},
        {"label_display_freq", "Graph Sampling Time"},
        {"selected_display_freq", "1"},
        {"display_freq_unit", "s"},
        {"reset_graph_btn", "Reset Graph"},
    };
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        QWidget* widget = w.findChild<QWidget*>(it.key());
        QVERIFY2(widget, qPrintable(it.key()));
        QString text;
        // The three classes share no text() in a common base, hence the casts. A widget of another
        // class would read as empty text.
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            text = button->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
            text = edit->text();
        QVERIFY2(text == it.value(), qPrintable(it.key() + ": " + text));
    }
    for (const char* field : {"selected_freq", "selected_display_time", "selected_display_freq"})
        QCOMPARE(w.findChild<QLineEdit*>(field)->maximumWidth(), 70);
    QStringList items;
    for (int i = 0; i < w.fluids_combobox->count(); ++i)
        items << w.fluids_combobox->itemText(i);
    QCOMPARE(items, (QStringList{"Water", "Isopropanol", "DMEM with 10%FBS", "Ethanol 70%"}));
    QCOMPARE(w.fluids_combobox->currentIndex(), 0);
    QCOMPARE(w.fluid_in_use(), QStringLiteral("Water"));
    QCOMPARE(w.findChild<QCustomPlot*>("canvas"), w.canvas);
    QCOMPARE(w.canvas->xAxis->label(), QStringLiteral("Time (s)"));
    QCOMPARE(w.canvas->yAxis->label(), QStringLiteral("Flow Rate (\u03bcl/min)"));

    // Three group boxes of at most 200 px on the left, one of at most 300 px on the right,
    // the chart between them taking the width left over.
    const auto boxes = w.findChildren<QGroupBox*>();
    QCOMPARE(boxes.size(), 4);
    QList<int> heights;
    for (QGroupBox* box : boxes)
        heights << box->maximumHeight();
    // Sorted because findChildren returns the boxes in object tree order, which says nothing of
    // their place on screen.
    std::sort(heights.begin(), heights.end());
    QCOMPARE(heights, (QList<int>{200, 200, 200, 300}));
    QVERIFY(w.button_connect->parentWidget()->parentWidget()->maximumWidth() == 650);
    w.resize(1400, 600);
    // The new size reaches the chart only once the layout has handled its events, so the width is
    // waited for; the positions below rely on it.
    QTRY_VERIFY(w.canvas->width() > 400);
    // In the window's coordinates: the chart stands in the splitter above the log.
    const QRect chart(w.canvas->mapTo(&w, QPoint()), w.canvas->size());
    QVERIFY(chart.left() > w.button_connect->mapTo(&w, QPoint()).x());
    QVERIFY(chart.right() < w.reset_graph_btn->mapTo(&w, QPoint()).x());
}

// A window built with its defaults runs its grids on the clock nobody sets: a wall clock set
// back is noticed against it, where grids on the wall clock would go back with it.
void TestWindow::grids_run_on_the_boot_clock_by_default() {
    // A wall clock that keeps pace with the boot clock until it is set, so that only the setting
    // tells them apart.
    std::atomic<double> wall_offset_s{1689157149.0};
    // The offset is captured by reference, so storing a new one later sets the clock back for the
    // window already built. It is atomic, so it can be read and written from different threads.
    const Clock wall = [&wall_offset_s] {
        return grid_clock_seconds() + wall_offset_s.load();
    };
    // Declared before the window, so the directory is removed only after the window that was given
    // a path in it is gone.
    QTemporaryDir data;
    Pelorin serialp(QStringLiteral("COM1"), ports({}));
    AnotherWindow2 window(serialp, nullptr, wall, data.filePath(QStringLiteral("journals")));
    // 3600 s back while the boot clock runs on: the two now disagree by the 1 h 0 min 0 s that the
    // notice must name. There are no ports and nobody clicks Connect, so the notice has to come
    // without a sensor.
    wall_offset_s.store(wall_offset_s.load() - 3600.0);
    QTRY_VERIFY2(window.label_status->text().contains(
                     QLatin1String("The computer's clock was set back by 1 h 0 min 0 s")),
                 qPrintable(window.label_status->text()));
}

void TestWindow::stays_idle_until_connected() {
    SimulatedSensor sensor;
    // Captured from before the window is built, so that anything printed during construction
    // counts as well.
    StdoutCapture out;
    Rig rig({{"COM1", &sensor}});
    QTest::qWait(200);
    QCOMPARE(rig.caption(), texts::connect);
    QCOMPARE(rig.flow_text(), QString());
    QCOMPARE(rig.clog_text(), QString());
    // Checks the raw bytes received rather than counting requests, so even a fragment sent before
    // Connect fails the test.
    QCOMPARE(sensor.received(), QByteArray());
    QCOMPARE(out.bytes(), QByteArray());
}

void TestWindow::connects_and_shows_live_values() {
    SimulatedSensor sensor;
    sensor.update([](SimulatedSensor::Registers& r) {
        r.flow = 12.3456f;
        r.clogging_code = 2;
    });
    // Only COM2 exists. The scan tries COM1 first, which yields the "cannot open" line expected
    // below, and then goes on to COM2.
    Rig rig({{"COM2", &sensor}});
    StdoutCapture out;
    rig.window.button_connect->click();
    // Checked without waiting: the click itself must disable the button and set the busy cursor
    // before it returns.
    QVERIFY(!rig.window.button_connect->isEnabled());
    QVERIFY(QApplication::overrideCursor());
    QTRY_COMPARE(rig.caption(), texts::disconnect);
    // Also without waiting: by the time the caption reads as connected, the button and the cursor
    // must already be restored.
    QVERIFY(rig.window.button_connect->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("12.346"));
    QCOMPARE(rig.window.output_FlowRate->styleSheet(),
             QStringLiteral("font-size: 12pt;color: green"));
    QCOMPARE(rig.clog_text(), QStringLiteral("Partial"));
    QCOMPARE(rig.window.output_clogging->styleSheet(),
             QStringLiteral("font-size: 12pt;color: orange"));
    // The stored value is rounded too: 12.3456 from the sensor is kept as 12.346, not merely
    // displayed so.
    QCOMPARE(rig.window.flowrate().value(), 12.346);
    QVERIFY(rig.window.clog() == Clogging::Partial);
    // The whole list is compared, so one extra line of output fails. The start time can be
    // predicted because the rig's clock has not moved since the click.
    QCOMPARE(
        out.lines(),
        (QStringList{"cannot open the serial port.:  COM1 . Check the cables and the port number",
                     "FLOW MEASUREMENT", "start time graph " + number_text(rig.clock())}));
    QCOMPARE(rig.window.start_time_test, rig.clock());
    // Polls keep coming (their rate is the benchmarks' to measure).
    const int before = sensor.request_count();
    // Twenty more requests arrive while the rig's clock stands still, so polling does not depend
    // on that clock.
    QTRY_VERIFY_WITH_TIMEOUT(sensor.request_count() - before >= 20, 20000);
}

void TestWindow::fruitless_scan_shows_the_error_once_per_click() {
    Rig rig;
    // In place before the click, so that the first message box is already counted.
    ModalWatcher watcher(answer_with_file({}));
    rig.window.button_connect->click();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.count(), 1, 10000);
    QCOMPARE(watcher.seen(), QStringList{communication_error});
    QTRY_VERIFY(rig.window.button_connect->isEnabled());
    QCOMPARE(rig.caption(), texts::connect);
    rig.window.button_connect->click();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.count(), 2, 10000);
    // Leaves time for a surplus box to appear; without the wait, a second message for the same
    // click would go unnoticed.
    QTest::qWait(100);
    QCOMPARE(watcher.count(), 2);
    QCOMPARE(rig.caption(), texts::connect);
}

// Values are rounded to three decimals, then trailing zeros are dropped down to one decimal. The
// sensor sends a float, so the nearest float decides near a half: 1.0005f is about 1.00049996 and
// gives 1.0, while 0.0005f lies just above its half and gives 0.001. Near 123456789 floats are 8
// apart, so the nearest one is 123456792.
void TestWindow::readout_shows_rounded_values_data() {
    QTest::addColumn<float>("sensor_value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("12.3456") << 12.3456f << "12.346";
    QTest::newRow("10.0 keeps its point") << 10.0f << "10.0";
    QTest::newRow("-0.0001 keeps its sign") << -0.0001f << "-0.0";
    QTest::newRow("12.3455 lies below the half") << 12.3455f << "12.345";
    QTest::newRow("0.0005 lies above the half") << 0.0005f << "0.001";
    QTest::newRow("1.0005 lies below the half") << 1.0005f << "1.0";
    QTest::newRow("large") << 123456789.0f << "123456792.0";
}

void TestWindow::readout_shows_rounded_values() {
    QFETCH(float, sensor_value);
    QFETCH(QString, shown);
    SimulatedSensor sensor;
    sensor.update([=](SimulatedSensor::Registers& r) { r.flow = sensor_value; });
    Rig rig({{"COM1", &sensor}});
    // The clock is never advanced here: the first refresh falls due at the start of the grid, as
    // soon as there is a reading.
    QVERIFY(rig.connect());
    QTRY_COMPARE(rig.flow_text(), shown);
}

// Follows the grid from its start at 0 s: refreshes at 0 and 1 s, a late one at 2.9 s and a single
// one after a jump to 7.9 s. display_count tells a refresh with unchanged values from no refresh
// at all.
void TestWindow::readout_refreshes_on_a_one_second_grid() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("10.0"));
    QCOMPARE(rig.clog_text(), QStringLiteral("No"));
    QCOMPARE(rig.window.output_clogging->styleSheet(),
             QStringLiteral("font-size: 12pt;color: green"));
    sensor.update([](SimulatedSensor::Registers& r) {
        r.flow = 11.0f;
        r.clogging_code = 1;
    });
    // The stored value follows every poll; the labels wait for the next whole second.
    QTRY_COMPARE(rig.window.flowrate().value_or(0), 11.0);
    // At 0.999 s the labels must still hold the old values although the new flow is already
    // stored; the 0.001 s added next reaches the instant at 1 s.
    rig.clock.advance(0.999);
    QTest::qWait(100);
    QCOMPARE(rig.flow_text(), QStringLiteral("10.0"));
    rig.clock.advance(0.001);
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("11.0"));
    QCOMPARE(rig.clog_text(), QStringLiteral("Yes"));
    QCOMPARE(rig.window.output_clogging->styleSheet(),
             QStringLiteral("font-size: 12pt;color: red"));
    // One refresh at the start of the grid and one at 1 s.
    QCOMPARE(rig.window.display_count, 2);

    // Falling behind by under two seconds: the instant missed is caught up.
    rig.clock.advance(1.9);
    // The clock now reads 2.9 s, so the instant at 2 s is overdue and the one at 3 s is not:
    // exactly one more refresh.
    QTRY_COMPARE(rig.window.display_count, 3);
    QTest::qWait(100);
    QCOMPARE(rig.window.display_count, 3);
    // A clock that moved 5 s between two polls (nothing ran meanwhile): one refresh, no filler.
    sensor.update([](SimulatedSensor::Registers& r) { r.flow = 12.0f; });
    // The reading must be stored before the clock moves. Otherwise the refresh could show 11.0,
    // and with the clock standing still no later one would correct it.
    QTRY_COMPARE(rig.window.flowrate().value_or(0), 12.0);
    rig.clock.advance(5.0);
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("12.0"));
    QTest::qWait(100);
    // From 2.9 s to 7.9 s the instants at 3, 4, 5, 6 and 7 s passed, yet the count rises by one
    // only, from 3 to 4.
    QCOMPARE(rig.window.display_count, 4);
}

void TestWindow::disconnect_keeps_the_labels_and_reconnect_restarts_the_grid() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("10.0"));
    rig.window.button_connect->click();
    QCOMPARE(rig.caption(), texts::connect);
    // The caption changes with the click, but the port closes later. Two descriptors are open on
    // the device while connected and one after closing. Waiting for that keeps a last exchange
    // from raising the request count taken next.
    QTRY_COMPARE(descriptors_on(sensor.device_path()), 1);
    const int polled = sensor.request_count();
    sensor.update([](SimulatedSensor::Registers& r) { r.flow = 7.5f; });
    QTest::qWait(100);
    QCOMPARE(sensor.request_count(), polled);
    QCOMPARE(rig.flow_text(), QStringLiteral("10.0"));
    QCOMPARE(rig.clog_text(), QStringLiteral("No"));
    // No longer refreshed, so shown as stale.
    QCOMPARE(rig.window.output_FlowRate->styleSheet(),
             QStringLiteral("font-size: 12pt;color: gray"));
    QCOMPARE(rig.window.output_clogging->styleSheet(),
             QStringLiteral("font-size: 12pt;color: gray"));

    // The clock has not moved: only the restarted grid can refresh the labels.
    QVERIFY(rig.connect());
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("7.5"));
    // The count starts again with the grid, so this is the first refresh of the new connection and
    // not a second one.
    QCOMPARE(rig.window.display_count, 1);
    QCOMPARE(rig.window.output_FlowRate->styleSheet(),
             QStringLiteral("font-size: 12pt;color: green"));
}

void TestWindow::vanished_sensor_is_looked_for_until_disconnect() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("10.0"));
    // Set up before the sensor vanishes, so that the message is counted however soon it comes.
    ModalWatcher watcher(answer_with_file({}));
    rig.sensor.vanish();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.count(), 1, 3000);
    QCOMPARE(watcher.seen(), QStringList{communication_error});
    // Looked for on its port: the button offers to stop that, the readout keeps its last value
    // greyed, and the notice says since when.
    QCOMPARE(rig.window.monitor().state().connection, MonitorState::Connection::lost);
    QCOMPARE(rig.caption(), texts::disconnect);
    QCOMPARE(rig.flow_text(), QStringLiteral("10.0"));
    QCOMPARE(rig.window.output_FlowRate->styleSheet(),
             QStringLiteral("font-size: 12pt;color: gray"));
    QCOMPARE(rig.window.label_status->text(),
             QStringLiteral("The sensor on COM1 was lost at 10:19:09; it is looked for there again "
                            "every 2 s."));
    QVERIFY2(rig.window.label_activity->text().startsWith(
                 QStringLiteral("Looking for the lost sensor on COM1")),
             qPrintable(rig.window.label_activity->text()));

    // Disconnect ends the search: back on its port, the sensor is asked nothing for two tries'
    // time, until a Connect finds it.
    rig.window.button_connect->click();
    QCOMPARE(rig.caption(), texts::connect);
    QVERIFY(rig.window.label_status->text().isEmpty());
    const int asked = rig.sensor.request_count();
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.flow = 3.25f; });
    rig.sensor.reappear();
    // qWaitFor returns true as soon as a request arrives, so the negation demands silence for the
    // full two intervals plus 500 ms.
    QVERIFY(!QTest::qWaitFor([&] { return rig.sensor.request_count() > asked; },
                             2 * SensorLink::look_again_ms + 500));
    QVERIFY(rig.connect());
    // 3.25 was set after the disconnect, so it can only come from a reading made over the new
    // connection.
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("3.25"));
}

void TestWindow::quiet_sensor_is_reported_and_clears() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("10.0"));
    QVERIFY(!rig.window.label_status->isVisible());

    // A poll may still read 4.0 before the silence begins, but the label stays at 10.0 because the
    // clock does not move.
    sensor.update([](SimulatedSensor::Registers& r) { r.flow = 4.0f; });
    sensor.set_silent(true);
    QElapsedTimer quiet_for;
    quiet_for.start();
    // The wait is longer than the 3000 ms allowed below, so a notice that is slightly late fails
    // with its measured time.
    QTRY_VERIFY_WITH_TIMEOUT(rig.window.label_status->isVisible(), 4000);
    QVERIFY2(quiet_for.elapsed() < 3000, qPrintable(QString::number(quiet_for.elapsed())));
    QVERIFY2(rig.window.label_status->text().startsWith("No reply from the sensor"),
             qPrintable(rig.window.label_status->text()));
    // Still connected, the last values kept but shown as stale.
    QCOMPARE(rig.caption(), texts::disconnect);
    QCOMPARE(rig.flow_text(), QStringLiteral("10.0"));
    QCOMPARE(rig.window.output_FlowRate->styleSheet(),
             QStringLiteral("font-size: 12pt;color: gray"));

    sensor.set_silent(false);
    // The first replies clear the notice by themselves; the labels need the clock to reach the
    // next second as well.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window.label_status->isVisible(), 3000);
    rig.clock.advance(1.0);
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("4.0"));
    QCOMPARE(rig.window.output_FlowRate->styleSheet(),
             QStringLiteral("font-size: 12pt;color: green"));
}

void TestWindow::stays_responsive_while_scanning_silent_ports() {
    SimulatedSensor silent1;
    SimulatedSensor silent2;
    SimulatedSensor sensor;
    silent1.set_silent(true);
    silent2.set_silent(true);
    Rig rig({{"COM1", &silent1}, {"COM2", &silent2}, {"COM3", &sensor}});
    // Started before the click, so that it covers the scan from its first moment.
    StallMeter meter;
    rig.window.button_connect->click();
    // After 500 ms the scan must still be busy with the silent ports, or the second click would
    // reach an enabled button and mean Disconnect.
    QTest::qWait(500);
    // A second click during the scan starts nothing.
    rig.window.button_connect->click();
    QVERIFY(!rig.window.button_connect->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(rig.caption(), texts::disconnect, 10000);
    QVERIFY2(meter.longest_ms < 200, qPrintable(QString::number(meter.longest_ms)));
    // Each silent port is asked exactly three times before the scan moves on; a second scan would
    // raise these counts.
    QCOMPARE(silent1.request_count(), 3);
    QCOMPARE(silent2.request_count(), 3);
}

void TestWindow::disconnect_waits_for_a_stalled_exchange() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("10.0"));
    sensor.set_silent(true);
    QTest::qWait(200); // an exchange is now waiting for its time-out
    QCOMPARE(descriptors_on(sensor.device_path()), 2);
    StallMeter meter;
    rig.window.button_connect->click();
    // The caption changes at once, while the port is released only when the pending exchange has
    // ended. The stall limit below shows that the window does not block in between.
    QCOMPARE(rig.caption(), texts::connect);
    QTRY_COMPARE_WITH_TIMEOUT(descriptors_on(sensor.device_path()), 1, 2000);
    QVERIFY2(meter.longest_ms < 200, qPrintable(QString::number(meter.longest_ms)));
    // Counted once the port is closed. The sensor then answers again, which would expose any
    // polling that had carried on.
    const int requests = sensor.request_count();
    sensor.set_silent(false);
    QTest::qWait(100);
    QCOMPARE(sensor.request_count(), requests);
}

void TestWindow::skips_failed_polls_and_recovers() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("10.0"));
    // An unknown state code makes every reply undecodable; the readout keeps the last value.
    sensor.update([](SimulatedSensor::Registers& r) {
        // The new flow goes in with the bad code, so 20.0 appearing early would mean that such a
        // reply had been accepted.
        r.state_code = 9;
        r.flow = 20.0f;
    });
    QTest::qWait(100); // readings already on their way have arrived
    // Makes the refresh at 1 s due while every reply fails to decode.
    rig.clock.advance(1.0);
    QTest::qWait(200);
    QCOMPARE(rig.window.flowrate().value_or(0), 10.0);
    QCOMPARE(rig.flow_text(), QStringLiteral("10.0"));
    QCOMPARE(rig.caption(), texts::disconnect);
    sensor.update([](SimulatedSensor::Registers& r) { r.state_code = 4; });
    // The clock is not moved again, so the refresh due at 1 s must still be pending. Had the
    // failed polls used it up, the next would fall at 2 s and 20.0 would never show.
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("20.0"));
}

// Mixes fluid changes into the running polls and then checks the sensor's own record: a request
// may arrive only after the one before it was answered.
void TestWindow::exchanges_never_overlap() {
    SimulatedSensor sensor;
    sensor.set_chunks(10, 2); // each reply takes a few milliseconds to arrive
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    for (int i = 0; i < 20; ++i) {
        rig.window.button_fluid->click();
        QTest::qWait(15);
    }
    // More than 60 requests, of which 20 are to be writes, leaves at least 41 others to check.
    QTRY_VERIFY(sensor.request_count() > 60);
    rig.window.button_connect->click();
    // Once the port is closed no further request can come in, so the record read next is complete.
    QTRY_COMPARE(descriptors_on(sensor.device_path()), 1);
    const auto requests = sensor.requests();
    int writes = 0;
    // Starts at 1 because each request is compared with the one before it.
    for (int i = 1; i < requests.size(); ++i) {
        const auto& previous = requests[i - 1];
        // Requests starting with #W are only counted; the request after one is not held to a reply
        // time.
        if (previous.bytes.startsWith("#W")) {
            ++writes;
            continue;
        }
        // The test for above 0 is needed because a reply time left at 0 would satisfy the
        // comparison by itself.
        QVERIFY2(
            previous.replied_at > 0 && requests[i].received_at >= previous.replied_at,
            qPrintable(
                QStringLiteral("request %1 arrived before the reply to %2").arg(i).arg(i - 1)));
    }
    // One write per click: none was lost or merged although polls were under way.
    QCOMPARE(writes, 20);
}

// The class is declared in a .cpp file, so its moc output has to be included here for the Q_OBJECT
// code to be compiled.
PELORIN_TEST_MAIN(TestWindow)
#include "tst_window.moc"
