#include "common/numbers.h"
#include "session/MonitorSession.h"
#include "session/Schedule.h"
#include "support/Rig.h"
#include "support/chart_text.h"
#include "support/test_main.h"
#include "window/FlowChart.h"

#include <QLineEdit>
#include <cmath>
#include <qcustomplot.h>

namespace {

constexpr double t0 = 1689157149.25;

bool covers(const QCPRange& range, double lower, double upper) {
    return range.lower <= lower && range.upper >= upper;
}

// A chart on a plot of its own, fed by the monitor's schedule as a connection since t0 would
// feed it; sample k is polled just after its grid instant.
struct Chart {
    Chart() { schedule.connect(t0, 0, 1, 1); }

    QCustomPlot plot;
    FlowChart chart{&plot};
    Schedule schedule;

    bool reset(const QString& display_time, const QString& display_freq,
               std::optional<double> flowrate = 10.0, double now = t0) {
        const std::optional<ChartFields> fields =
            MonitorSession::chart_fields(display_time, display_freq);
        if (!fields)
            return false;
        schedule.restart_chart(now, fields->period_s, schedule.chart_id() + 1);
        chart.restart(fields->window_s, fields->period_s, flowrate, now);
        return true;
    }
    void poll(std::optional<double> flowrate, double now) {
        const DueReading due =
            schedule.reading(now, flowrate.value_or(0.0), QStringLiteral("No Clogging"));
        chart.add_samples(flowrate, std::size_t(due.chart_instants));
    }
    void poll_sample(int k, std::optional<double> flowrate = 10.0) {
        poll(flowrate, t0 + k * chart.display_freq_float + 1e-3);
    }
    int drawn() const { return chart.ligneF->data()->size(); }
};

} // namespace

class TestChart : public QObject {
    Q_OBJECT
private slots:
    void default_window_scrolls_at_31_samples();
    void drawn_samples_once_full_data();
    void drawn_samples_once_full();
    void missing_sample_is_a_gap();
    void restart_checks_its_fields_data();
    void restart_checks_its_fields();
    void infinite_window_never_scrolls_data();
    void infinite_window_never_scrolls();

    void first_connection_starts_with_a_gap_later_ones_with_the_last_value();
    void invalid_fields_at_connection_keep_the_samples_and_move_the_origin();
    void invalid_fields_at_first_connection_sample_at_once();
    void restart_while_disconnected_draws_nothing_until_connected();
};

void TestChart::default_window_scrolls_at_31_samples() {
    Chart c;
    QVERIFY(c.reset("30", "1", 0.0));
    QCOMPARE(c.drawn(), 0); // the restart itself draws nothing
    c.poll(1.0, t0 + 0.999);
    QCOMPARE(c.drawn(), 0);
    for (int k = 1; k <= 40; ++k) {
        c.poll_sample(k, double(k));
        QCOMPARE(c.chart.x_data.size(), std::size_t(k + 1));
        QVERIFY2(c.chart.x_data.back() == double(k), qPrintable(keys_text(c.chart.x_data)));
        const int shown = std::min(k + 1, 31);
        QVERIFY2(
            c.drawn() == shown,
            qPrintable(
                QStringLiteral("sample %1: %2 drawn").arg(k).arg(points_text(c.chart.ligneF))));
        // Every drawn point is a sample at its own grid position with its own value.
        const auto data = c.chart.ligneF->data();
        for (auto it = data->constBegin(); it != data->constEnd(); ++it)
            QVERIFY2(it->value == it->key, qPrintable(points_text(c.chart.ligneF)));
        QCOMPARE(data->constBegin()->key, double(k + 1 - shown));
        QVERIFY(covers(c.plot.xAxis->range(), k + 1 - shown, k));
        QVERIFY(covers(c.plot.yAxis->range(), k + 1 - shown, k));
    }
}

