// What the sensor says of itself reaches the operator: a state that is no measurement, replies
// that cannot be read, its own liquid setting and its clogging episodes, through the real
// window and the simulated sensor on a pseudo-terminal.

#include "support/Rig.h"
#include "support/StdoutCapture.h"
#include "support/dialogs.h"
#include "support/run_log.h"
#include "support/test_main.h"
#include "window/texts/operator_texts.h"

#include <QMouseEvent>
#include <QTemporaryDir>
#include <cmath>
#include <qcustomplot.h>

namespace {

// Compared whole with the readouts' style sheets, so a change of font size or spacing in the
// window fails these tests as surely as a change of colour.
const QString grey = QStringLiteral("font-size: 12pt;color: gray");
const QString green = QStringLiteral("font-size: 12pt;color: green");

// Until `sensor` has received two more requests: the first of them was sent after this call.
bool one_whole_exchange(SimulatedSensor& sensor) {
    // With 7 requests seen, this waits for the 9th: the 8th was sent after the call, and the 9th
    // goes out only once the link is done with the 8th. Registers changed before the call have
    // then been asked for. False after 5 s without them.
    const int seen = sensor.request_count();
    return QTest::qWaitFor([&] { return sensor.request_count() >= seen + 2; }, 5000);
}

// Moves the clock on a second at a time, each second polled, so that the chart takes a sample
// at every instant instead of skipping a span nobody polled.
bool advance_polled(Rig& rig, SimulatedSensor& sensor, int seconds) {
    // Stops at the first second that gets no polls, so a silent sensor costs one time-out and not
    // one per second asked for.
    for (int i = 0; i < seconds; ++i) {
        rig.clock.advance(1.0);
        if (!one_whole_exchange(sensor))
            return false;
    }
    return true;
}

// Counts the requests that are exactly '#', 'R' and register 14 (0x0e), the one the refusing row
// of the liquid test makes the sensor ignore. The explicit length of 3 keeps the match on raw
// bytes.
int liquid_reads(const SimulatedSensor& sensor) {
    int reads = 0;
    for (const SimulatedSensor::Request& request : sensor.requests())
        if (request.bytes == QByteArray("#R\x0e", 3))
            ++reads;
    return reads;
}

// Gives the chart's hover text at `x` seconds on its time axis. The replot comes first so that the
// pixel is worked out from the axes as they now stand. sendEvent delivers the move before it
// returns, so the text can be read straight away, with no wait.
QString hover_at(const AnotherWindow2& window, double x) {
    QCustomPlot* canvas = window.canvas;
    canvas->replot();
    const QPoint at(int(canvas->xAxis->coordToPixel(x)), canvas->axisRect()->center().y());
    QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    return window.chart().hover_text();
}

} // namespace

// Each test builds its own SensorRig, so registers, clock and request counts start afresh. The
// pattern is to set the simulated registers, wait with a QTRY macro until a poll has brought them
// to the window, then compare. Moving the fake clock before that wait would date the change
// wrongly.
class TestSensorReports : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void a_state_other_than_measurement_is_said_greyed_and_shaded();
    void recording_summary_tells_rows_not_measuring_and_clogging_episodes();
    void many_clogging_episodes_are_told_whole_in_time_order();
    void replies_that_cannot_be_read_are_named_data();
    void replies_that_cannot_be_read_are_named();
    void liquid_setting_is_read_once_per_connection_data();
    void liquid_setting_is_read_once_per_connection();
    void another_sensor_under_the_same_name_is_read_again();
};

// Runs before the first test. The expected texts hold clock times such as 10:19:09 for the fake
// start, which would differ on a machine set to another time zone.
void TestSensorReports::initTestCase() {
    qputenv("TZ", "UTC");
}

