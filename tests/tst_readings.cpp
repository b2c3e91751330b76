#include "common/clock.h"
#include "common/numbers.h"
#include "common/sensor_facts.h"
#include "support/OfferedRows.h"
#include "support/Rig.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/run_log.h"
#include "support/test_main.h"
#include "support/texts.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

// Which reading each row, chart sample and refresh shows, through the real window: the simulated
// sensor's flow says when, or with which liquid, it was taken.
class TestReadings : public QObject {
    Q_OBJECT
private slots:
    void every_row_names_the_liquid_its_reading_was_taken_with();
    void a_window_that_falls_behind_shows_no_older_poll();
    void a_quiet_spell_is_a_gap_in_the_chart();
    void a_lost_sensor_s_rows_have_no_flow_data();
    void a_lost_sensor_s_rows_have_no_flow();
    void rows_without_a_fresh_reading_are_counted_as_the_file_shows_them();
};

void TestReadings::every_row_names_the_liquid_its_reading_was_taken_with() {
    int replies = 0; // the sensor thread's alone
    SimulatedSensor sensor;
    // The flow carries the liquid the sensor held when it answered, and which answer it was.
    sensor.set_signal([&replies](SimulatedSensor::Registers& r) {
        r.flow = float(r.liquid * 100000 + ++replies % 100000);
    });
    Rig rig({{QStringLiteral("COM1"), &sensor}}, false);
    QVERIFY(rig.connect());
    QTRY_VERIFY(rig.window.flowrate().has_value());
    OfferedRows offered(rig.window);
    ModalWatcher watcher(offered.answering(answer_in_turn({})));
    rig.window.selected_freq->setText(QStringLiteral("0.01"));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.window.is_recording());
    // Rows with each liquid, counted rather than waited for: a loaded machine takes fewer.
    const auto rows = [&rig] {
        return rig.window.monitor().rows_recorded();
    };
    QTRY_VERIFY_WITH_TIMEOUT(rows() >= 20, 20000);
    rig.window.fluids_combobox->setCurrentText(QStringLiteral("DMEM with 10%FBS"));
    rig.window.button_fluid->click();
    // The window is busy while the frame goes out and the sensor goes on answering.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.fluid_in_use(), QStringLiteral("DMEM with 10%FBS"), 20000);
    const std::size_t at_apply = rows();
    QTRY_VERIFY_WITH_TIMEOUT(rows() >= at_apply + 20, 20000);
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(!rig.window.is_recording());

    const AcquisitionData& data = offered.rows();
    int with_each[2] = {0, 0};
    int wrong = 0;
    QString first_wrong;
    for (const AcquisitionRow& row : data.rows) {
        QVERIFY(row.has_flow_rate);
        const quint32 code = quint32(row.flow_rate) / 100000;
        const Liquid* taken_with = liquid_by_code(code);
        QVERIFY2(taken_with && (code == 0 || code == 2),
                 qPrintable(QString::number(row.flow_rate)));
        ++with_each[code == 0 ? 0 : 1];
        if (data.liquids.at(row.liquid) != QString(taken_with->entry) && wrong++ == 0)
            first_wrong = QStringLiteral("flow %1 recorded with %2")
                              .arg(row.flow_rate)
                              .arg(data.liquids.at(row.liquid));
    }
    QVERIFY2(wrong == 0, qPrintable(QStringLiteral("%1 of %2 rows name another liquid, first: %3")
                                        .arg(wrong)
                                        .arg(data.size())
                                        .arg(first_wrong)));
    QVERIFY2(
        with_each[0] >= 10 && with_each[1] >= 10,
        qPrintable(QStringLiteral("%1 rows before, %2 after").arg(with_each[0]).arg(with_each[1])));
}