void TestChart::drawn_samples_once_full_data() {
    QTest::addColumn<QString>("display_freq");
    QTest::addColumn<int>("edge");            // a sample next to the window's end
    QTest::addColumn<QString>("edge_x");      // its position, formed by repeated addition
    QTest::addColumn<int>("drawn_at_edge");   // samples drawn when it is added
    QTest::addColumn<int>("drawn_when_full"); // N
    QTest::newRow("F 0.1") << "0.1" << 300 << "30.000000000000156" << 300 << 300;
    QTest::newRow("F 0.2") << "0.2" << 150 << "29.999999999999925" << 151 << 150;
    QTest::newRow("F 0.7") << "0.7" << 42 << "29.39999999999998" << 43 << 43;
    QTest::newRow("F 1") << "1" << 30 << "30.0" << 31 << 31;
}

void TestChart::drawn_samples_once_full() {
    QFETCH(QString, display_freq);
    QFETCH(int, edge);
    QFETCH(QString, edge_x);
    QFETCH(int, drawn_at_edge);
    QFETCH(int, drawn_when_full);
    Chart c;
    QVERIFY(c.reset("30", display_freq));
    for (int k = 1; k <= edge + 20; ++k) {
        c.poll_sample(k, 0.5 * k);
        const int drawn = c.drawn();
        if (k == edge) {
            QCOMPARE(number_text(c.chart.x_data.back()), edge_x);
            QCOMPARE(drawn, drawn_at_edge);
        }
        if (k > edge)
            QCOMPARE(drawn, drawn_when_full);
        QVERIFY2(drawn <= std::max(drawn_at_edge, drawn_when_full),
                 qPrintable(QStringLiteral("sample %1: %2 drawn").arg(k).arg(drawn)));
        // The drawn points are the newest samples, keys and values alike.
        const std::size_t from = c.chart.x_data.size() - std::size_t(drawn);
        QCOMPARE(graph_keys_text(c.chart.ligneF), keys_text(c.chart.x_data, from));
        QCOMPARE(c.chart.ligneF->data()->at(drawn - 1)->value, 0.5 * k);
    }
}

void TestChart::missing_sample_is_a_gap() {
    Chart c;
    QVERIFY(c.reset("30", "1", std::nullopt));
    c.poll_sample(1, 5.0);
    c.poll_sample(2, std::nullopt);
    c.poll_sample(3, 6.0);
    QCOMPARE(points_text(c.chart.ligneF), QStringLiteral("0.0:nan 1.0:5.0 2.0:nan 3.0:6.0"));
    QVERIFY(std::isnan(c.chart.y_flow_data.front()));
    // The gaps at the ends stay inside the drawn span.
    QVERIFY2(covers(c.plot.xAxis->range(), 0.0, 3.0),
             qPrintable(number_text(c.plot.xAxis->range().lower)));
    QVERIFY(covers(c.plot.yAxis->range(), 5.0, 6.0));
}

void TestChart::restart_checks_its_fields_data() {
    const double inf = std::numeric_limits<double>::infinity();
    QTest::addColumn<QString>("display_time");
    QTest::addColumn<QString>("display_freq");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("new_time");
    QTest::addColumn<double>("new_freq");
    QTest::newRow("F 0.1") << "30"
                           << "0.1" << true << 30.0 << 0.1;
    QTest::newRow("F 0.09") << "30"
                            << "0.09" << false << 0.0 << 0.0;
    QTest::newRow("T equal to F") << "2"
                                  << "2" << false << 0.0 << 0.0;
    QTest::newRow("T below F") << "1"
                               << "2" << false << 0.0 << 0.0;
    QTest::newRow("spaces and underscore") << " 1_5 "
                                           << "\t0.5" << true << 15.0 << 0.5;
    QTest::newRow("T inf") << "inf"
                           << "1" << true << inf << 1.0;
    QTest::newRow("T Infinity") << "Infinity"
                                << "2" << true << inf << 2.0;
    QTest::newRow("T 1e999") << "1e999"
                             << "0.5" << true << inf << 0.5;
    QTest::newRow("F inf") << "inf"
                           << "inf" << false << 0.0 << 0.0;
    QTest::newRow("T nan") << "nan"
                           << "1" << false << 0.0 << 0.0;
    QTest::newRow("F nan") << "30"
                           << "NaN" << false << 0.0 << 0.0;
    QTest::newRow("T 0x1p3") << "0x1p3"
                             << "1" << false << 0.0 << 0.0;
    QTest::newRow("F 1,5") << "30"
                           << "1,5" << false << 0.0 << 0.0;
    QTest::newRow("T empty") << ""
                             << "1" << false << 0.0 << 0.0;
    QTest::newRow("F negative") << "30"
                                << "-1" << false << 0.0 << 0.0;
}