// Follows one spell outside measurement from 5 s to 10 s after the start: 10:19:09 plus 5 is
// 10:19:14, and plus 10 is 10:19:19, the two times looked for in the texts.
void TestSensorReports::a_state_other_than_measurement_is_said_greyed_and_shaded() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("10.0"));
    const double start = FakeClock::default_start;
    QVERIFY(advance_polled(rig, rig.sensor, 5));
    // Both codes change in one update, so a single reading opens both episodes and they share
    // their start.
    rig.sensor.update([](SimulatedSensor::Registers& r) {
        r.state_code = 1;
        r.clogging_code = 2;
        r.flow = 12.5f;
    });
    QTRY_COMPARE(rig.window.label_status->text(),
                 QStringLiteral("The sensor reports CARTRIDGE DISCONNECTION DETECT since "
                                "10:19:14: its flow is not a measurement."));
    // Still polled and shown on the readout's grid, but as no measurement.
    QVERIFY(advance_polled(rig, rig.sensor, 1));
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("12.5"));
    QCOMPARE(rig.clog_text(), QStringLiteral("Partial"));
    QCOMPARE(rig.window.output_FlowRate->styleSheet(), grey);
    QCOMPARE(rig.window.output_clogging->styleSheet(), grey);
    // The caption still offers to disconnect: a sensor that is not measuring still counts as
    // connected.
    QCOMPARE(rig.caption(), texts::disconnect);

    std::vector<SensorEpisode> marks = rig.window.chart().marks();
    QCOMPARE(int(marks.size()), 2);
    QCOMPARE(int(marks[0].kind), int(SensorEpisode::Kind::not_measuring));
    QCOMPARE(state_text(marks[0].state), QStringLiteral("CARTRIDGE DISCONNECTION DETECT"));
    QCOMPARE(marks[0].from, start + 5.0);
    // An episode without an end is still going on.
    QVERIFY(!marks[0].to);
    QCOMPARE(int(marks[1].kind), int(SensorEpisode::Kind::clogging));
    QCOMPARE(int(marks[1].verdict), int(Clogging::Partial));

    QVERIFY(advance_polled(rig, rig.sensor, 4));
    rig.sensor.update([](SimulatedSensor::Registers& r) {
        r.state_code = 4;
        r.clogging_code = 0;
    });
    // The notice goes with the first reading in measurement, the grey with the next refresh.
    QTRY_VERIFY(rig.window.label_status->text().isEmpty());
    // The count stays at 2: the end is written into the open episodes and adds no new ones. They
    // end at 5 + 1 + 4 = 10 s, and an episode left open would give 0.0 and fail.
    marks = rig.window.chart().marks();
    QCOMPARE(int(marks.size()), 2);
    for (const SensorEpisode& mark : marks)
        QCOMPARE(mark.to.value_or(0.0), start + 10.0);
    // Carries the chart to 12 s, so that the hover at 10.8 below falls on charted time just past
    // the end of the spans, while 7.5 lies inside them.
    QVERIFY(advance_polled(rig, rig.sensor, 2));
    QTRY_COMPARE(rig.window.output_FlowRate->styleSheet(), green);

    // Hovering a shaded span names what it was and when; outside it, nothing of it.
    const QString hover = hover_at(rig.window, 7.5);
    QVERIFY2(
        hover.contains(QStringLiteral("CARTRIDGE DISCONNECTION DETECT 10:19:14\u201310:19:19")),
        qPrintable(hover));
    QVERIFY2(hover.contains(QStringLiteral("Partial clogging 10:19:14\u201310:19:19")),
             qPrintable(hover));
    const QString outside = hover_at(rig.window, 10.8);
    QVERIFY2(!outside.contains(QStringLiteral("10:19:14")), qPrintable(outside));
}

// With a row every 10 s, the spell from 5 s to 25 s starts and ends midway between rows. Rows 1
// and 2 fall inside it and rows 0 and 3 outside, which makes 2 of 4 rows and an episode of 20 s.
void TestSensorReports::recording_summary_tells_rows_not_measuring_and_clogging_episodes() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    // Answers the save dialog that the stop brings up; the watcher has to be in place before the
    // recording ends.
    ModalWatcher watcher(answer_in_turn({dir.filePath(QStringLiteral("run.csv"))}));
    rig.window.selected_freq->setText(QStringLiteral("10"));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(rig.window.is_recording());
    QVERIFY(rig.clock.step_to(0.0)); // row 0, measuring

    QVERIFY(rig.clock.step_to(5.0));
    // Lets the polls begun before the step finish first, so that none dated earlier than 5 s can
    // carry the new codes.
    QVERIFY(one_whole_exchange(rig.sensor));
    rig.sensor.update([](SimulatedSensor::Registers& r) {
        r.state_code = 0;
        r.clogging_code = 2;
    });
    // One episode for the halt and one for the clogging. The clock must not move on before both
    // are there, or they would start at row 1.
    QTRY_COMPARE(int(rig.window.monitor().episodes().size()), 2);
    QVERIFY(rig.clock.step_to(10.0)); // row 1, halted
    QVERIFY(rig.clock.step_to(20.0)); // row 2, halted
    QVERIFY(rig.clock.step_to(25.0));
    QVERIFY(one_whole_exchange(rig.sensor));
    rig.sensor.update([](SimulatedSensor::Registers& r) {
        r.state_code = 4;
        r.clogging_code = 0;
    });
    QTRY_VERIFY(!rig.window.monitor().not_measuring_state());
    QVERIFY(rig.clock.step_to(30.0)); // row 3, measuring
    QVERIFY(one_whole_exchange(rig.sensor));

    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(ended_summary(rig.window),
             QStringLiteral("The last recording, 4 rows from 10:19:09, was saved.\n"
                            "2 rows taken while the sensor was not measuring (HALT "
                            "10:19:14\u201310:19:34).\n"
                            "Partial clogging 10:19:14\u201310:19:34 (20 s)"));
}

