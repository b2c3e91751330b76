#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/LiveValues.h"
#include "acquisition/RecordedRows.h"
#include "acquisition/Recorder.h"
#include "acquisition/RecordingEvents.h"
#include "common/clock.h"
#include "sensor/Pelorin.h"
#include "sensor/SensorLink.h"
#include "session/ChartRule.h"
#include "session/ClockWatch.h"
#include "session/Episodes.h"
#include "session/Notice.h"
#include "session/Refusal.h"
#include "session/RunEvent.h"
#include "session/sensor_thread/Schedule.h"
#include "session/sensor_thread/SensorSide.h"

#include <QObject>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>

class AlarmWatch;

// A stopped recording as its save takes it over: its rows, shared with the session until the
// next start, and its journal, which they are read from and which goes once the rows are saved
// or discarded.
struct StoppedRecording {
    std::shared_ptr<const RecordedRows> rows;
    std::shared_ptr<JournalWriter> journal;
    double started = 0;
    // What happened during it, for the file beside its CSV.
    std::shared_ptr<const RecordingEvents> events = std::make_shared<const RecordingEvents>();
};

// Where the monitor stands with the sensor and with closing.
struct MonitorState {
    enum class Connection {
        idle,      // no sensor; "Connect Pelorin" scans
        scanning,  // a scan runs on the sensor thread
        connected, // polled, answering
        quiet,     // polled, port open, but no valid reply for a while
        lost,      // the port failed; it is opened again every few seconds until the sensor
                   // answers, or the operator disconnects
    };
    enum class Closing {
        open,      // no close requested
        delayed,   // first close request taken; the port is released when the delay ends
        releasing, // the sensor thread is releasing the port
        released,  // the port is released; the next close request closes the window
    };
    Connection connection = Connection::idle;
    Closing closing = Closing::open;

    // Connected as the operator sees it: the button offers "Disconnect Pelorin".
    bool connected() const {
        return connection == Connection::connected || connection == Connection::quiet ||
               connection == Connection::lost;
    }
};

// What the monitor is doing, without a widget: the connection and the close, which readings the
// readout and the chart are due for, the liquid, and the recording with its journal. The window
// asks it and presents what it says; tests drive it without a window.
//
// Readings are taken on the sensor thread, where the session's SensorSide looks at every poll
// as it ends: each poll serves the instants that fell due by its request, so a window that
// falls behind still shows every instant with the first reading at or after it. Everything in
// this class runs on the thread that made the session, where its signals are emitted.
class MonitorSession : public QObject {
    Q_OBJECT
public:
    static constexpr int close_delay_ms = 200;
    static constexpr double shortest_recording_period_s = 0.001 * SensorLink::poll_period_ms;

    // How often the wall clock is compared with the grid clock.
    static constexpr int clock_check_ms = 1000;
    using ClockStep = ClockWatch::Step;

    // Which of the number fields hold a text that their request would refuse.
    struct RefusedFields {
        bool period = false;
        bool display_time = false;
        bool display_freq = false;
    };

    // Running recordings keep their journals in `journal_folder` (none: no journal). `clock` is
    // the wall clock, for every instant told to the operator and the rows' Date stamps; the
    // grids run on `grid_clock`, which nobody sets (without one, on `clock`).
    MonitorSession(Pelorin& serialp, Clock clock, QString journal_folder, QObject* parent = nullptr,
                   Clock grid_clock = {});
    // Stops the recorder and the sensor thread; a running recording's journal stays on disk.
    ~MonitorSession() override;

    // What a start at the period in `period_text` would refuse, connected and idle.
    static std::optional<Refusal> period_refusal(const QString& period_text);
    // The T and F a restart would take from these texts, or none if it would be refused.
    static std::optional<ChartFields> chart_fields(const QString& display_time,
                                                   const QString& display_freq);
    static RefusedFields refused_fields(const QString& period_text, const QString& display_time,
                                        const QString& display_freq);

