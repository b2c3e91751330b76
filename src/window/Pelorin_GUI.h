#pragma once

#include "acquisition/LiveValues.h"
#include "acquisition/Recorder.h"
#include "common/clock.h"
#include "sensor/Pelorin.h"
#include "sensor/SensorLink.h"
#include "window/FlowChart.h"

#include <QMap>
#include <QWidget>
#include <optional>

class QComboBox;
class QCloseEvent;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The monitor window: wires every control and timer to its handler and presents the values.
// Exchanges with the sensor run on the sensor link's thread; results come back here as values.
class AnotherWindow2 : public QWidget {
    Q_OBJECT
public:
    explicit AnotherWindow2(Pelorin& serialp, QWidget* parent = nullptr,
                            Clock clock = wall_clock_seconds);
    ~AnotherWindow2() override;

    void initUI();
    void on_toggled_2();
    void update_fluid();
    // Runs for each reading the poll delivers.
    void update_data(const Reading& reading);
    void display_update_manager();
    void update_clog_display();
    void update_flowrate_display();
    void update_graph();
    void reset_graph();
    double get_time() const { return clock(); }
    void toggle_recording();
    void start_recording();
    void stop_recording();
    void save_data_to_csv();
    void func_close();

    bool connected() const;
    std::optional<double> flowrate() const { return live.snapshot().flowrate; }
    std::optional<QString> clog() const { return live.snapshot().clog; }
    QString fluid_in_use() const { return live.snapshot().fluid_in_use; }
    bool is_recording() const { return recorder.is_recording(); }
    const AcquisitionData& data() const { return recorder.data(); }
    const FlowChart& chart() const { return *graph; }

    const QString title = QStringLiteral("Pelorin User Interface");
    const QMap<QString, QString> translate_fluid_display;
    const QMap<QString, qint64> translate_fluid_serial;
    double start_time_test = 0;
    std::optional<double> time0_display;
    const double display_period = 1;
    int display_count = 0;
    double acq_freq_float = 1.0;
    double start_time = 0;
    const int timer_update_value = SensorLink::poll_period_ms;
    bool timer_close_started = false;

    QPushButton* button_connect;
    QComboBox* fluids_combobox;
    QPushButton* button_fluid;
    QLabel* label_mesured_FlowRate;
    QLabel* output_FlowRate;
    QLabel* label_clogging;
    QLabel* output_clogging;
    QLabel* acqui_freq;
    QLineEdit* selected_freq;
    QLabel* freq_unit;
    QPushButton* acqui_btn;
    QCustomPlot* canvas;
    QLabel* label_display_time;
    QLineEdit* selected_display_time;
    QLabel* display_time_unit;
    QLabel* label_display_freq;
    QLineEdit* selected_display_freq;
    QLabel* display_freq_unit;
    QPushButton* reset_graph_btn;
    QTimer* timer_close;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void scan_finished(bool found, const QStringList& access_refused);
    void port_failed();
    void liquid_applied(bool ok, const QString& entry);
    void show_communication_error(const QStringList& access_refused = {});

    Clock clock;
    LiveValues live;
    Recorder recorder;
    std::unique_ptr<FlowChart> graph;
    SensorLink link;
    bool scanning = false;
};

// The program: declares DPI awareness, creates the driver for "COM1", the application and the
// window, and runs the event loop. An empty resolver maps COM names the system's way.
int run_pelorin(int argc, char** argv, Pelorin::PortResolver resolve = {});
