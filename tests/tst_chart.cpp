#include "common/numbers.h"
#include "session/MonitorSession.h"
#include "session/sensor_thread/Schedule.h"
#include "support/Rig.h"
#include "support/chart_text.h"
#include "support/test_main.h"
#include "window/chart/ChartAxisPainter.h"
#include "window/chart/ChartCanvas.h"
#include "window/chart/ChartLine.h"
#include "window/chart/ChartSamples.h"
#include "window/chart/FlowChart.h"
#include "window/texts/chart_texts.h"

#include <QLineEdit>
#include <QPainter>
#include <QStaticText>
#include <atomic>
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
    // Counted here as the session counts its restarts: the schedule only carries the number.
    quint64 restarts = 1;

    bool reset(const QString& display_time, const QString& display_freq,
               std::optional<double> flowrate = 10.0, double now = t0) {
        const std::optional<ChartFields> fields =
            MonitorSession::chart_fields(display_time, display_freq);
        if (!fields)
            return false;
        schedule.restart_chart(now, fields->period_s, ++restarts);
        chart.restart(fields->window_s, fields->period_s, flowrate, now);
        return true;
    }
    void poll(std::optional<double> flowrate, double now) {
        const DueReading due = schedule.reading(now, flowrate.value_or(0.0), Clogging::No);
        chart.add_samples(flowrate, std::size_t(due.chart_instants));
    }
    void poll_sample(int k, std::optional<double> flowrate = 10.0) {
        poll(flowrate, t0 + k * chart.samples().display_freq_float() + 1e-3);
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

    void summary_matches_the_samples_data();
    void summary_matches_the_samples();
    void thinned_points_keep_every_extreme_and_gap();
    void samples_that_are_no_measurement_are_drawn_not_counted();
    void zoomed_out_chart_reaches_the_whole_history();
    void non_finite_samples_are_gaps_and_the_axis_follows_the_rest();
    void flow_axis_options_last_until_reset_graph();
    void statistics_tell_what_is_shown();

    void every_connection_starts_with_a_gap_never_an_older_value();
    void invalid_fields_at_connection_keep_the_samples_and_move_the_origin();
    void invalid_fields_at_first_connection_sample_at_once();
    void restart_while_disconnected_draws_nothing_until_connected();
    void batched_line_draws_the_libraries_pixels_data();
    void batched_line_draws_the_libraries_pixels();
    void axis_titles_draw_the_libraries_pixels();
    void statistics_pieces_draw_their_lines_pixels_data();
    void statistics_pieces_draw_their_lines_pixels();
    void opaque_canvas_paints_the_libraries_pixels();
};

