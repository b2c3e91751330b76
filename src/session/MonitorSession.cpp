#include "session/MonitorSession.h"

#include "common/diag.h"
#include "common/numbers.h"
#include "common/sensor_facts.h"
#include "common/thread_order.h"

MonitorSession::MonitorSession(Pelorin& serialp, Clock clock, QString journal_folder,
                               QObject* parent)
    : QObject(parent)
    , clock_(std::move(clock))
    , journal_folder_(std::move(journal_folder))
    , live_(default_liquid_entry())
    , recorder_(live_, clock_)
    , fluid_in_use_(default_liquid_entry())
    , link_(serialp) {
    // The journal reports from its own thread, or from start() on this one.
    recorder_.set_journal_failure_handler([this](const QString& reason) {
        post_to(this, [this, reason] { journal_failed(reason); });
    });
    recorder_.set_journal_notice_handler([this](const QString& notice) {
        post_to(this, [this, notice] {
            if (!recorder_.is_recording())
                return;
            journal_notice_ = notice;
            emit state_changed();
        });
    });
    connect(&timer_close_, &QTimer::timeout, this, &MonitorSession::func_close);
    connect(&link_, &SensorLink::scan_finished, this, &MonitorSession::scan_finished);
    connect(&link_, &SensorLink::sensor_quiet, this, &MonitorSession::sensor_quiet);
    connect(&link_, &SensorLink::scanning_port, this, [this](const QString& port) {
        scanning_port_ = port;
        emit state_changed();
    });
    connect(&link_, &SensorLink::port_failed, this, &MonitorSession::port_failed);
    connect(&link_, &SensorLink::liquid_applied, this, &MonitorSession::liquid_result);
    connect(&link_, &SensorLink::released, this, &MonitorSession::port_released);
    // The session takes every poll on the sensor thread and wakes this thread only for what is
    // due, so the link passes no reading on by itself.
    link_.set_poll_hook(clock_, [this](const Reading* reading, bool quiet, double requested_at) {
        polled(reading, quiet, requested_at);
        return false;
    });
    link_.set_liquid_hook([this](const QString& entry) {
        std::lock_guard<std::mutex> lock(sensor_mutex_);
        liquid_sent_ = entry;
    });
    link_.start();
}

MonitorSession::~MonitorSession() {
    // The recorder reads the live values, and the link's hooks call into this session: stop
    // both while everything they use still exists.
    recorder_.request_stop();
    recorder_.join();
    link_.stop();
}

std::optional<ChartFields> MonitorSession::chart_fields(const QString& display_time,
                                                        const QString& display_freq) {
    const std::optional<double> t = parse_number(display_time);
    const std::optional<double> f = parse_number(display_freq);
    if (chart_rule::broken(t, f) != chart_rule::Broken::nothing)
        return std::nullopt;
    return ChartFields{*t, *f};
}

void MonitorSession::polled(const Reading* reading, bool quiet, double requested_at) {
    // An instant is served by a poll requested at or after it, whose reading the sensor took
    // later still.
    const double now = requested_at;
    DueReading due;
    {
        std::lock_guard<std::mutex> lock(sensor_mutex_);
        // A reading taken before the session took the connection, or after it let go, is none
        // of the connection's: the live values keep what the connection last polled.
        if (!schedule_.active())
            return;
        if (reading) {
            const std::optional<LiveReading> values = live_reading(*reading);
            if (!values)
                return;
            const double flowrate = round_decimal(values->flow, 3);
            live_.set_reading(flowrate, values->clogging, liquid_sent_);
            liquid_sent_.reset();
            due = schedule_.reading(now, flowrate, values->clogging);
        } else {
            if (quiet)
                live_.set_stale();
            due = schedule_.silence(now, quiet);
        }
    }
    if (due.serves_anything())
        post_to(this, [this, due] { deliver(due); });
}

void MonitorSession::deliver(DueReading due) {
    {
        std::lock_guard<std::mutex> lock(sensor_mutex_);
        // Served for a connection or a chart that has ended since.
        if (due.connection != schedule_.connection_id())
            return;
        if (due.chart != schedule_.chart_id())
            due.chart_instants = 0;
    }
    if (!state_.connected())
        return;
    if (due.ends_quiet && state_.connection == MonitorState::Connection::quiet)
        set_connection(MonitorState::Connection::connected);
    chart_samples_ += due.chart_instants;
    if (due.readout_instants > 0 || due.chart_instants > 0)
        emit reading_due(due);
}

void MonitorSession::set_connection(MonitorState::Connection connection) {
    if (connection == MonitorState::Connection::idle) {
        std::lock_guard<std::mutex> lock(sensor_mutex_);
        schedule_.disconnect();
        live_.set_stale();
    }
    state_.connection = connection;
    emit state_changed();
}

void MonitorSession::toggle_connection() {
    switch (state_.connection) {
    case MonitorState::Connection::idle:
        set_connection(MonitorState::Connection::scanning);
        link_.request_scan();
        break;
    case MonitorState::Connection::scanning:
        break;
    case MonitorState::Connection::connected:
    case MonitorState::Connection::quiet:
        set_connection(MonitorState::Connection::idle);
        link_.request_release();
        break;
    }
}