void TestReadings::a_window_that_falls_behind_shows_no_older_poll() {
    const double base = wall_clock_seconds();
    SimulatedSensor sensor;
    // The flow is the moment the sensor answered, in seconds since `base`.
    sensor.set_signal(
        [base](SimulatedSensor::Registers& r) { r.flow = float(wall_clock_seconds() - base); });
    Rig rig({{QStringLiteral("COM1"), &sensor}}, false);
    rig.window.selected_display_freq->setText(QStringLiteral("0.1"));
    QVERIFY(rig.connect());
    const FlowChart& chart = rig.window.chart();
    QTRY_VERIFY(chart.samples().x_data().size() >= 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const std::size_t after_stall = chart.samples().x_data().size() + 12;
    QTRY_VERIFY(chart.samples().x_data().size() >= after_stall);

    const double origin = *chart.samples().time0_graph() - base;
    int older = 0;
    QString worst;
    double worst_by = 0;
    for (std::size_t k = 1; k < chart.samples().y_flow_data().size(); ++k) {
        const double taken = chart.samples().y_flow_data()[k];
        const double instant = origin + double(k) * 0.1;
        // The flow is rounded to the millisecond.
        if (taken < instant - 0.0006) {
            ++older;
            if (instant - taken > worst_by) {
                worst_by = instant - taken;
                worst = QStringLiteral("sample %1 shows a poll %2 s before its instant")
                            .arg(k)
                            .arg(worst_by);
            }
        }
    }
    QVERIFY2(older == 0, qPrintable(QStringLiteral("%1 of %2 samples older than their instants; %3")
                                        .arg(older)
                                        .arg(chart.samples().y_flow_data().size())
                                        .arg(worst)));
}

void TestReadings::a_quiet_spell_is_a_gap_in_the_chart() {
    SimulatedSensor sensor;
    Rig rig({{QStringLiteral("COM1"), &sensor}});
    rig.window.selected_display_freq->setText(QStringLiteral("0.2"));
    QVERIFY(rig.connect());
    const FlowChart& chart = rig.window.chart();
    QTRY_VERIFY(rig.window.flowrate().has_value());
    rig.clock.advance(0.2);
    QTRY_COMPARE(chart.samples().x_data().size(), std::size_t(2));
    QCOMPARE(chart.samples().y_flow_data()[1], 10.0);

    sensor.set_silent(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.monitor().state().connection,
                              MonitorState::Connection::quiet, 4000);
    // 1.5 s of silence, the clock then at 1.7 s: the instants 0.4 … 1.6 fell due meanwhile.
    rig.clock.advance(1.5);
    QTRY_COMPARE_WITH_TIMEOUT(chart.samples().x_data().size(), std::size_t(9), 3000);
    // Two more instants fall due while the exchange in progress waits for its time-out, and the
    // sensor answers again meanwhile: the reading that ends the silence serves them, as gaps.
    sensor.update([](SimulatedSensor::Registers& r) { r.flow = 4.0f; });
    rig.clock.advance(0.4);
    sensor.set_silent(false);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.monitor().state().connection,
                              MonitorState::Connection::connected, 3000);
    QTRY_COMPARE(chart.samples().x_data().size(), std::size_t(11));
    rig.clock.advance(0.2);
    QTRY_COMPARE(chart.samples().x_data().size(), std::size_t(12));
    QString drawn;
    for (std::size_t k = 2; k < 11; ++k)
        if (!std::isnan(chart.samples().y_flow_data()[k]))
            drawn += QStringLiteral(" %1:%2").arg(k).arg(chart.samples().y_flow_data()[k]);
    QVERIFY2(drawn.isEmpty(), qPrintable(QStringLiteral("values drawn in the silence:") + drawn));
    QCOMPARE(chart.samples().y_flow_data()[11], 4.0);
}

void TestReadings::a_lost_sensor_s_rows_have_no_flow_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("lost"); // the row taken during the fault has no reading
    QTest::newRow("a stall shorter than quiet") << "stall" << false;
    QTest::newRow("quiet") << "quiet" << true;
    QTest::newRow("disconnected") << "disconnect" << true;
    QTest::newRow("vanished") << "vanish" << true;
}

void TestReadings::a_lost_sensor_s_rows_have_no_flow() {
    QFETCH(QString, fault);
    QFETCH(bool, lost);
    std::atomic<int> replies{0};
    SimulatedSensor sensor;
    // Every reply a flow of its own: its number. A partial clogging tells a row with the
    // sensor's verdict from one without a reading.
    sensor.update([](SimulatedSensor::Registers& r) { r.clogging_code = 2; });
    sensor.set_signal([&replies](SimulatedSensor::Registers& r) { r.flow = float(++replies); });
    Rig rig({{QStringLiteral("COM1"), &sensor}});
    QVERIFY(rig.connect());
    QTRY_VERIFY(rig.window.flowrate().has_value());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    OfferedRows offered(rig.window);
    ModalWatcher watcher(offered.answering(answer_in_turn({path})));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.clock.step_to(0.0));
    // The stepped clock holds the readout at its first refresh while the readings go on.
    const int seen = replies.load();
    QTRY_VERIFY(replies.load() >= seen + 5);
    if (fault == QLatin1String("stall")) {
        sensor.set_silent(true);
        // A request sent since the silence began, which holds the poll for its time-out: the
        // live values keep the reply before it, well short of the quiet.
        const int requests = sensor.request_count();
        QTRY_VERIFY(sensor.request_count() > requests);
    } else if (fault == QLatin1String("quiet")) {
        sensor.set_silent(true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.window.monitor().state().connection,
                                  MonitorState::Connection::quiet, 5000);
    } else if (fault == QLatin1String("disconnect")) {
        rig.window.button_connect->click();
        QTRY_COMPARE(rig.window.monitor().state().connection, MonitorState::Connection::idle);
    } else {
        sensor.vanish();
        QTRY_COMPARE_WITH_TIMEOUT(rig.window.monitor().state().connection,
                                  MonitorState::Connection::lost, 3000);
    }
    const double last = *rig.window.flowrate();
    QVERIFY(rig.clock.step_to(1.0));
    if (!lost) {
        QCOMPARE(rig.window.monitor().state().connection, MonitorState::Connection::connected);
    } else {
        // The greyed readout keeps the last reading, which the rows no longer repeat.
        QVERIFY(rig.window.output_FlowRate->styleSheet().contains(QLatin1String("gray")));
        QCOMPARE(rig.window.output_FlowRate->text(), number_text(last));
    }
    // The sensor answers again; a connection the operator ended is made anew, and a vanished
    // sensor plugged in again is found on its port.
    if (fault == QLatin1String("stall") || fault == QLatin1String("quiet"))
        sensor.set_silent(false);
    else if (fault == QLatin1String("disconnect"))
        QVERIFY(rig.connect());
    else
        sensor.reappear();
    QTRY_VERIFY_WITH_TIMEOUT(rig.window.flowrate().value_or(0) > last,
                             5000 + 2 * SensorLink::look_again_ms);
    QVERIFY(rig.clock.step_to(2.0));
    // The button stops the recording, with or without a sensor.
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(!rig.window.is_recording());

    const AcquisitionData& data = offered.rows();
    QCOMPARE(data.size(), std::size_t(3));
    const AcquisitionRow& during = data.rows[1];
    QCOMPARE(during.has_flow_rate, !lost);
    QCOMPARE(during.clogging, lost ? Clogging::No : Clogging::Partial);
    if (!lost) {
        QCOMPARE(during.flow_rate, last);
        QVERIFY(during.flow_rate > data.rows[0].flow_rate);
    }
    QVERIFY(data.rows[2].has_flow_rate);
    QVERIFY(data.rows[2].flow_rate > last);
    QCOMPARE(data.rows[2].clogging, Clogging::Partial);
    // The file, written from the journal, says the same: the form of a row without a reading.
    const QList<QByteArray> records = read_file(path).split('\n');
    QCOMPARE(records.size(), 5);
    const QList<QByteArray> fields = records[2].trimmed().split(',');
    QCOMPARE(fields.value(1), QByteArray("1.0"));
    QCOMPARE(fields.value(2), lost ? QByteArray() : number_text(last).toLatin1());
    QCOMPARE(fields.value(3), lost ? QByteArray("No") : QByteArray("Partial"));
    QCOMPARE(fields.value(4), QByteArray("Water"));
}