    // Connect scans for the sensor; Disconnect releases it. Nothing while a scan runs.
    void toggle_connection();
    // Sends the liquid of a drop-down entry, while connected.
    std::optional<Refusal> apply_liquid(const QString& entry);
    // The chart fields as they are typed; a restart takes them, editing alone changes nothing.
    void set_chart_fields(const QString& display_time, const QString& display_freq);
    // Restarts the chart from the fields if they are accepted.
    std::optional<Refusal> reset_graph();

    // Starts a recording at the period in `period_text`, while connected and none runs.
    std::optional<Refusal> start_recording(const QString& period_text);
    // The recording button's stop, with or without a sensor; the rows are then in data() and in
    // stopped_recording().
    std::optional<Refusal> stop_recording();
    // Ends the recording, as closing the window does; true if there was one, whose rows are then
    // in data() and in stopped_recording().
    bool end_recording();
    // The last stopped recording, for its save; its journal is handed over once.
    StoppedRecording stopped_recording();
    // The recording's rows are saved or discarded: its journal has done its work.
    void recording_settled(StoppedRecording& recording);

    // The system asks the program to end: a running recording stops with its journal written
    // to its last row and kept for the next start, as is the journal of one stopped but not
    // yet saved, and the port is released. Nothing is asked; the session is done with.
    void terminate();

    // A close request, after any recording was stopped: whether the window may close now.
    bool close_requested();
    // The close delay is over: the port is released, then closed() follows.
    void close_delay_over();

