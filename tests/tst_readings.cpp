#include "common/clock.h"
#include "common/sensor_facts.h"
#include "support/Rig.h"
#include "support/dialogs.h"
#include "support/test_main.h"
#include "support/texts.h"

#include <QComboBox>
#include <QLineEdit>
#include <QtTest>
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
    ModalWatcher watcher(answer_in_turn({}));
    rig.window.selected_freq->setText(QStringLiteral("0.01"));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.window.is_recording());
    QTest::qWait(200);
    rig.window.fluids_combobox->setCurrentText(QStringLiteral("DMEM with 10%FBS"));
    rig.window.button_fluid->click();
    // The window is busy while the frame goes out and the sensor goes on answering.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    QTRY_COMPARE(rig.window.fluid_in_use(), QStringLiteral("DMEM with 10%FBS"));
    QTest::qWait(200);
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(!rig.window.is_recording());

    const AcquisitionData& data = rig.window.data();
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
        if (data.liquid_name(row) != QString(taken_with->entry) && wrong++ == 0)
            first_wrong = QStringLiteral("flow %1 recorded with %2")
                              .arg(row.flow_rate)
                              .arg(data.liquid_name(row));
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
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.window_state().connection, WindowState::Connection::quiet,
                              4000);
    // 4.5 s of silence, the clock then at 4.7 s: the instants 0.4 … 4.6 fell due meanwhile.
    rig.clock.advance(4.5);
    QTRY_COMPARE_WITH_TIMEOUT(chart.samples().x_data().size(), std::size_t(24), 3000);
    sensor.update([](SimulatedSensor::Registers& r) { r.flow = 4.0f; });
    sensor.set_silent(false);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.window_state().connection,
                              WindowState::Connection::connected, 3000);
    rig.clock.advance(0.2);
    QTRY_COMPARE(chart.samples().x_data().size(), std::size_t(25));
    QString drawn;
    for (std::size_t k = 2; k < 24; ++k)
        if (!std::isnan(chart.samples().y_flow_data()[k]))
            drawn += QStringLiteral(" %1:%2").arg(k).arg(chart.samples().y_flow_data()[k]);
    QVERIFY2(drawn.isEmpty(), qPrintable(QStringLiteral("values drawn in the silence:") + drawn));
    QCOMPARE(chart.samples().y_flow_data()[24], 4.0);
}

PELORIN_TEST_MAIN(TestReadings)
#include "tst_readings.moc"