void TestReadings::rows_without_a_fresh_reading_are_counted_as_the_file_shows_them() {
    std::atomic<int> replies{0};
    SimulatedSensor sensor;
    sensor.set_signal([&replies](SimulatedSensor::Registers& r) { r.flow = float(++replies); });
    Rig rig({{QStringLiteral("COM1"), &sensor}}, false);
    QVERIFY(rig.connect());
    QTRY_VERIFY(rig.window.flowrate().has_value());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    ModalWatcher watcher(answer_in_turn({path}));
    rig.window.selected_freq->setText(QStringLiteral("0.1"));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QTest::qWait(700);
    // 3.5 s without an answer, longer than it takes to count as quiet.
    sensor.set_silent(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.monitor().state().connection,
                              MonitorState::Connection::quiet, 5000);
    QTest::qWait(1500);
    sensor.set_silent(false);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.monitor().state().connection,
                              MonitorState::Connection::connected, 3000);
    QTest::qWait(700);
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(!rig.window.is_recording());

    // Rows whose flow, which names the reply, is the row before's: those of the first two
    // seconds without an answer. Once the sensor counts as quiet, rows have no flow at all.
    const QList<QByteArray> lines = read_file(path).split('\n');
    int repeated = 0;
    int unread = 0;
    QByteArray last_flow;
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(',');
        if (fields.size() < 3)
            continue;
        if (fields[2].isEmpty())
            ++unread;
        else if (i > 1 && fields[2] == last_flow)
            ++repeated;
        last_flow = fields[2];
    }
    QVERIFY2(repeated >= 15, qPrintable(QString::number(repeated)));
    QVERIFY2(unread >= 10, qPrintable(QString::number(unread)));
    const QString said = ended_summary(rig.window);
    const QRegularExpression unread_said(
        QStringLiteral("\\n(\\d+) rows taken while the sensor was quiet or disconnected have no "
                       "flow rate \\(\\d\\d:\\d\\d:\\d\\d\u2013\\d\\d:\\d\\d:\\d\\d\\)\\.\\n"));
    const QRegularExpressionMatch unread_match = unread_said.match(said);
    QVERIFY2(unread_match.hasMatch(), qPrintable(said));
    QCOMPARE(unread_match.captured(1).toInt(), unread);
    const QRegularExpression summary(
        QStringLiteral("\\n(\\d+) rows taken without a fresh reading repeat the last values "
                       "\\((\\d\\d:\\d\\d:\\d\\d)\u2013(\\d\\d:\\d\\d:\\d\\d)\\)\\.$"));
    const QRegularExpressionMatch match = summary.match(said);
    QVERIFY2(match.hasMatch(), qPrintable(said));
    QCOMPARE(match.captured(1).toInt(), repeated);
    // The stop line counts both kinds of rows without a fresh reading, as the file shows them.
    const QString log = rig.window.log_Run->toPlainText();
    const QString stopped = QStringLiteral("rows without a fresh reading (%1 repeating a reading, "
                                           "%2 without a flow rate).")
                                .arg(repeated)
                                .arg(unread);
    QVERIFY2(log.contains(stopped), qPrintable(log));
}

PELORIN_TEST_MAIN(TestReadings)
#include "tst_readings.moc"