// A row every 100 s leaves only row 0 in the 14 s this takes, so the episodes are told by their
// own times and not by the rows. From 10:19:09, a 1 s gap and 1 s of clogging give 10 to 11, then
// 12 to 15, 16 to 18 and 19 to 23.
void TestSensorReports::many_clogging_episodes_are_told_whole_in_time_order() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    ModalWatcher watcher(answer_in_turn({dir.filePath(QStringLiteral("run.csv"))}));
    rig.window.selected_freq->setText(QStringLiteral("100"));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(rig.window.is_recording());
    QVERIFY(rig.clock.step_to(0.0));
    // Four episodes of 1, 3, 2 and 4 seconds, a second apart: partial, full, partial, full.
    const std::size_t before = rig.window.monitor().episodes().size();
    for (const auto& [code, lasts] : {std::pair<int, int>{2, 1}, {1, 3}, {2, 2}, {1, 4}}) {
        QVERIFY(advance_polled(rig, rig.sensor, 1));
        rig.sensor.update(
            [code = code](SimulatedSensor::Registers& r) { r.clogging_code = quint8(code); });
        // The size is tested first because back() on an empty list is undefined. From the second
        // round on the size test holds already, and the open end is what tells the new episode
        // from the last one, which was closed.
        QTRY_VERIFY(rig.window.monitor().episodes().size() > before &&
                    !rig.window.monitor().episodes().back().to);
        QVERIFY(advance_polled(rig, rig.sensor, lasts));
        rig.sensor.update([](SimulatedSensor::Registers& r) { r.clogging_code = 0; });
        // The close has to be seen before the next round moves the clock, else the episode would
        // end a second late.
        QTRY_VERIFY(rig.window.monitor().episodes().back().to.has_value());
    }
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(ended_summary(rig.window),
             QStringLiteral("The last recording, 1 row from 10:19:09, was saved.\n"
                            "Partial clogging 10:19:10\u201310:19:11 (1.0 s)\n"
                            "Clogging 10:19:12\u201310:19:15 (3.0 s)\n"
                            "Partial clogging 10:19:16\u201310:19:18 (2.0 s)\n"
                            "Clogging 10:19:19\u201310:19:23 (4.0 s)"));
}

// Each row has one bad code beside a good one (state 4 is measurement, clogging 0 is none), so the
// reason given can only come from the bad one.
void TestSensorReports::replies_that_cannot_be_read_are_named_data() {
    QTest::addColumn<int>("state_code");
    QTest::addColumn<int>("clogging_code");
    QTest::addColumn<QString>("why");
    QTest::newRow("state code outside its table") << 9 << 0 << "state code 9 is not in its table";
    QTest::newRow("clogging code outside its table")
        << 4 << 7 << "clogging code 7 is not in its table";
}

void TestSensorReports::replies_that_cannot_be_read_are_named() {
    QFETCH(int, state_code);
    QFETCH(int, clogging_code);
    QFETCH(QString, why);
    SensorRig rig;
    QVERIFY(rig.connect());
    // Puts the first unreadable reply 3 s after the start, hence 10:19:12 in the notice.
    rig.clock.advance(3.0);
    QVERIFY(one_whole_exchange(rig.sensor));
    rig.sensor.update([&](SimulatedSensor::Registers& r) {
        r.state_code = quint8(state_code);
        r.clogging_code = quint8(clogging_code);
    });
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.window.label_status->text(),
        QStringLiteral("The sensor answers, but its replies cannot be read since 10:19:12: %1.")
            .arg(why),
        10000);
    QVERIFY2(rig.window.label_activity->text().endsWith(
                 QStringLiteral("; the sensor's replies cannot be read.")),
             qPrintable(rig.window.label_activity->text()));
    QCOMPARE(rig.window.output_FlowRate->styleSheet(), grey);
    // The last flow that could be read stays on show, greyed, and is not replaced by anything from
    // the unreadable replies.
    QCOMPARE(rig.window.flowrate().value_or(0), 10.0);

    rig.sensor.update([](SimulatedSensor::Registers& r) {
        r.state_code = 4;
        r.clogging_code = 0;
    });
    // Readable codes alone clear the notice; the test does not connect again.
    QTRY_VERIFY(rig.window.label_status->text().isEmpty());
    QVERIFY2(rig.window.label_activity->text().startsWith(
                 QStringLiteral("Connected to the sensor on COM1")),
             qPrintable(rig.window.label_activity->text()));
}