void TestChart::default_window_scrolls_at_31_samples() {
    Chart c;
    QVERIFY(c.reset("30", "1", 0.0));
    QCOMPARE(c.drawn(), 0); // the restart itself draws nothing
    c.poll(1.0, t0 + 0.999);
    QCOMPARE(c.drawn(), 0);
    for (int k = 1; k <= 40; ++k) {
        c.poll_sample(k, double(k));
        QCOMPARE(c.chart.samples().x_data().size(), std::size_t(k + 1));
        QVERIFY2(c.chart.samples().x_data().back() == double(k),
                 qPrintable(keys_text(c.chart.samples().x_data())));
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
            QCOMPARE(number_text(c.chart.samples().x_data().back()), edge_x);
            QCOMPARE(drawn, drawn_at_edge);
        }
        if (k > edge)
            QCOMPARE(drawn, drawn_when_full);
        QVERIFY2(drawn <= std::max(drawn_at_edge, drawn_when_full),
                 qPrintable(QStringLiteral("sample %1: %2 drawn").arg(k).arg(drawn)));
        // The drawn points are the newest samples, keys and values alike.
        const std::size_t from = c.chart.samples().x_data().size() - std::size_t(drawn);
        QCOMPARE(graph_keys_text(c.chart.ligneF), keys_text(c.chart.samples().x_data(), from));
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
    QVERIFY(std::isnan(c.chart.samples().y_flow_data().front()));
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
        QCOMPARE(f.samples().display_time_float(), new_time);
        QCOMPARE(f.samples().display_freq_float(), new_freq);
        QCOMPARE(keys_text(f.samples().x_data()), QStringLiteral("0.0"));
        QCOMPARE(keys_text(f.samples().y_flow_data()), QStringLiteral("7.0"));
        QVERIFY(f.samples().time0_graph() == later);
    } else {
        QCOMPARE(f.samples().display_time_float(), 20.0);
        QCOMPARE(f.samples().display_freq_float(), 0.25);
        QCOMPARE(keys_text(f.samples().x_data()), QStringLiteral("0.0 0.25 0.5 0.75"));
        QCOMPARE(keys_text(f.samples().y_flow_data()), QStringLiteral("1.0 2.0 2.0 2.0"));
        QVERIFY(f.samples().time0_graph() == t0);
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

namespace {

// The figures computed the plain way, from the samples themselves.
struct Plain {
    std::size_t count = 0, gaps = 0;
    double mean = 0, sd = 0, minimum = 0, maximum = 0;
};

Plain plain_figures(const std::vector<double>& values, std::size_t from, std::size_t to) {
    Plain p;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (!std::isfinite(values[i])) {
            ++p.gaps;
            continue;
        }
        p.minimum = p.count == 0 ? values[i] : std::min(p.minimum, values[i]);
        p.maximum = p.count == 0 ? values[i] : std::max(p.maximum, values[i]);
        sum += values[i];
        ++p.count;
    }
    if (p.count == 0)
        return p;
    p.mean = sum / double(p.count);
    double squares = 0;
    for (std::size_t i = from; i < to; ++i)
        if (std::isfinite(values[i]))
            squares += (values[i] - p.mean) * (values[i] - p.mean);
    p.sd = p.count > 1 ? std::sqrt(squares / double(p.count - 1)) : 0.0;
    return p;
}

// A flow of 10 µl/min with a slow swing and noise; every `gap_every`-th sample missing.
std::optional<double> swinging_flow(std::size_t i, std::size_t gap_every = 0) {
    if (gap_every > 0 && i % gap_every == gap_every - 1)
        return std::nullopt;
    return 10.0 + 0.4 * std::sin(double(i) / 50.0) + 0.001 * double((i * 7919) % 17);
}

QString summary_text(const SampleSummary& s) {
    return QStringLiteral("count %1 gaps %2 mean %3 sd %4 min %5 max %6")
        .arg(s.count)
        .arg(s.gaps)
        .arg(number_text(s.mean), number_text(s.standard_deviation()), number_text(s.minimum),
             number_text(s.maximum));
}

bool near(double a, double b) {
    return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b));
}

} // namespace

void TestChart::summary_matches_the_samples_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("gap_every");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    // Spans that start and end inside the summed-up runs of samples, and across many of them.
    QTest::newRow("few") << 10 << 0 << 2 << 9;
    QTest::newRow("one sample") << 10 << 0 << 4 << 5;
    QTest::newRow("across runs") << 20000 << 0 << 37 << 19001;
    QTest::newRow("with gaps") << 20000 << 7 << 63 << 12289;
    QTest::newRow("the whole history") << 100000 << 13 << 0 << 100000;
    QTest::newRow("only gaps") << 10 << 1 << 0 << 10;
}

void TestChart::summary_matches_the_samples() {
    QFETCH(int, size);
    QFETCH(int, gap_every);
    QFETCH(int, from);
    QFETCH(int, to);
    ChartSamples samples;
    samples.restart(30.0, 0.1, swinging_flow(0, std::size_t(gap_every)), t0);
    for (int i = 1; i < size; ++i)
        samples.add(swinging_flow(std::size_t(i), std::size_t(gap_every)));
    const Plain expected = plain_figures(samples.y_flow_data(), std::size_t(from), std::size_t(to));
    const SampleSummary got = samples.summary(std::size_t(from), std::size_t(to));
    const QString shown = summary_text(got);
    QVERIFY2(got.count == expected.count && got.gaps == expected.gaps, qPrintable(shown));
    if (expected.count == 0)
        return;
    QVERIFY2(near(got.mean, expected.mean) && near(got.standard_deviation(), expected.sd) &&
                 got.minimum == expected.minimum && got.maximum == expected.maximum,
             qPrintable(shown + QStringLiteral(" against mean %1 sd %2")
                                    .arg(number_text(expected.mean), number_text(expected.sd))));
    QCOMPARE(samples.y_flow_data()[got.minimum_at], got.minimum);
    QCOMPARE(samples.y_flow_data()[got.maximum_at], got.maximum);
    QVERIFY(near(got.coefficient_of_variation(), expected.sd / expected.mean * 100.0));
}

