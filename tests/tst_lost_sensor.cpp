// A sensor lost while connected, through the real window and the simulated sensor on a
// pseudo-terminal: its port goes away and comes back under the same COM name, and the monitor
// finds it there by itself.

#include "common/numbers.h"
#include "support/OfferedRows.h"
#include "support/Rig.h"
#include "support/StdoutCapture.h"
#include "support/chart_text.h"
#include "support/dialogs.h"
#include "support/test_main.h"
#include "support/texts.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>

namespace {

QStringList log_lines(const AnotherWindow2& window) {
    return window.log_Run->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestLostSensor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void a_sensor_found_again_goes_on_with_the_recording();
    void a_restart_while_the_sensor_is_lost_draws_no_older_reading();
};

void TestLostSensor::initTestCase() {
    qputenv("TZ", "UTC");
}

// Pulled at 1 s of a recording and plugged in again at 3 s: the rows between have no flow rate,
// the chart keeps its samples with a gap for each instant of the outage, and from the return on
// rows and samples carry readings taken after it.
void TestLostSensor::a_sensor_found_again_goes_on_with_the_recording() {
    // The n-th combined reply carries flow n, so a row or a sample names the poll that read it.
    std::atomic<int> replies{0};
    SensorRig rig;
    rig.sensor.set_signal([&replies](SimulatedSensor::Registers& r) { r.flow = float(++replies); });
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    OfferedRows offered(rig.window);
    ModalWatcher watcher(offered.answering(answer_in_turn({path})));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(rig.window.is_recording());
    QVERIFY(rig.clock.step_to(1.0));
    QTRY_COMPARE(rig.window.chart().samples().x_data().size(), std::size_t(2));
    StdoutCapture out;

    rig.sensor.vanish();
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.monitor().state().connection,
                              MonitorState::Connection::lost, 3000);
    const int before_return = replies.load();
    QVERIFY(rig.clock.step_to(2.0));
    QVERIFY(rig.clock.step_to(3.0));
    rig.sensor.reappear();
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.monitor().state().connection,
                              MonitorState::Connection::connected, 3 * SensorLink::look_again_ms);
    QCOMPARE(rig.caption(), texts::disconnect);
    QTRY_VERIFY(rig.window.flowrate().value_or(0) > before_return);
    QVERIFY(rig.clock.step_to(4.0));
    QVERIFY(rig.clock.step_to(5.0));
    QTRY_COMPARE(rig.window.chart().samples().x_data().size(), std::size_t(6));
    // The return is no Connect: no scan, no line of a connection, and the tries write nothing.
    QCOMPARE(out.lines(), QStringList());

    const QStringList lines = log_lines(rig.window);
    const int lost = int(
        lines.indexOf(QStringLiteral("10:19:10 The connection to the sensor on COM1 was lost.")));
    QVERIFY2(lost >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(lost + 1),
             QStringLiteral("10:19:12 The sensor on COM1 (%1) answers again, after 2.0 s lost.")
                 .arg(rig.sensor.device_path()));

    // The chart's history stays, a gap for each instant the sensor was gone.
    const FlowChart& chart = rig.window.chart();
    QCOMPARE(keys_text(chart.samples().x_data()), QStringLiteral("0.0 1.0 2.0 3.0 4.0 5.0"));
    const std::vector<double>& y = chart.samples().y_flow_data();
    QStringList drawn;
    for (double value : y)
        drawn << (std::isnan(value) ? QStringLiteral("-") : QStringLiteral("#"));
    QCOMPARE(drawn.join(' '), QStringLiteral("- # - - # #"));
    QVERIFY2(y[1] <= before_return && y[4] > before_return && y[5] > y[4],
             qPrintable(QStringLiteral("%1 %2 %3").arg(y[1]).arg(y[4]).arg(y[5])));

    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(watcher.seen(), (QStringList{texts::communication_error, texts::save_dialog}));
    QStringList flows;
    for (const AcquisitionRow& row : offered.rows().rows)
        flows << (row.has_flow_rate ? QStringLiteral("#") : QStringLiteral("-"));
    QCOMPARE(flows.join(' '), QStringLiteral("# # - - # #"));
    const std::deque<AcquisitionRow>& rows = offered.rows().rows;
    QVERIFY2(rows[1].flow_rate <= before_return && rows[4].flow_rate > before_return,
             qPrintable(QStringLiteral("%1 %2").arg(rows[1].flow_rate).arg(rows[4].flow_rate)));
}

void TestLostSensor::a_restart_while_the_sensor_is_lost_draws_no_older_reading() {
    SensorRig rig;
    QVERIFY(rig.connect());
    ModalWatcher watcher(answer_with_file({}));
    rig.window.reset_graph_btn->click();
    // Answering: the restart's sample is the latest reading, taken within a poll's period.
    QCOMPARE(keys_text(rig.window.chart().samples().y_flow_data()), QStringLiteral("10.0"));
    rig.sensor.vanish();
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.monitor().state().connection,
                              MonitorState::Connection::lost, 3000);
    rig.clock.advance(5.0);
    rig.window.reset_graph_btn->click();
    QCOMPARE(keys_text(rig.window.chart().samples().x_data()), QStringLiteral("0.0"));
    QVERIFY(std::isnan(rig.window.chart().samples().y_flow_data()[0]));
    QCOMPARE(rig.window.flowrate(), std::optional<double>(10.0));
}

PELORIN_TEST_MAIN(TestLostSensor)
#include "tst_lost_sensor.moc"