// The last row holds the same code 1 as the second but never answers, so its text shows that an
// unanswered read is not taken for a setting.
void TestSensorReports::liquid_setting_is_read_once_per_connection_data() {
    QTest::addColumn<int>("liquid_code");
    QTest::addColumn<bool>("refuses");
    QTest::addColumn<QString>("said");
    QTest::newRow("water, as the rows record") << 0 << false << "In use: Water";
    QTest::newRow("another liquid")
        << 1 << false << "The sensor is set to Isopropanol; rows record Water until you Apply.";
    QTest::newRow("a code outside the table")
        << 9 << false << "In use: Water; the sensor's own setting is unknown.";
    QTest::newRow("no answer to the read")
        << 1 << true << "In use: Water; the sensor's own setting is unknown.";
}

void TestSensorReports::liquid_setting_is_read_once_per_connection() {
    QFETCH(int, liquid_code);
    QFETCH(bool, refuses);
    QFETCH(QString, said);
    SensorRig rig;
    // Set before connecting, because the setting is read once per connection and a later change
    // would go unnoticed.
    rig.sensor.update([&](SimulatedSensor::Registers& r) { r.liquid = quint32(liquid_code); });
    if (refuses)
        rig.sensor.ignore_register(14);
    StdoutCapture out;
    QVERIFY(rig.connect());
    // This turns true for all four rows, so it means that the read is over, not that it brought a
    // usable code.
    QTRY_VERIFY_WITH_TIMEOUT(rig.window.monitor().sensor_liquid_read(), 10000);
    QCOMPARE(rig.window.label_liquid_in_use->text(), said);
    // The read writes no line: the scan's lines and the connection's are all there is.
    QCOMPARE(out.lines(), (QStringList{QStringLiteral("FLOW MEASUREMENT"),
                                       QStringLiteral("start time graph 1689157149.25")}));

    // One read, between two polls, and the connection goes on polling after it.
    for (int i = 0; i < 10; ++i)
        QVERIFY(one_whole_exchange(rig.sensor));
    // The ten exchanges above took at least 20 further requests, room enough for a repeated read
    // to show up.
    QCOMPARE(liquid_reads(rig.sensor), 1);
    const QVector<SimulatedSensor::Request> requests = rig.sensor.requests();
    for (int i = 0; i < requests.size(); ++i) {
        if (requests[i].bytes != QByteArray("#R\x0e", 3))
            continue;
        // The read must have a request on either side. The one after it is the combined poll of
        // register 10, whose number is the same byte as '\n'.
        QVERIFY(i > 0 && i + 1 < requests.size());
        QVERIFY2(requests[i + 1].bytes == QByteArray("#R\n"), requests[i + 1].bytes.toHex());
        QVERIFY(requests[i + 1].received_at >= requests[i].received_at);
    }
    QCOMPARE(rig.caption(), texts::disconnect);
    QCOMPARE(rig.window.monitor().state().connection, MonitorState::Connection::connected);

    // A successful Apply makes the sensor and the rows agree.
    rig.window.fluids_combobox->setCurrentText(QStringLiteral("Isopropanol"));
    rig.window.button_fluid->click();
    // Expected for the row with the ignored register too: a setting that could not be read can
    // still be applied.
    QTRY_COMPARE(rig.window.label_liquid_in_use->text(), QStringLiteral("In use: Isopropanol"));
}

// One simulated sensor plays both devices: its liquid register is changed while disconnected, and
// the port name stays the same. A setting remembered by port name would still say DMEM.
void TestSensorReports::another_sensor_under_the_same_name_is_read_again() {
    SensorRig rig;
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.liquid = 2; });
    QVERIFY(rig.connect());
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.label_liquid_in_use->text(),
                              QStringLiteral("The sensor is set to DMEM with 10%FBS; rows record "
                                             "Water until you Apply."),
                              10000);
    QVERIFY(rig.disconnect());
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.liquid = 0; });
    QVERIFY(rig.connect());
    // The total over both connections, one read each.
    QTRY_COMPARE_WITH_TIMEOUT(liquid_reads(rig.sensor), 2, 10000);
    // The read follows the connection's first poll, so its answer may still be on its way.
    QTRY_VERIFY(rig.window.monitor().sensor_liquid_read());
    QCOMPARE(rig.window.label_liquid_in_use->text(), QStringLiteral("In use: Water"));
}

PELORIN_TEST_MAIN(TestSensorReports)
#include "tst_sensor_reports.moc"