void TestChart::thinned_points_keep_every_extreme_and_gap() {
    ChartSamples samples;
    samples.restart(30.0, 0.1, 10.0, t0);
    const std::size_t size = 200000;
    for (std::size_t i = 1; i < size; ++i)
        samples.add(i == 123457 ? std::optional<double>() : swinging_flow(i));
    // One spike and one infinite reading far into the history.
    samples.add(25.0);
    samples.add(std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < 1000; ++i)
        samples.add(swinging_flow(i));
    const int columns = 300;
    const auto points = samples.points(0, samples.size(), columns);
    QVERIFY2(points.size() <= 5 * std::size_t(columns), qPrintable(QString::number(points.size())));
    double highest = -1;
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Every point is one of the samples, in order.
        if (i > 0)
            QVERIFY(points[i].first >= points[i - 1].first);
        const auto at = samples.within(points[i].first, points[i].first);
        QVERIFY(at.first < at.second);
        if (std::isnan(points[i].second)) {
            ++breaks;
            continue;
        }
        QCOMPARE(points[i].second, samples.y_flow_data()[at.first]);
        highest = std::max(highest, points[i].second);
    }
    QCOMPARE(highest, 25.0);
    // The missing sample and the infinite one each break the line.
    QVERIFY2(breaks >= 2, qPrintable(QString::number(breaks)));
    // Few samples are handed over as they are.
    QCOMPARE(samples.points(10, 20, columns).size(), std::size_t(10));
}

// Across the summed-up runs: the figures are those of the measurements alone, while the line's
// extremes, and the thinned points, keep the samples that are no measurement.
void TestChart::samples_that_are_no_measurement_are_drawn_not_counted() {
    ChartSamples samples;
    samples.restart(30.0, 0.1, 10.0, t0);
    std::vector<double> measured{10.0};
    const std::size_t size = 20000;
    for (std::size_t i = 1; i < size; ++i) {
        const bool measuring = i < 5000 || i >= 9100;
        // A sample that is no measurement tells its index.
        const double flow = measuring ? *swinging_flow(i) : 100.0 + 0.001 * double(i);
        samples.add(flow, 1, measuring);
        if (measuring)
            measured.push_back(flow);
    }
    const SampleSummary got = samples.summary(0, size);
    const Plain expected = plain_figures(measured, 0, measured.size());
    QVERIFY2(got.count == measured.size() && got.not_measuring == 4100 && got.gaps == 0 &&
                 near(got.mean, expected.mean) && near(got.standard_deviation(), expected.sd) &&
                 got.maximum == expected.maximum && got.minimum == expected.minimum,
             qPrintable(summary_text(got)));
    QCOMPARE(got.highest, 100.0 + 0.001 * 9099);
    QCOMPARE(got.highest_at, std::size_t(9099));
    QCOMPARE(got.lowest, expected.minimum);
    bool peak_drawn = false;
    for (const auto& point : samples.points(0, size, 200))
        peak_drawn = peak_drawn || point.second == got.highest;
    QVERIFY(peak_drawn);
}

void TestChart::zoomed_out_chart_reaches_the_whole_history() {
    Chart c;
    c.plot.resize(600, 400);
    QVERIFY(c.reset("30", "1"));
    for (int k = 1; k <= 120; ++k)
        c.poll_sample(k, double(k));
    QCOMPARE(c.drawn(), 31);
    // The operator zooms out over every sample since the restart.
    c.plot.xAxis->setRange(-5.0, 125.0);
    c.plot.replot();
    QVERIFY(!c.chart.following());
    QCOMPARE(c.chart.mark_text(), QStringLiteral("Not following"));
    QCOMPARE(graph_keys_text(c.chart.ligneF), keys_text(c.chart.samples().x_data()));
    // New samples join the view where it stands.
    c.poll_sample(121, 121.0);
    QCOMPARE(c.drawn(), 122);
    QCOMPARE(c.plot.xAxis->range().upper, 125.0);
    // A long history is thinned to the pixels that show it: on a narrow canvas, a few
    // thousand samples are already many times its columns (and each one costs a replot).
    c.plot.resize(300, 200);
    c.plot.setViewport(c.plot.rect()); // a hidden widget gets no resize event
    for (int k = 122; k <= 4000; ++k)
        c.poll_sample(k, double(k % 100));
    c.plot.xAxis->setRange(0.0, 4000.0);
    c.plot.replot();
    const int columns = c.plot.axisRect()->width();
    QVERIFY2(4000 > 10 * columns, qPrintable(QString::number(columns)));
    QVERIFY2(c.drawn() <= 5 * columns, qPrintable(QString::number(c.drawn())));
    QCOMPARE(c.chart.ligneF->data()->constBegin()->key, 0.0);
    QCOMPARE((c.chart.ligneF->data()->constEnd() - 1)->key, 4000.0);
    c.chart.follow();
    QCOMPARE(c.drawn(), 31);
}

