#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/journal/Journal.h"
#include "common/clock.h"
#include "sensor/Pelorin.h"
#include "session/MonitorSession.h"
#include "window/chart/FlowChart.h"
#include "window/dialogs/RecordingDialogs.h"

#include <QDate>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <memory>
#include <optional>

class QComboBox;
class QCloseEvent;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTextEdit;
class QTimer;
class DesktopNotifier;
class RunLogFile;
class SaveFlow;
struct AlarmChange;

// The monitor window: builds, lays out and wires the controls, presents what the session says
// and asks the operator what the session cannot decide.
class AnotherWindow2 : public QWidget {
    Q_OBJECT
    // First, so that the fields below that refer to it find it built.
    MonitorSession session;

public:
    // Running recordings keep their journals in `journal_folder`, where the window also looks
    // for unfinished ones when it is first shown. `clock` is the wall clock; the grids run on
    // `grid_clock`, the clock nobody sets unless a caller gives another, or on `clock` where a
    // caller gives an empty one.
    explicit AnotherWindow2(Pelorin& serialp, QWidget* parent = nullptr,
                            Clock clock = wall_clock_seconds,
                            QString journal_folder = default_journal_folder(),
                            Clock grid_clock = grid_clock_seconds);
    ~AnotherWindow2() override;

    void initUI();
    void on_toggled_2();
    void update_fluid();
    // Shows what one poll served: a readout refresh, chart samples, or both.
    void update_data(const DueReading& due);
    void display_update_manager(const DueReading& due);
    void update_clog_display(std::optional<Clogging> clog);
    void update_flowrate_display(const std::optional<double>& flowrate);
    void update_graph(const DueReading& due);
    void reset_graph();
    void toggle_recording();
    void start_recording();
    void stop_recording();
    void save_data_to_csv();
    // The system asks the program to end (a shutdown, a logoff, Ctrl+C): the running recording
    // and any whose save has not ended are kept in their journals for the next start, the port
    // is released and the event loop ends, without a question.
    void terminate();
    // The close delay is over (the session's timer_close ends it by itself).
    void func_close();

    bool connected() const { return session.connected(); }
    std::optional<double> flowrate() const { return session.flowrate(); }
    std::optional<Clogging> clog() const { return session.clog(); }
    QString fluid_in_use() const { return session.fluid_in_use(); }
    bool is_recording() const { return session.is_recording(); }
    // A stopped recording's save is under way (its dialog, its writing or its questions).
    bool saving() const { return !saves.empty(); }
    const RecordedRows& data() const { return session.data(); }
    const FlowChart& chart() const { return *graph; }
    const MonitorSession& monitor() const { return session; }
    // How often the window has asked the desktop to mark its task bar entry.
    int alerts() const { return alerts_requested; }

    const QString title = QStringLiteral("Pelorin User Interface");
    // The connection instant and the last recording's start, as the session last said them.
    double start_time_test = 0;
    double start_time = 0;
    // Readout refreshes since the connection.
    int display_count = 0;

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
    // "Alarms…" opens the dialog that sets them; "Acknowledge" answers those that stand.
    QPushButton* button_alarms;
    QPushButton* button_acknowledge;
    // What the readout cannot say by itself: a quiet sensor, a recording without a sensor, why
    // the last request was refused.
    QLabel* label_status;
    // The liquid the sensor was last told, beside the drop-down that may show another.
    QLabel* label_liquid_in_use;
    // What the monitor is doing with the sensor: not connected, trying a port, connected where.
    QLabel* label_activity;
    // The running recording (since when, how often, how many rows) or how the last one ended.
    QLabel* label_recording;
    // The run's log: each event with its time, newest last, for the whole run; kept in files
    // of the run log folder too.
    QTextEdit* log_Run;
    // Between the chart, with the status under it, and the log: the operator makes the log
    // taller there.
    QSplitter* splitter_log;
    // Where the run's log files are kept, one a day.
    QString run_log_folder() const;