    // The wall clock's reading now.
    double now() const { return clock_(); }
    MonitorState state() const { return state_; }
    bool connected() const { return state_.connected(); }
    // The last reading, also while the sensor is quiet or gone, when rows taken have none.
    std::optional<double> flowrate() const { return live_.snapshot().flowrate; }
    std::optional<Clogging> clog() const { return live_.snapshot().clog; }
    // The liquid last applied successfully, as the operator was told.
    QString fluid_in_use() const { return fluid_in_use_; }
    bool is_recording() const { return recorder_.is_recording(); }
    // Rows of the last stopped recording, until the next start; those read from its journal
    // only until the journal goes with the save or the discard.
    const RecordedRows& data() const { return *last_rows_; }
    // Rows taken so far by the running or the last recording.
    std::size_t rows_recorded() const { return recorder_.rows_taken(); }
    // The last recording's rows that carry the same reading as the row before them, and the
    // runs of them that lasted longer than a second; only while none runs.
    std::size_t repeated_rows() const { return recorder_.repeated_rows(); }
    // The last recording's rows taken while the sensor was quiet or gone, which have no reading;
    // only while none runs.
    std::size_t unread_rows() const { return recorder_.unread_rows(); }
    // The last recording's runs of rows without a fresh reading worth a line, in order: a row
    // without a flow rate, or repeats of a reading older than a second; only while none runs.
    const RecordingEvents& outages() const { return recorder_.row_events().outages(); }
    // The running or the last recording's gaps: grid instants skipped because the program was
    // not running.
    using Gap = Recorder::Gap;
    std::vector<Gap> gaps() const { return recorder_.gaps(); }
    // Every setting of the computer's clock seen since the session began, in order, and how
    // many of them came before the running or the last recording started.
    const std::vector<ClockStep>& clock_steps() const;
    std::size_t clock_steps_before_recording() const { return clock_steps_before_recording_; }
    // The instant of the last successful connection.
    double connection_instant() const { return connected_at_; }
    double recording_start() const { return recording_started_at_; }
    double recording_period() const { return recording_period_s_; }
    // A period this long is accepted, but a recording at it takes its first row and, in the
    // first day, no other.
    static constexpr double longest_plain_period_s = 86400.0;
    bool period_beyond_a_day() const { return recording_period_s_ > longest_plain_period_s; }
    // Clock reading since which the sensor has not answered, while it is quiet.
    double quiet_since() const { return quiet_since_; }
    // While it is quiet: why the sensor's replies cannot be read, empty when none come.
    UnreadableCode unreadable() const { return unreadable_; }
    // Clock reading at which the sensor was lost, while it is looked for again.
    double lost_since() const { return lost_since_; }
    // The state the connected sensor reports while it is not "FLOW MEASUREMENT", else none,
    // and since when (wall clock).
    std::optional<SensorState> not_measuring_state() const {
        return episodes_.not_measuring_state();
    }
    double not_measuring_since() const { return episodes_.not_measuring_since(); }
    // The episodes of the session, oldest first; the oldest go beyond most_episodes.
    static constexpr std::size_t most_episodes = Episodes::most_kept;
    const std::deque<SensorEpisode>& episodes() const { return episodes_.all(); }
    // The last stopped recording's episodes, taken as it stopped.
    const RecordingEpisodes& recording_episodes() const { return recording_episodes_; }
    // The last stopped recording's events, taken as it stopped: its period, start, stop and
    // rows, and its outages, sensor states, clogging, liquids, clock settings and gaps.
    // The liquid the connected sensor said it is set to, read once per connection: whether it
    // has been read, and its drop-down entry (empty for a sensor that did not answer or named
    // a code outside the table). A successful Apply sets it to the applied liquid.
    bool sensor_liquid_read() const { return sensor_liquid_read_; }
    QString sensor_liquid() const { return sensor_liquid_; }
    // Why the running recording has no safety copy; What::none while it has one.
    // The conditions the status tells now, in the order it tells them: which one stands when two
    // exclude each other (unreadable replies over plain quiet, the journal's problem over its
    // notice, no sensor over a quiet one) is decided here.
    std::vector<Notice> notices() const;
    // How the chart takes the instants a reading serves: runs of samples, each a value (none: a
    // gap) with whether it counts in the statistics.
    std::vector<chart_rule::Run> chart_runs(const DueReading& due) const;
    const JournalProblem& journal_problem() const { return journal_problem_; }
    // What became of the running recording's journal that the operator should know (it was
    // found gone and made anew); none otherwise.
    const std::optional<JournalNotice>& journal_notice() const { return journal_notice_; }
    QString journal_folder() const { return journal_folder_; }
    // The COM name the scan is trying, while it scans.
    QString scanning_port() const { return scanning_port_; }
    // The COM name and system device of the sensor, once a scan found it.
    QString port() const { return port_; }
    QString device() const { return device_; }
    // The alarms the operator set, watched over the session's facts.
    AlarmWatch& alarms() { return *alarm_watch_; }
    const AlarmWatch& alarms() const { return *alarm_watch_; }

signals:
    void state_changed();
    // What the sensor says of itself changed: its state, its verdict's episodes, why its replies
    // cannot be read, or its liquid setting.
    void sensor_said();
    // A scan found no sensor; `report` says what each candidate did.
    void scan_failed(const ScanReport& report);
    // The port failed while connected and the window is not closing; the sensor is looked for
    // again on its port.
    void connection_lost();
    // The lost sensor answers on its port again; the readout, the chart and the rows go on.
    void connection_back();
    // Readout and chart instants served by one poll.
    void reading_due(const DueReading& due);
    // The chart starts again with one sample at `origin`: the latest polled value for a Reset
    // Graph, none for a connection.
    void chart_restarted(const ChartFields& fields, std::optional<double> flowrate, double origin);
    // A connection moved the chart's origin to its own instant.
    void chart_origin_moved(double origin);
    void liquid_applied(bool ok, const QString& entry);
    // Something the run's log keeps: a connection's course, the sensor's spells and episodes,
    // the liquid, the clock, a recording's start and stop.
    void run_event(const RunEvent& event);
    // The port is released after the close delay; the window closes now.
    void closed();

private:
    // The period in `period_text`, into `period_s`, or why a start would refuse it.
    static std::optional<Refusal> read_period(const QString& period_text, double& period_s);
    void deliver(DueReading due);
    void set_connection(MonitorState::Connection connection);
    // Tells the sensor side a change, under the connection and chart it starts.
    void tell_schedule(ScheduleChange change);
    void scan_finished(bool found, const ScanReport& report, const QString& port,
                       const QString& device);
    void port_failed(const PortFailure& failure);
    void found_again(const QString& device);
    void port_released();
    // Restarts the chart from the fields if they are accepted, with the latest polled value as
    // its first sample or, for a connection, a missing one.
    std::optional<Refusal> restart_chart(bool for_connection);
    void liquid_result(bool ok, const QString& entry);
    void journal_failed(const JournalProblem& problem);
    void liquid_setting(const SensorLink::LiquidSetting& setting);
    // A wall-clock reading for a clock reading of the grid clock.
    double wall_of(double grid_at) const {
        return grid_clock_ ? clock_() - (grid_clock_() - grid_at) : grid_at;
    }
    // Looks for a setting of the wall clock; also tells when the running recording has a new
    // gap.
    void check_clock();
    // Tells the recording's gaps and catch-ups not told yet; true if there were any.
    bool tell_gaps();
    void tell_catch_ups();
    // The events of the recording that has just stopped at `stopped_at`.
    RecordingEvents gather_events(double stopped_at) const;
    void tell(RunEvent::Kind kind, RunEvent event = {}, std::optional<double> at = std::nullopt);
    // The episodes open now, oldest first.
    std::vector<SensorEpisode> open_episodes() const;
    // Tells the episodes that began or ended since `open_before` were the open ones.
    void tell_episodes(const std::vector<SensorEpisode>& open_before);