void TestChart::non_finite_samples_are_gaps_and_the_axis_follows_the_rest() {
    const double inf = std::numeric_limits<double>::infinity();
    Chart c;
    QVERIFY(c.reset("30", "1", 5.0));
    c.poll_sample(1, inf);
    c.poll_sample(2, 6.0);
    c.poll_sample(3, -inf);
    c.poll_sample(4, std::numeric_limits<double>::quiet_NaN());
    c.poll_sample(5, 5.5);
    QCOMPARE(points_text(c.chart.ligneF),
             QStringLiteral("0.0:5.0 1.0:nan 2.0:6.0 3.0:nan 4.0:nan 5.0:5.5"));
    // The samples keep what was read.
    QCOMPARE(c.chart.samples().y_flow_data()[1], inf);
    const QCPRange flow = c.plot.yAxis->range();
    QVERIFY2(std::isfinite(flow.lower) && std::isfinite(flow.upper) && covers(flow, 5.0, 6.0) &&
                 flow.size() < 2.0,
             qPrintable(number_text(flow.lower) + " .. " + number_text(flow.upper)));
    // A drop right after an infinite reading is drawn in range at once.
    c.poll_sample(6, 0.0);
    QVERIFY(covers(c.plot.yAxis->range(), 0.0, 6.0));
}

void TestChart::flow_axis_options_last_until_reset_graph() {
    Chart c;
    QVERIFY(c.reset("30", "1", 10.0));
    for (int k = 1; k <= 3; ++k)
        c.poll_sample(k, 10.0 + 0.1 * k);
    c.chart.set_include_zero(true);
    QVERIFY(covers(c.plot.yAxis->range(), 0.0, 10.3));
    c.poll_sample(4, 10.5);
    QVERIFY(covers(c.plot.yAxis->range(), 0.0, 10.5));
    c.chart.set_include_zero(false);
    QVERIFY(c.plot.yAxis->range().lower > 9.0);

    c.chart.set_fixed_flow_range(true);
    const QCPRange kept = c.plot.yAxis->range();
    const QCPRange time = c.plot.xAxis->range();
    c.poll_sample(5, 50.0);
    QCOMPARE(c.plot.yAxis->range(), kept);
    // The chart goes on following in time.
    QVERIFY(c.chart.following());
    QVERIFY(c.plot.xAxis->range() != time);
    QVERIFY(covers(c.plot.xAxis->range(), 0.0, 5.0));

    c.chart.set_include_zero(true);
    c.chart.return_to_following();
    QVERIFY(!c.chart.fixed_flow_range() && !c.chart.include_zero());
    QVERIFY(covers(c.plot.yAxis->range(), 10.0, 50.0));
    QVERIFY(c.plot.yAxis->range().lower > 0.0);
}