void TestChart::restart_checks_its_fields() {
    QFETCH(QString, display_time);
    QFETCH(QString, display_freq);
    QFETCH(bool, accepted);
    QFETCH(double, new_time);
    QFETCH(double, new_freq);
    Chart c;
    QVERIFY(c.reset("20", "0.25", 1.0));
    for (int k = 1; k <= 3; ++k)
        c.poll_sample(k, 2.0);
    const QString drawn = points_text(c.chart.ligneF);

    const double later = t0 + 100.0;
    QCOMPARE(c.reset(display_time, display_freq, 7.0, later), accepted);
    const FlowChart& f = c.chart;
    if (accepted) {
        QCOMPARE(f.display_time_float, new_time);
        QCOMPARE(f.display_freq_float, new_freq);
        QCOMPARE(keys_text(f.x_data), QStringLiteral("0.0"));
        QCOMPARE(keys_text(f.y_flow_data), QStringLiteral("7.0"));
        QVERIFY(f.time0_graph == later);
    } else {
        QCOMPARE(f.display_time_float, 20.0);
        QCOMPARE(f.display_freq_float, 0.25);
        QCOMPARE(keys_text(f.x_data), QStringLiteral("0.0 0.25 0.5 0.75"));
        QCOMPARE(keys_text(f.y_flow_data), QStringLiteral("1.0 2.0 2.0 2.0"));
        QVERIFY(f.time0_graph == t0);
    }
    QCOMPARE(points_text(f.ligneF), drawn);
}

void TestChart::infinite_window_never_scrolls_data() {
    QTest::addColumn<QString>("display_time");
    QTest::newRow("inf") << "inf";
    QTest::newRow("Infinity") << "Infinity";
    QTest::newRow("1e999") << "1e999";
}

void TestChart::infinite_window_never_scrolls() {
    QFETCH(QString, display_time);
    Chart c;
    QVERIFY(c.reset(display_time, "0.5"));
    for (int k = 1; k <= 400; ++k)
        c.poll_sample(k, double(k));
    QCOMPARE(c.drawn(), 401);
    QCOMPARE(c.chart.ligneF->data()->constBegin()->key, 0.0);
    QVERIFY(covers(c.plot.xAxis->range(), 0.0, 200.0));
}

void TestChart::first_connection_starts_with_a_gap_later_ones_with_the_last_value() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    const FlowChart& chart = rig.window.chart();
    QVERIFY(rig.connect());
    QVERIFY(chart.time0_graph == rig.clock());
    QTRY_VERIFY(rig.window.flowrate().has_value());
    QTest::qWait(100);
    // The sample at the connection instant was taken before any reading; the next one is due
    // F later.
    QCOMPARE(keys_text(chart.x_data), QStringLiteral("0.0"));
    QCOMPARE(points_text(chart.ligneF), QString());
    rig.clock.advance(1.0);
    QTRY_COMPARE(chart.x_data.size(), std::size_t(2));
    QCOMPARE(points_text(chart.ligneF), QStringLiteral("0.0:nan 1.0:10.0"));
    QVERIFY(covers(rig.window.canvas->xAxis->range(), 0.0, 1.0));

    sensor.update([](SimulatedSensor::Registers& r) { r.flow = 7.5f; });
    QTRY_COMPARE(rig.window.flowrate().value_or(0), 7.5);
    rig.window.button_connect->click();
    QTRY_COMPARE(descriptors_on(sensor.device_path()), 1);
    sensor.update([](SimulatedSensor::Registers& r) { r.flow = 8.0f; });
    rig.clock.advance(60.0);
    QVERIFY(rig.connect());
    QVERIFY(chart.time0_graph == rig.clock());
    QTRY_COMPARE(rig.window.flowrate().value_or(0), 8.0);
    rig.clock.advance(1.0);
    QTRY_COMPARE(chart.x_data.size(), std::size_t(2));
    QCOMPARE(points_text(chart.ligneF), QStringLiteral("0.0:7.5 1.0:8.0"));
}