    Clock clock_;
    Clock grid_clock_;
    const QString journal_folder_;
    LiveValues live_;
    Recorder recorder_;
    MonitorState state_;
    QTimer timer_close_;
    QTimer timer_clock_;
    SensorSide sensor_side_;

    // The connection and the chart restart that the schedule's instants belong to: a poll's
    // instants arrive after the change that ended them, and are dropped.
    quint64 connection_epoch_ = 0;
    quint64 chart_epoch_ = 0;

    std::shared_ptr<const RecordedRows> last_rows_ = std::make_shared<RecordedRows>();
    std::shared_ptr<JournalWriter> stopped_journal_;
    // Chart samples the window was given since the last restart.
    qint64 chart_samples_ = 0;
    QString chart_window_text_ = QStringLiteral("30");
    QString chart_period_text_ = QStringLiteral("1");
    // The chart field the operator changed last, which a refusal names when both break a rule.
    Refusal::Field chart_field_changed_ = Refusal::Field::display_freq;
    QString fluid_in_use_;
    double connected_at_ = 0;
    double recording_started_at_ = 0;
    double recording_period_s_ = 1.0;
    double quiet_since_ = 0;
    double lost_since_ = 0;
    UnreadableCode unreadable_;
    Episodes episodes_;
    RecordingEpisodes recording_episodes_;
    std::shared_ptr<const RecordingEvents> recording_events_ =
        std::make_shared<const RecordingEvents>();
    bool sensor_liquid_read_ = false;
    QString sensor_liquid_;
    // Only with a grid clock: with one clock for both there is nothing to compare.
    std::optional<ClockWatch> clock_watch_;
    std::size_t clock_steps_before_recording_ = 0;
    // The rows the recorder had taken as each clock step was seen.
    std::vector<std::size_t> clock_step_rows_;
    std::size_t gaps_told_ = 0;
    std::size_t catch_ups_told_ = 0;
    JournalProblem journal_problem_;
    std::optional<JournalNotice> journal_notice_;
    QString scanning_port_;
    QString port_;
    QString device_;
    std::unique_ptr<AlarmWatch> alarm_watch_;

    // Last, so that it stops first: its sink and hook call into everything above.
    SensorLink link_;
};