void TestChart::statistics_tell_what_is_shown() {
    Chart c;
    c.plot.resize(600, 400);
    QVERIFY(c.reset("10", "1", std::nullopt));
    for (int k = 1; k <= 30; ++k)
        c.poll_sample(k, k == 25 ? std::nullopt : swinging_flow(std::size_t(k)));
    const std::vector<double>& y = c.chart.samples().y_flow_data();
    // Following: the eleven drawn samples, one of them a gap.
    Plain expected = plain_figures(y, 20, 31);
    SampleSummary shown = c.chart.shown_statistics();
    QCOMPARE(shown.count, std::size_t(10));
    QCOMPARE(shown.gaps, std::size_t(1));
    QVERIFY2(near(shown.mean, expected.mean) && near(shown.standard_deviation(), expected.sd),
             qPrintable(summary_text(shown)));
    const QString text = statistics_strip(&c.plot).text();
    QVERIFY2(text.contains(QStringLiteral("Mean %1 \u03bcl/min").arg(expected.mean, 0, 'f', 3)) &&
                 text.contains(QStringLiteral("SD %1").arg(expected.sd, 0, 'f', 3)) &&
                 text.contains(QStringLiteral("Min %1, max %2")
                                   .arg(expected.minimum, 0, 'f', 3)
                                   .arg(expected.maximum, 0, 'f', 3)) &&
                 text.contains(QStringLiteral("10 samples, 1 gap")),
             qPrintable(text));
    // Zoomed to the first five seconds, the figures are those of the samples there.
    c.plot.xAxis->setRange(0.5, 5.5);
    c.plot.replot();
    expected = plain_figures(y, 1, 6);
    shown = c.chart.shown_statistics();
    QVERIFY2(shown.count == 5 && shown.gaps == 0 && near(shown.mean, expected.mean),
             qPrintable(summary_text(shown)));
    QVERIFY2(statistics_strip(&c.plot).text().endsWith(QStringLiteral("5 samples")),
             qPrintable(statistics_strip(&c.plot).text()));
}

void TestChart::every_connection_starts_with_a_gap_never_an_older_value() {
    // The n-th combined reply carries flow n, so a sample names the poll that read it.
    std::atomic<int> replies{0};
    SimulatedSensor sensor;
    sensor.set_signal([&replies](SimulatedSensor::Registers& r) { r.flow = float(++replies); });
    Rig rig({{"COM1", &sensor}});
    const FlowChart& chart = rig.window.chart();
    QVERIFY(rig.connect());
    QVERIFY(chart.samples().time0_graph() == rig.clock());
    QTRY_VERIFY(rig.window.flowrate().has_value());
    QTest::qWait(100);
    // The sample at the connection instant was taken before any reading; the next one is due
    // F later.
    QCOMPARE(keys_text(chart.samples().x_data()), QStringLiteral("0.0"));
    QCOMPARE(points_text(chart.ligneF), QString());
    int before = replies.load();
    rig.clock.advance(1.0);
    QTRY_COMPARE(chart.samples().x_data().size(), std::size_t(2));
    QVERIFY(std::isnan(chart.samples().y_flow_data()[0]));
    QVERIFY2(chart.samples().y_flow_data()[1] > before, qPrintable(points_text(chart.ligneF)));
    QVERIFY(covers(rig.window.canvas->xAxis->range(), 0.0, 1.0));

    rig.window.button_connect->click();
    QTRY_COMPARE(descriptors_on(sensor.device_path()), 1);
    const double last = rig.window.flowrate().value_or(0);
    rig.clock.advance(60.0);
    QVERIFY(rig.connect());
    QVERIFY(chart.samples().time0_graph() == rig.clock());
    // The last reading of the connection before is no measurement of the connection's instant.
    QCOMPARE(keys_text(chart.samples().x_data()), QStringLiteral("0.0"));
    QVERIFY(std::isnan(chart.samples().y_flow_data()[0]));
    QTRY_VERIFY(rig.window.flowrate().value_or(0) > last);
    before = replies.load();
    rig.clock.advance(1.0);
    QTRY_COMPARE(chart.samples().x_data().size(), std::size_t(2));
    QVERIFY(std::isnan(chart.samples().y_flow_data()[0]));
    QVERIFY2(chart.samples().y_flow_data()[1] > before, qPrintable(points_text(chart.ligneF)));
    // The readout's first value after the connection is one of its own readings too.
    QVERIFY2(rig.flow_text().toDouble() > last, qPrintable(rig.flow_text()));
}

void TestChart::invalid_fields_at_connection_keep_the_samples_and_move_the_origin() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    const FlowChart& chart = rig.window.chart();
    QVERIFY(rig.connect());
    rig.clock.advance(1.0);
    QTRY_COMPARE(chart.samples().x_data().size(), std::size_t(2));
    rig.clock.advance(1.0);
    QTRY_COMPARE(chart.samples().x_data().size(), std::size_t(3));
    rig.window.button_connect->click();
    QTRY_COMPARE(descriptors_on(sensor.device_path()), 1);

    rig.window.selected_display_freq->setText("0.05");
    rig.clock.advance(100.0);
    QVERIFY(rig.connect());
    QVERIFY(chart.samples().time0_graph() == rig.clock());
    QCOMPARE(chart.samples().display_freq_float(), 1.0);
    // Three old samples: the next one is due three periods after the new origin.
    rig.clock.advance(2.5);
    QTest::qWait(100);
    QCOMPARE(keys_text(chart.samples().x_data()), QStringLiteral("0.0 1.0 2.0"));
    rig.clock.advance(0.5);
    QTRY_COMPARE(keys_text(chart.samples().x_data()), QStringLiteral("0.0 1.0 2.0 3.0"));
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
    QCOMPARE(chart.samples().x_data().size(), std::size_t(1));
    rig.clock.advance(1.0);
    QTRY_COMPARE(points_text(chart.ligneF), QStringLiteral("0.0:10.0 1.0:10.0"));
}