void TestChart::invalid_fields_at_connection_keep_the_samples_and_move_the_origin() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    const FlowChart& chart = rig.window.chart();
    QVERIFY(rig.connect());
    rig.clock.advance(1.0);
    QTRY_COMPARE(chart.x_data.size(), std::size_t(2));
    rig.clock.advance(1.0);
    QTRY_COMPARE(chart.x_data.size(), std::size_t(3));
    rig.window.button_connect->click();
    QTRY_COMPARE(descriptors_on(sensor.device_path()), 1);

    rig.window.selected_display_freq->setText("0.05");
    rig.clock.advance(100.0);
    QVERIFY(rig.connect());
    QVERIFY(chart.time0_graph == rig.clock());
    QCOMPARE(chart.display_freq_float, 1.0);
    // Three old samples: the next one is due three periods after the new origin.
    rig.clock.advance(2.5);
    QTest::qWait(100);
    QCOMPARE(keys_text(chart.x_data), QStringLiteral("0.0 1.0 2.0"));
    rig.clock.advance(0.5);
    QTRY_COMPARE(keys_text(chart.x_data), QStringLiteral("0.0 1.0 2.0 3.0"));
    QCOMPARE(points_text(chart.ligneF), QStringLiteral("0.0:nan 1.0:10.0 2.0:10.0 3.0:10.0"));
}

void TestChart::invalid_fields_at_first_connection_sample_at_once() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    const FlowChart& chart = rig.window.chart();
    rig.window.selected_display_time->setText("abc");
    QVERIFY(rig.connect());
    // Empty lists: the first poll's reading is the sample at 0.
    QTRY_COMPARE(points_text(chart.ligneF), QStringLiteral("0.0:10.0"));
    QTest::qWait(100);
    QCOMPARE(chart.x_data.size(), std::size_t(1));
    rig.clock.advance(1.0);
    QTRY_COMPARE(points_text(chart.ligneF), QStringLiteral("0.0:10.0 1.0:10.0"));
}

void TestChart::restart_while_disconnected_draws_nothing_until_connected() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    const FlowChart& chart = rig.window.chart();
    QVERIFY(rig.connect());
    rig.clock.advance(1.0);
    QTRY_COMPARE(chart.x_data.size(), std::size_t(2));
    rig.window.button_connect->click();
    QTRY_COMPARE(descriptors_on(sensor.device_path()), 1);
    const QString drawn = points_text(chart.ligneF);

    rig.clock.advance(10.0);
    rig.window.selected_display_freq->setText("0.5");
    rig.window.reset_graph_btn->click();
    QCOMPARE(keys_text(chart.x_data), QStringLiteral("0.0"));
    QCOMPARE(keys_text(chart.y_flow_data), QStringLiteral("10.0"));
    QVERIFY(chart.time0_graph == rig.clock());
    QCOMPARE(chart.display_freq_float, 0.5);
    rig.clock.advance(5.0);
    QTest::qWait(100);
    QCOMPARE(chart.x_data.size(), std::size_t(1));
    QCOMPARE(points_text(chart.ligneF), drawn);

    QVERIFY(rig.connect());
    rig.clock.advance(0.5);
    QTRY_COMPARE(points_text(chart.ligneF), QStringLiteral("0.0:10.0 0.5:10.0"));
}

PELORIN_TEST_MAIN(TestChart)
#include "tst_chart.moc"
