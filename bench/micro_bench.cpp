// The costs that one call can show: a poll exchange, a chart update, a row in memory, a CSV save.
// Besides Google Benchmark's own report, each figure is printed as "@result <name> <value>" (the
// median of the repetitions, in seconds or bytes: real time where the benchmark asks for it,
// otherwise this thread's CPU time) for scripts/run-benchmarks to gather.

#include "acquisition/AcquisitionRow.h"
#include "acquisition/csv_writer.h"
#include "common/numbers.h"
#include "sensor/Pelorin.h"
#include "sim/SimulatedSensor.h"
#include "window/chart/FlowChart.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <qcustomplot.h>
#include <unistd.h>
#include <vector>

namespace {

void report(const std::string& name, double value) {
    std::printf("@result %s %.9g\n", name.c_str(), value);
    std::fflush(stdout);
}

// A flow around 10 µl/min that changes from sample to sample, as a real one does.
double flow_at(std::size_t i) {
    return round_decimal(10.0 + 0.4 * std::sin(double(i) / 7.0), 3);
}

void poll_exchange(benchmark::State& state) {
    SimulatedSensor sensor;
    const QString device = sensor.device_path();
    Pelorin serialp(QStringLiteral("COM1"), [device](const QString&) { return device; });
    serialp.connect();
    if (!serialp.is_open()) {
        state.SkipWithError("the simulated sensor's port did not open");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(serialp.get_data());
}

// One due sample handed to the chart, which draws, after `history` samples.
void chart_update(benchmark::State& state, std::size_t history, const char* period_text) {
    QCustomPlot canvas;
    canvas.resize(640, 480);
    canvas.show();
    FlowChart chart(&canvas);
    chart.restart(30.0, parse_number(QLatin1String(period_text)).value_or(1.0), flow_at(0), 0.0);
    // Taken while paused, the history costs no redraw each.
    chart.set_paused(true);
    while (chart.samples().size() < history)
        chart.add_samples(flow_at(chart.samples().size()));
    chart.set_paused(false);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        chart.add_samples(flow_at(chart.samples().size()));
    }
    if (chart.samples().size() != history + std::size_t(state.iterations()))
        state.SkipWithError("a sample was not taken on every update");
}

AcquisitionData recorded_rows(std::size_t count) {
    AcquisitionData data;
    const double start = 1689157149.25;
    const QString liquid = QStringLiteral("Water");
    for (std::size_t i = 0; i < count; ++i) {
        const double time = double(i) * 0.01;
        data.append(start + time, round_decimal(time, 2), flow_at(i), Clogging::No, liquid);
    }
    return data;
}

void save_million_rows(benchmark::State& state) {
    static const AcquisitionData data = recorded_rows(1000000);
    const QString path =
        QDir::tempPath() + QStringLiteral("/pelorin-bench-%1.csv").arg(qint64(::getpid()));
    for (auto _ : state) {
        const SaveResult error = save_csv(path, data);
        if (!error.saved()) {
            state.SkipWithError(error.reason.toStdString().c_str());
            break;
        }
    }
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
    QFile::remove(path);
}

// Flow rates and times as the CSV writer meets them, so that the figure is the text's alone.
std::vector<double> recorded_values() {
    std::vector<double> values;
    for (std::size_t i = 0; i < 1024; ++i) {
        values.push_back(flow_at(i));
        values.push_back(round_decimal(double(i) * 0.37, 2));
    }
    return values;
}

void number_text_call(benchmark::State& state) {
    const std::vector<double> values = recorded_values();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(number_text(values[i++ % values.size()]));
}

void append_number_text_call(benchmark::State& state) {
    const std::vector<double> values = recorded_values();
    QByteArray out;
    out.reserve(1 << 16);
    std::size_t i = 0;
    for (auto _ : state) {
        append_number_text(out, values[i++ % values.size()]);
        if (out.size() > 60000)
            out.resize(0);
    }
    benchmark::DoNotOptimize(out.data());
}

// The heap that appending `count` rows takes, per row, as the allocator accounts it.
double bytes_per_row(std::size_t count) {
    ::malloc_trim(0);
    const struct mallinfo2 before = ::mallinfo2();
    const auto data = std::make_unique<AcquisitionData>(recorded_rows(count));
    const struct mallinfo2 after = ::mallinfo2();
    const double used =
        double(after.uordblks + after.hblkhd) - double(before.uordblks + before.hblkhd);
    return used / double(data->size());
}

// Keeps the median of each repeated benchmark while the console reporter shows everything.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Without colours, so that the figure lines stay plain when the output goes to a file.
    MedianReporter()
        : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                !run.error_occurred)
                medians.emplace_back(run.run_name.function_name,
                                     (run.run_name.time_type.empty() ? run.GetAdjustedCPUTime()
                                                                     : run.GetAdjustedRealTime()) /
                                         benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
    }
    std::vector<std::pair<std::string, double>> medians;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Measured before anything else has grown the heap; the allocator's count does not vary
    // between runs, but the median keeps the figure's form.
    std::vector<double> row_bytes;
    for (int run = 0; run < 3; ++run)
        row_bytes.push_back(bytes_per_row(1000000));
    std::sort(row_bytes.begin(), row_bytes.end());
    report("row_bytes", row_bytes[1]);

    constexpr int repetitions = 5;
    benchmark::RegisterBenchmark("poll_exchange", poll_exchange)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->MinTime(0.3)
        ->Repetitions(repetitions);
    for (const char* period : {"1", "0.1"}) {
        for (const std::size_t history : {std::size_t(300), std::size_t(1000000)}) {
            const std::string name =
                std::string("chart_update/F:") + period + "/history:" + std::to_string(history);
            // The update runs on this thread alone, so its CPU time is the figure least disturbed
            // by whatever else the machine runs.
            benchmark::RegisterBenchmark(name.c_str(), chart_update, history, period)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.3)
                ->Repetitions(repetitions);
        }
    }
    benchmark::RegisterBenchmark("save_csv/rows:1000000", save_million_rows)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("number_text", number_text_call)
        ->MinTime(0.2)
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("append_number_text", append_number_text_call)
        ->MinTime(0.2)
        ->Repetitions(repetitions);

    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, seconds] : reporter.medians)
        report(name, seconds);
    benchmark::Shutdown();
    return 0;
}