void MonitorSession::scan_finished(bool found, const ScanReport& report, const QString& port,
                                   const QString& device) {
    scanning_port_.clear();
    port_ = port;
    device_ = device;
    if (!found) {
        set_connection(MonitorState::Connection::idle);
        emit scan_failed(report);
        return;
    }
    start_time_test_ = clock_();
    // A restart that the fields refuse keeps the old samples; either way the grid's origin is
    // the connection's instant.
    reset_graph();
    {
        std::lock_guard<std::mutex> lock(sensor_mutex_);
        schedule_.connect(start_time_test_, chart_samples_);
    }
    emit chart_origin_moved(start_time_test_);
    set_connection(MonitorState::Connection::connected);
    diag_line(QStringList{QStringLiteral("start time graph"), number_text(start_time_test_)});
}

void MonitorSession::sensor_quiet(double silent_s) {
    if (state_.connection != MonitorState::Connection::connected)
        return;
    quiet_since_ = clock_() - silent_s;
    set_connection(MonitorState::Connection::quiet);
}

void MonitorSession::port_failed() {
    // The link has already released the port; the connection ends as a Disconnect would.
    if (!connected())
        return;
    set_connection(MonitorState::Connection::idle);
    if (state_.closing == MonitorState::Closing::open)
        emit connection_lost();
}

void MonitorSession::apply_liquid(const QString& entry) {
    if (!connected())
        return;
    if (const Liquid* liquid = liquid_by_entry(entry))
        link_.request_liquid(liquid->code, entry);
}

void MonitorSession::liquid_result(bool ok, const QString& entry) {
    if (ok)
        fluid_in_use_ = entry;
    else
        diag_line(QStringLiteral("Fluid update failed"));
    emit liquid_applied(ok, entry);
}

void MonitorSession::set_chart_fields(const QString& display_time, const QString& display_freq) {
    chart_display_time_ = display_time;
    chart_display_freq_ = display_freq;
}

bool MonitorSession::reset_graph() {
    const std::optional<ChartFields> fields =
        chart_fields(chart_display_time_, chart_display_freq_);
    if (!fields)
        return false;
    const double now = clock_();
    {
        std::lock_guard<std::mutex> lock(sensor_mutex_);
        schedule_.restart_chart(now, fields->display_freq);
    }
    chart_samples_ = 1;
    emit chart_restarted(*fields, flowrate(), now);
    return true;
}

MonitorSession::StartRefusal MonitorSession::period_refusal(const QString& period_text) {
    const std::optional<double> period = parse_number(period_text);
    if (!period)
        return StartRefusal::unreadable_period;
    if (!(*period >= shortest_recording_period_s))
        return StartRefusal::short_period;
    return StartRefusal::none;
}

MonitorSession::StartRefusal MonitorSession::start_recording(const QString& period_text) {
    if (!connected())
        return StartRefusal::not_connected;
    recorder_.clear();
    last_rows_ = std::make_shared<AcquisitionData>();
    if (const StartRefusal refusal = period_refusal(period_text); refusal != StartRefusal::none)
        return refusal;
    acq_freq_float_ = *parse_number(period_text);
    start_time_ = clock_();
    diag_line(QStringList{QStringLiteral("start time record"), number_text(start_time_)});
    journal_problem_.clear();
    journal_notice_.clear();
    recorder_.start(acq_freq_float_, start_time_, journal_folder_);
    emit state_changed();
    return StartRefusal::none;
}

bool MonitorSession::stop_recording() {
    recorder_.request_stop();
    diag_line(QStringList{QStringLiteral("end time record"), number_text(clock_())});
    const bool stopped = recorder_.join();
    if (stopped) {
        last_rows_ = std::make_shared<const AcquisitionData>(recorder_.take_data());
        stopped_journal_ = recorder_.take_journal();
    }
    emit state_changed();
    return stopped;
}

StoppedRecording MonitorSession::stopped_recording() {
    return StoppedRecording{last_rows_, std::shared_ptr<JournalWriter>(std::move(stopped_journal_)),
                            start_time_};
}

void MonitorSession::recording_settled(StoppedRecording& recording) {
    if (recording.journal)
        recording.journal->remove();
    recording.journal.reset();
}

void MonitorSession::journal_failed(const QString& reason) {
    if (!recorder_.is_recording())
        return;
    journal_problem_ = reason;
    emit state_changed();
}

void MonitorSession::terminate() {
    recorder_.request_stop();
    if (recorder_.join())
        diag_line(QStringList{QStringLiteral("end time record"), number_text(clock_())});
    // Written through and closed; the files stay for the next start to offer.
    if (std::unique_ptr<JournalWriter> running = recorder_.take_journal())
        running->finish();
    if (stopped_journal_)
        stopped_journal_->finish();
    stopped_journal_.reset();
    link_.stop();
}

bool MonitorSession::close_requested() {
    switch (state_.closing) {
    case MonitorState::Closing::open:
        state_.closing = MonitorState::Closing::delayed;
        timer_close_.start(close_delay_ms);
        return false;
    case MonitorState::Closing::delayed:
        // A close request within the delay ends the run at once; the deferred close must not
        // follow it, even where the event loop goes on after the window has gone.
        timer_close_.stop();
        return true;
    case MonitorState::Closing::releasing:
        // The port is still being released (a silent sensor holds the thread up to a second);
        // the window closes as soon as that is done, with its line.
        return false;
    case MonitorState::Closing::released:
        return true;
    }
    return true;
}

void MonitorSession::func_close() {
    // The port is released on the link's thread after any exchange in progress; the line and
    // the final close follow when it reports back.
    timer_close_.stop();
    state_.closing = MonitorState::Closing::releasing;
    link_.request_release();
}

void MonitorSession::port_released() {
    if (state_.closing != MonitorState::Closing::releasing)
        return;
    state_.closing = MonitorState::Closing::released;
    diag_line(QStringLiteral("serial comm closed"));
    emit closed();
}