void TestChart::restart_while_disconnected_draws_nothing_until_connected() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    const FlowChart& chart = rig.window.chart();
    QVERIFY(rig.connect());
    rig.clock.advance(1.0);
    QTRY_COMPARE(chart.samples().x_data().size(), std::size_t(2));
    rig.window.button_connect->click();
    QTRY_COMPARE(descriptors_on(sensor.device_path()), 1);
    const QString drawn = points_text(chart.ligneF);

    rig.clock.advance(10.0);
    rig.window.selected_display_freq->setText("0.5");
    rig.window.reset_graph_btn->click();
    QCOMPARE(keys_text(chart.samples().x_data()), QStringLiteral("0.0"));
    QCOMPARE(keys_text(chart.samples().y_flow_data()), QStringLiteral("10.0"));
    QVERIFY(chart.samples().time0_graph() == rig.clock());
    QCOMPARE(chart.samples().display_freq_float(), 0.5);
    rig.clock.advance(5.0);
    QTest::qWait(100);
    QCOMPARE(chart.samples().x_data().size(), std::size_t(1));
    QCOMPARE(points_text(chart.ligneF), drawn);

    // The connection restarts the chart once more: its first sample is no older reading.
    QVERIFY(rig.connect());
    rig.clock.advance(0.5);
    QTRY_COMPARE(points_text(chart.ligneF), QStringLiteral("0.0:nan 0.5:10.0"));
}

// The flow's line, stroked in one batch, against the library's own graph drawing the same
// points segment by segment: a 2-pixel blue line over 300 samples with a gap, smoothed and on
// whole pixels. Tolerance: none; every pixel of the two pictures is the same.
void TestChart::batched_line_draws_the_libraries_pixels_data() {
    QTest::addColumn<bool>("smoothed");
    QTest::newRow("smoothed") << true;
    QTest::newRow("whole pixels") << false;
}

void TestChart::batched_line_draws_the_libraries_pixels() {
    QFETCH(bool, smoothed);
    const auto picture = [smoothed](bool batched) {
        QCustomPlot plot;
        plot.resize(998, 468);
        QCPGraph* graph = batched ? new ChartLine(plot.xAxis, plot.yAxis) : plot.addGraph();
        QPen pen(QColor(0, 0, 255));
        pen.setWidthF(2.0);
        graph->setPen(pen);
        graph->setAntialiased(smoothed);
        plot.setPlottingHint(QCP::phFastPolylines, true);
        for (int i = 0; i < 300; ++i) {
            // Steep and flat stretches, and a missing sample at 120.
            const double value = i == 120 ? qQNaN() : std::sin(i * 0.37) * 5.0 + (i % 7);
            graph->addData(i * 0.1, value);
        }
        plot.rescaleAxes();
        // As on the screen: a picture for a file is drawn by the library's own polyline.
        plot.replot();
        return plot.grab().toImage();
    };
    const QImage batched = picture(true);
    const QImage library = picture(false);
    QCOMPARE(batched.size(), library.size());
    int differing = 0;
    bool blue_drawn = false;
    for (int y = 0; y < batched.height(); ++y) {
        for (int x = 0; x < batched.width(); ++x) {
            differing += batched.pixel(x, y) != library.pixel(x, y);
            blue_drawn |= batched.pixel(x, y) == qRgb(0, 0, 255);
        }
    }
    QVERIFY(blue_drawn);
    QCOMPARE(differing, 0);
}

