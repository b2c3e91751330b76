#pragma once

#include "acquisition/Journal.h"
#include "acquisition/LiveValues.h"
#include "acquisition/Recorder.h"
#include "common/clock.h"
#include "sensor/Pelorin.h"
#include "sensor/SensorLink.h"
#include "window/FlowChart.h"
#include "window/RecordingDialogs.h"

#include <QMap>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <optional>

class QComboBox;
class QCloseEvent;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// Where the window stands with the sensor and with closing. Captions, enabled controls and the
// status line follow from it alone.
struct WindowState {
    enum class Connection {
        idle,      // no sensor; "Connect Pelorin" scans
        scanning,  // a scan runs on the sensor thread
        connected, // polled, answering
        quiet,     // polled, port open, but no valid reply for a while
    };
    enum class Closing {
        open,      // no close requested
        delayed,   // first close request taken; the port is released when the delay ends
        releasing, // the sensor thread is releasing the port
        released,  // the port is released; the next close request closes the window
    };
    Connection connection = Connection::idle;
    Closing closing = Closing::open;

    // Connected as the handlers see it: the caption reads "Disconnect Pelorin".
    bool connected() const {
        return connection == Connection::connected || connection == Connection::quiet;
    }
};

// The monitor window: wires every control and timer to its handler and presents the values.
// Exchanges with the sensor run on the sensor link's thread; results come back here as values.
class AnotherWindow2 : public QWidget {
    Q_OBJECT
public:
    // Running recordings keep their journals in `journal_folder`, where the window also looks
    // for unfinished ones when it is first shown.
    explicit AnotherWindow2(Pelorin& serialp, QWidget* parent = nullptr,
                            Clock clock = wall_clock_seconds,
                            QString journal_folder = default_journal_folder());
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

    bool connected() const { return state.connected(); }
    const WindowState& window_state() const { return state; }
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
    // What the readout cannot say by itself: a quiet sensor, a recording without a sensor.
    QLabel* label_status;
    QTimer* timer_close;

    // Offers each unfinished recording in the journal folder for saving; runs once, after the
    // window is first shown.
    void offer_recovery();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build_widgets();
    void lay_out();
    void wire();

    // On the sensor thread: keeps the live values current with every reading and lets through
    // only those the readout or the chart is due for.
    bool reading_is_due(const Reading& reading);
    // Tells the sensor thread where the readout's and the chart's grids stand.
    void publish_grids();
    void set_connection(WindowState::Connection connection);
    // Applies the state to captions, enabled controls, the readout's look and the status line.
    void present_state();
    void scan_finished(bool found, const QStringList& access_refused);
    void sensor_quiet(double silent_s);
    void port_failed();
    void port_released();
    void liquid_applied(bool ok, const QString& entry);
    // The running recording's journal cannot be written; called on the window's thread.
    Q_INVOKABLE void journal_failed(const QString& reason);
    void show_communication_error(const QStringList& access_refused = {});

    Clock clock;
    LiveValues live;
    Recorder recorder;
    std::unique_ptr<FlowChart> graph;
    const RecordingDialogs dialogs{this};
    SensorLink link;
    WindowState state;
    // The values of the reading being shown, which may be older than the live values by the
    // time the window gets to them.
    std::optional<double> shown_flowrate;
    std::optional<QString> shown_clog;
    // The due tests of the readout and the chart, as the sensor thread evaluates them.
    struct Grids {
        double display_origin = 0;
        double display_offset = 0;
        std::optional<double> chart_origin;
        double chart_offset = 0;
    };
    mutable std::mutex grids_mutex;
    Grids grids;
    // From the connection's start until it ends; the sensor thread reads it.
    std::atomic<bool> taking_readings{false};
    const QString journal_folder;
    // Why the running recording has no safety copy; empty while it has one.
    QString journal_problem;
    bool recovery_offered = false;
    // Clock reading since which the sensor has not answered, while it is quiet.
    double quiet_since = 0;
};

// The program: declares DPI awareness, creates the driver for "COM1", the application and the
// window, and runs the event loop. An empty resolver maps COM names the system's way.
int run_pelorin(int argc, char** argv, Pelorin::PortResolver resolve = {});