    // Offers each unfinished recording in the journal folder for saving; runs once, after the
    // window is first shown.
    void offer_recovery();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build_widgets();
    void lay_out();
    // Asks whether closing may stop the recording; "Stop and close" stops it, saves it and then
    // closes the window. Asked once, however often the operator tries to close meanwhile.
    void ask_close_while_recording();
    void wire();
    // Captions, enabled controls, the busy cursor, the readout's look and the status line, from
    // the session's state.
    void present_state();
    // The steps of present_state: the buttons and fields, the readout and the activity line, the
    // status under the chart.
    void present_controls();
    void present_readout();
    void present_status();
    void show_communication_error(const QString& informative = QString());
    // The box for a sensor lost while connected, which the sensor's return closes.
    void show_connection_lost(const QString& informative);
    // Marks each number field whose text a restart or a start would refuse, and says why.
    void check_fields();
    // Says why the last Start, Stop, Reset Graph or Apply did nothing; none clears it.
    void present_refusal(const std::optional<Refusal>& refused);
    // The running recording's line, with `rows` when the caller has just read the count.
    void present_recording(std::optional<std::size_t> rows = std::nullopt);
    // How the last recording ended: its line says its rows and whether they were saved; the log
    // takes its summary (`outages`), each line whole.
    void recording_ended(bool saved, std::size_t rows, double started, const QString& outages);
    // Puts into the log each sentence of the status that its place cannot show whole and the
    // log does not hold yet.
    void log_cut_status();
    // Greys the readout while it shows no fresh measurement.
    void mark_readout();
    // Adds a line to the run's log, said at `at` (wall clock), and to its file.
    void log(double at, const QString& text);
    // Lets the log's oldest lines go once it holds more than its bound, and says so in its
    // first line.
    void bound_log(double at);
    // The sensor's episodes as the chart shades them.
    std::vector<SensorEpisode> chart_marks() const;
    void open_alarm_settings();
    // Logs an alarm's call, end or acknowledgement and tells the desktop.
    void alarm_changed(const AlarmChange& change);
    // The title, the Acknowledge button and the chart's marks, from the alarms as they stand.
    void present_alarms();

    std::unique_ptr<FlowChart> graph;
    QPointer<QMessageBox> lost_box;
    RecordingDialogs dialogs{this};
    bool busy_cursor = false;
    bool recovery_offered = false;
    // The connect button had the focus when the scan disabled it; it gets it back after.
    bool refocus_connect = false;
    // Why the last Start, Stop, Apply or Reset Graph did nothing, or that the last Apply failed;
    // cleared by the next that succeeds, and a refusal for a field's text when the text changes.
    std::optional<Refusal> refusal;
    QString liquid_failure;
    // The status under the chart: its sentences as last shown, and for each the change of the
    // status it came with; the newest stand first, so that its place shows them from their
    // first word.
    QStringList status_said;
    QHash<QString, int> status_arrived;
    int status_changes = 0;
    // Sentences of the status that the log holds whole, for as long as they stand there.
    QStringList status_in_log;
    // The run's log on disk; the day of the log's last
    // line, which a line of another day follows with that day's date; the lines the log no
    // longer shows.
    std::unique_ptr<RunLogFile> run_log_file;
    // Why the first line that could not be written was not, in the system's words.
    QString run_log_failure;
    QDate last_log_day;
    long long log_lines_dropped = 0;
    QString last_recording;
    // Saves of stopped recordings, the first one running; each is removed once it has ended.
    std::deque<SaveFlow*> saves;
    // A close request came during a save: the window closes once the saves have ended.
    bool close_after_save = false;
    // The program is ending on the system's request: nothing is saved, discarded or asked.
    bool terminating = false;
    // Moves the running recording's row count on while no readout refresh does (the sensor
    // quiet or disconnected).
    QTimer* timer_recording = nullptr;
    DesktopNotifier* notifier = nullptr;
    // The last notification found no service to take it; said while alarms stand.
    bool notifier_missing = false;
    int alerts_requested = 0;
};

// The program: declares DPI awareness, creates the driver for "COM1", the application and the
// window, and runs the event loop. An empty resolver maps COM names the system's way.
int run_pelorin(int argc, char** argv, Pelorin::PortResolver resolve = {});

// From now on a termination request of the system (SIGTERM, SIGHUP, SIGINT; on Windows the
// console's Ctrl+C, closing, logoff, shutdown) ends the program through window.terminate();
// after the event loop, end_by_termination_signal() ends the process by the signal that came.
void end_on_termination_request(AnotherWindow2& window);