// The axis titles drawn from pictures made once, against the library drawing them on every
// frame: over views whose tick labels differ in width (which moves the flow axis's title) and
// a resize. Tolerance: none; every pixel of the two frames is the same.
void TestChart::axis_titles_draw_the_libraries_pixels() {
    QCustomPlot own;
    QCustomPlot library;
    std::vector<ChartAxisPainter*> painters;
    for (QCPAxis* axis : {own.xAxis, own.yAxis})
        painters.push_back(ChartAxisPainter::install(axis));
    for (QCustomPlot* plot : {&own, &library}) {
        plot->resize(480, 360);
        plot->xAxis->setLabel(chart_time_axis_label());
        plot->yAxis->setLabel(chart_flow_axis_label());
    }
    struct View {
        QSize size;
        QCPRange time, flow;
    };
    const View views[] = {
        {{480, 360}, {0, 30}, {9.5, 10.5}},
        {{480, 360}, {0, 30}, {-1000, 123456}},
        {{480, 360}, {1e5, 1e5 + 30}, {0.001, 0.002}},
        {{300, 200}, {0, 30}, {9.5, 10.5}},
    };
    for (const View& view : views) {
        QImage frames[2];
        for (int i = 0; i < 2; ++i) {
            QCustomPlot* plot = i == 0 ? &own : &library;
            plot->resize(view.size);
            plot->xAxis->setRange(view.time);
            plot->yAxis->setRange(view.flow);
            plot->replot();
            frames[i] = plot->grab().toImage();
        }
        const QString name = QStringLiteral("%1x%2, flow %3 to %4")
                                 .arg(view.size.width())
                                 .arg(view.size.height())
                                 .arg(view.flow.lower)
                                 .arg(view.flow.upper);
        QVERIFY2(frames[0].size() == frames[1].size(), qPrintable(name));
        int differing = 0;
        int inked = 0;
        for (int y = 0; y < frames[0].height(); ++y) {
            for (int x = 0; x < frames[0].width(); ++x) {
                differing += frames[0].pixel(x, y) != frames[1].pixel(x, y);
                // The flow title's column, left of the tick labels: it is drawn at all.
                inked += x < 30 && frames[0].pixel(x, y) != qRgb(255, 255, 255);
            }
        }
        QVERIFY2(inked > 0, qPrintable(name));
        QVERIFY2(differing == 0,
                 qPrintable(QStringLiteral("%1: %2 pixels differ").arg(name).arg(differing)));
    }
    // Frames that move the view but not the axes' lengths make no title again and measure
    // none; the layout measured each title once.
    const int made[] = {painters[0]->titles_made(), painters[1]->titles_made()};
    for (int i = 1; i <= 3; ++i) {
        own.yAxis->setRange(9.5 + i * 0.01, 10.5 + i * 0.01);
        own.xAxis->setRange(i, 30 + i);
        own.replot();
    }
    QCOMPARE(painters[0]->titles_made(), made[0]);
    QCOMPARE(painters[1]->titles_made(), made[1]);
    QCOMPARE(painters[0]->heights_measured(), 1);
    QCOMPARE(painters[1]->heights_measured(), 1);
}

// The statistics drawn piece by piece, each shaped once, against each of their lines drawn as
// one text at the strip's place: wide enough for one line, and narrow enough to break a part
// between its words. Tolerance: none; every pixel of the strip is the same.
void TestChart::statistics_pieces_draw_their_lines_pixels_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("wide") << 998;
    QTest::newRow("narrow") << 90;
}

void TestChart::statistics_pieces_draw_their_lines_pixels() {
    QFETCH(int, width);
    QCustomPlot plot;
    plot.resize(width, 400);
    FlowChart chart(&plot);
    chart.restart(30.0, 0.1, 10.125, t0);
    for (int i = 1; i < 40; ++i)
        chart.add_samples(10.0 + std::sin(i * 0.7) * 0.4321);
    chart.add_samples(std::nullopt);
    plot.replot();
    const QImage frame = plot.grab().toImage();
    const QStringList lines = statistics_strip(&plot).lines();
    // Wide, the figures stand on one line; narrow, a part is broken between its words.
    const QStringList parts = statistics_strip(&plot).text().split('\n');
    QVERIFY2(width > 500 ? lines.first().startsWith(parts.first() + "   ")
                         : !parts.contains(lines.first()),
             qPrintable(lines.join('|')));

    const QRect strip = statistics_strip(&plot).outerRect();
    QImage texts(frame.size(), QImage::Format_ARGB32_Premultiplied);
    texts.fill(Qt::transparent);
    {
        QPainter painter(&texts);
        painter.setFont(statistics_strip(&plot).font());
        painter.setPen(QColor(60, 60, 60));
        QPointF at(strip.left() + 4, strip.top());
        for (const QString& line : lines) {
            QStaticText text(line);
            text.setTextFormat(Qt::PlainText);
            text.prepare(QTransform(), statistics_strip(&plot).font());
            painter.drawStaticText(at, text);
            at.ry() += QFontMetricsF(statistics_strip(&plot).font()).lineSpacing();
        }
    }
    QImage expected = frame.copy();
    {
        QPainter painter(&expected);
        painter.fillRect(strip, Qt::white);
        painter.drawImage(strip.topLeft(), texts, strip);
    }
    int differing = 0;
    int inked = 0;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x) {
            differing += frame.pixel(x, y) != expected.pixel(x, y);
            inked += frame.pixel(x, y) != qRgb(255, 255, 255);
        }
    }
    QVERIFY(inked > 0);
    QVERIFY2(differing == 0,
             qPrintable(
                 QStringLiteral("%1 pixels differ; lines %2").arg(differing).arg(lines.join('|'))));
}

// The window's canvas, its buffer made opaque and laid on the window as it is, against the
// library's canvas blending its buffer over the background it fills: a full chart with a gap,
// a shade, the mark and the statistics, then after a resize, on a grey background and with
// layers in buffers of their own (the texts', and the hover's showing nothing).
// Tolerance: a smoothed edge drawn straight onto the background rounds its blend otherwise than
// one drawn onto a clear buffer and blended after, by at most 2 levels of 255 in a channel;
// every other pixel, the canvas's last row included, is the same.
void TestChart::opaque_canvas_paints_the_libraries_pixels() {
    ChartCanvas own;
    QCustomPlot library;
    std::vector<std::unique_ptr<FlowChart>> charts;
    for (QCustomPlot* plot : {static_cast<QCustomPlot*>(&own), &library}) {
        plot->resize(640, 360);
        charts.push_back(std::make_unique<FlowChart>(plot));
        FlowChart& chart = *charts.back();
        chart.restart(30.0, 0.1, 10.0, t0);
        for (int i = 1; i < 400; ++i)
            chart.add_samples(i == 150 ? std::optional<double>()
                                       : std::optional<double>(10.0 + std::sin(i * 0.21) * 0.5));
        SensorEpisode shade;
        shade.kind = SensorEpisode::Kind::clogging;
        shade.verdict = Clogging::Partial;
        shade.from = t0 + 10.0;
        shade.to = t0 + 14.0;
        chart.set_marks({shade});
        chart.set_paused(true);
    }
    const auto compare = [&](const QString& name) {
        const QImage frames[] = {own.grab().toImage(), library.grab().toImage()};
        QVERIFY2(frames[0].size() == frames[1].size(), qPrintable(name));
        int worst = 0;
        bool blue_drawn = false;
        for (int y = 0; y < frames[0].height(); ++y) {
            for (int x = 0; x < frames[0].width(); ++x) {
                const QRgb a = frames[0].pixel(x, y);
                const QRgb b = frames[1].pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                blue_drawn |= a == qRgb(0, 0, 255);
            }
        }
        QVERIFY2(blue_drawn, qPrintable(name));
        QVERIFY2(
            worst <= 2,
            qPrintable(QStringLiteral("%1: a channel differs by %2 levels").arg(name).arg(worst)));
    };
    compare(QStringLiteral("640x360"));
    for (QCustomPlot* plot : {static_cast<QCustomPlot*>(&own), &library}) {
        plot->resize(500, 300);
        plot->replot();
    }
    compare(QStringLiteral("500x300"));
    for (QCustomPlot* plot : {static_cast<QCustomPlot*>(&own), &library}) {
        plot->setBackground(QColor(230, 230, 230));
        plot->replot();
    }
    compare(QStringLiteral("grey"));
    // The texts' layer and the hover's in buffers of their own: the first holds the mark and
    // the statistics and is laid over the frame, the second holds nothing shown.
    for (QCustomPlot* plot : {static_cast<QCustomPlot*>(&own), &library}) {
        plot->layer(QStringLiteral("legend"))->setMode(QCPLayer::lmBuffered);
        plot->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmBuffered);
        plot->replot();
    }
    compare(QStringLiteral("buffered layers"));
}

PELORIN_TEST_MAIN(TestChart)
#include "tst_chart.moc"
