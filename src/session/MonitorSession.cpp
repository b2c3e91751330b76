#include "session/MonitorSession.h"

#include "common/diag.h"
#include "common/numbers.h"
#include "common/sensor_facts.h"
#include "common/thread_order.h"
#include "session/AlarmWatch.h"

#include <algorithm>
#include <cmath>

MonitorSession::MonitorSession(Pelorin& serialp, Clock clock, QString journal_folder,
                               QObject* parent, Clock grid_clock)
    : QObject(parent)
    , clock_(std::move(clock))
    , grid_clock_(std::move(grid_clock))
    , journal_folder_(std::move(journal_folder))
    , live_(default_liquid_entry())
    , recorder_(live_, clock_, grid_clock_)
    , sensor_side_(live_,
                   [this](const DueReading& due) { post_to(this, [this, due] { deliver(due); }); })
    , fluid_in_use_(default_liquid_entry())
    , link_(serialp) {
    // The journal reports from its own thread, or from start() on this one.
    recorder_.set_journal_failure_handler([this](const JournalProblem& problem) {
        post_to(this, [this, problem] { journal_failed(problem); });
    });
    recorder_.set_journal_notice_handler([this](const JournalNotice& notice) {
        post_to(this, [this, notice] {
            if (!recorder_.is_recording())
                return;
            journal_notice_ = notice;
            emit state_changed();
        });
    });
    // From the worker thread, as a catch-up ends.
    recorder_.set_catch_up_handler([this] { post_to(this, [this] { tell_catch_ups(); }); });
    connect(&timer_close_, &QTimer::timeout, this, &MonitorSession::close_delay_over);
    connect(&link_, &SensorLink::scan_finished, this, &MonitorSession::scan_finished);
    connect(&link_, &SensorLink::scanning_port, this, [this](const QString& port) {
        scanning_port_ = port;
        emit state_changed();
    });
    connect(&link_, &SensorLink::port_failed, this, &MonitorSession::port_failed);
    connect(&link_, &SensorLink::found_again, this, &MonitorSession::found_again);
    connect(&link_, &SensorLink::liquid_applied, this, &MonitorSession::liquid_result);
    connect(&link_, &SensorLink::released, this, &MonitorSession::port_released);
    // Every poll goes to the sensor side on the sensor thread, which wakes this thread only for
    // what is due.
    link_.set_poll_sink(grid_clock_ ? grid_clock_ : clock_,
                        [this](const SensorLink::Poll& poll) { sensor_side_.polled(poll); });
    // With one clock for both there is nothing to compare.
    if (grid_clock_) {
        clock_watch_.emplace(clock_, grid_clock_);
        connect(&timer_clock_, &QTimer::timeout, this, &MonitorSession::check_clock);
        timer_clock_.start(clock_check_ms);
    }
    link_.set_liquid_hook([this](const QString& entry) { sensor_side_.liquid_sent(entry); });
    sensor_side_.set_row_counter([this] { return recorder_.rows_taken(); });
    connect(&link_, &SensorLink::liquid_setting, this, &MonitorSession::liquid_setting);
    alarm_watch_ = std::make_unique<AlarmWatch>(*this);
    link_.start();
}

MonitorSession::~MonitorSession() {
    // The recorder reads the live values, and the link's sink and hook call into this session:
    // stop both while everything they use still exists.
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

std::optional<Refusal> MonitorSession::read_period(const QString& period_text, double& period_s) {
    const std::optional<double> period = parse_number(period_text);
    if (!period)
        return Refusal{Refusal::Request::start_recording, Refusal::Rule::unreadable,
                       Refusal::Field::period};
    if (!(*period >= shortest_recording_period_s))
        return Refusal{Refusal::Request::start_recording, Refusal::Rule::too_short,
                       Refusal::Field::period};
    period_s = *period;
    return std::nullopt;
}

std::optional<Refusal> MonitorSession::period_refusal(const QString& period_text) {
    double period_s = 0;
    return read_period(period_text, period_s);
}

namespace {

Refusal::Rule rule_of(chart_rule::Broken broken) {
    switch (broken) {
    case chart_rule::Broken::display_time_unreadable:
    case chart_rule::Broken::display_freq_unreadable:
        return Refusal::Rule::unreadable;
    case chart_rule::Broken::display_freq_short:
        return Refusal::Rule::too_short;
    case chart_rule::Broken::nothing:
    case chart_rule::Broken::window_not_longer:
        break;
    }
    return Refusal::Rule::window_not_longer;
}

// What a restart from these texts refuses, naming the field changed last when both break their
// own part of the rule.
std::optional<Refusal> chart_refusal(const QString& display_time, const QString& display_freq,
                                     Refusal::Field changed_last) {
    const chart_rule::Refused refused = chart_rule::refused(
        chart_rule::faults(parse_number(display_time), parse_number(display_freq)),
        changed_last == Refusal::Field::display_time);
    if (refused.broken == chart_rule::Broken::nothing)
        return std::nullopt;
    const Refusal::Field field = refused.display_time && refused.display_freq
                                     ? Refusal::Field::display_both
                                 : refused.display_time ? Refusal::Field::display_time
                                                        : Refusal::Field::display_freq;
    return Refusal{Refusal::Request::reset_graph, rule_of(refused.broken), field};
}

} // namespace

MonitorSession::RefusedFields MonitorSession::refused_fields(const QString& period_text,
                                                             const QString& display_time,
                                                             const QString& display_freq) {
    const chart_rule::FieldFaults faults =
        chart_rule::faults(parse_number(display_time), parse_number(display_freq));
    RefusedFields refused;
    refused.period = period_refusal(period_text).has_value();
    refused.display_time = faults.display_time != chart_rule::Broken::nothing;
    refused.display_freq = faults.display_freq != chart_rule::Broken::nothing;
    return refused;
}

void MonitorSession::deliver(DueReading due) {
    // Served for a connection or a chart that has ended since.
    if (due.connection != connection_epoch_)
        return;
    if (due.chart != chart_epoch_)
        due.chart_instants = 0;
    if (!state_.connected())
        return;
    const std::vector<SensorEpisode> open_before = open_episodes();
    if (episodes_.follow(due, wall_of(due.at))) {
        tell_episodes(open_before);
        emit sensor_said();
    }
    if (due.unreadable_changed) {
        unreadable_ = due.unreadable;
        if (state_.connection == MonitorState::Connection::quiet) {
            // What could not be read is the log's as much as the status's.
            RunEvent event;
            event.unreadable = unreadable_;
            tell(RunEvent::Kind::unreadable, event);
            emit sensor_said();
        }
    }
    if (due.quiet_began && state_.connection == MonitorState::Connection::connected) {
        // Told on the grid clock; said on the wall clock as it reads now.
        quiet_since_ = wall_of(due.quiet_since);
        set_connection(MonitorState::Connection::quiet);
        RunEvent event;
        event.unreadable = unreadable_;
        tell(RunEvent::Kind::quiet, event, quiet_since_);
    }
    if (due.quiet_ended && state_.connection == MonitorState::Connection::quiet) {
        unreadable_ = UnreadableCode();
        set_connection(MonitorState::Connection::connected);
        RunEvent event;
        event.since = quiet_since_;
        tell(RunEvent::Kind::answering, event);
    }
    chart_samples_ += due.chart_instants;
    if (due.readout_instants > 0 || due.chart_instants > 0)
        emit reading_due(due);
}

void MonitorSession::liquid_setting(const SensorLink::LiquidSetting& setting) {
    using Outcome = SensorLink::LiquidSetting::Outcome;
    if (!connected())
        return;
    sensor_liquid_read_ = true;
    sensor_liquid_.clear();
    RunEvent event;
    if (setting.outcome == Outcome::read) {
        if (const Liquid* liquid = liquid_by_code(setting.code))
            sensor_liquid_ = liquid->entry;
    } else if (setting.outcome == Outcome::outside_table) {
        event.unreadable = UnreadableCode{reg::liquid, UnreadableCode::Field::liquid, setting.code};
    }
    // The rows taken from now on carry it, so that a sensor set otherwise is a span of them.
    live_.set_sensor_liquid(sensor_liquid_);
    if (sensor_liquid_ != fluid_in_use_) {
        event.entry = sensor_liquid_;
        event.in_use = fluid_in_use_;
        tell(RunEvent::Kind::sensor_liquid, event);
    }
    emit sensor_said();
}

void MonitorSession::tell_schedule(ScheduleChange change) {
    switch (change.kind) {
    case ScheduleChange::Kind::connect:
        ++connection_epoch_;
        ++chart_epoch_;
        change.chart_samples = chart_samples_;
        break;
    case ScheduleChange::Kind::disconnect:
    case ScheduleChange::Kind::found_again:
        ++connection_epoch_;
        break;
    case ScheduleChange::Kind::restart_chart:
        ++chart_epoch_;
        break;
    }
    change.connection = connection_epoch_;
    change.chart = chart_epoch_;
    sensor_side_.tell(change);
}

void MonitorSession::set_connection(MonitorState::Connection connection) {
    // A lost sensor is polled no more than a released one, whatever the button offers.
    const bool polled = state_.connection == MonitorState::Connection::connected ||
                        state_.connection == MonitorState::Connection::quiet;
    if (connection == MonitorState::Connection::idle ||
        connection == MonitorState::Connection::lost) {
        tell_schedule({ScheduleChange::Kind::disconnect});
        // After the tell, no reading of the ended connection can reach the live values: rows
        // have none until the next connection's first.
        live_.set_lost();
        live_.set_sensor_liquid(std::nullopt);
        // Without a connection nothing is known of what the sensor says.
        if (polled) {
            const std::vector<SensorEpisode> open_before = open_episodes();
            episodes_.connection_ended(clock_(), recorder_.rows_taken());
            tell_episodes(open_before);
        }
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
    case MonitorState::Connection::lost:
        // For a lost sensor, the release ends the search on its port too.
        set_connection(MonitorState::Connection::idle);
        link_.request_release();
        tell(RunEvent::Kind::disconnected);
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
        tell(RunEvent::Kind::not_found);
        emit scan_failed(report);
        return;
    }
    connected_at_ = clock_();
    episodes_.connection_began();
    unreadable_ = UnreadableCode();
    sensor_liquid_read_ = false;
    sensor_liquid_.clear();
    const double grid_at = grid_clock_ ? grid_clock_() : connected_at_;
    // A restart that the fields refuse keeps the old samples; either way the grid's origin is
    // the connection's instant.
    restart_chart(true);
    tell_schedule({ScheduleChange::Kind::connect, grid_at});
    emit chart_origin_moved(connected_at_);
    set_connection(MonitorState::Connection::connected);
    RunEvent event;
    event.port = port_;
    event.device = device_;
    tell(RunEvent::Kind::connected, event, connected_at_);
    diag_line(QStringList{QStringLiteral("start time graph"), number_text(connected_at_)});
}

void MonitorSession::port_failed(const PortFailure& failure) {
    // The link has already released the port and looks for the sensor on it again; the
    // readout, the chart and the rows have no reading until it answers.
    if (!connected() || state_.connection == MonitorState::Connection::lost)
        return;
    if (state_.closing != MonitorState::Closing::open) {
        // The close releases the port, which ends the search too.
        set_connection(MonitorState::Connection::idle);
        return;
    }
    lost_since_ = clock_();
    set_connection(MonitorState::Connection::lost);
    RunEvent event;
    event.port = port_;
    event.failure = failure;
    tell(RunEvent::Kind::lost, event, lost_since_);
    emit connection_lost();
}

void MonitorSession::found_again(const QString& device) {
    // A Disconnect or a close may have come while the link found it; its release follows.
    if (state_.connection != MonitorState::Connection::lost ||
        state_.closing != MonitorState::Closing::open)
        return;
    device_ = device;
    episodes_.connection_began();
    unreadable_ = UnreadableCode();
    sensor_liquid_read_ = false;
    sensor_liquid_.clear();
    // Not a Connect: the chart keeps its origin and its samples, with gaps for the outage, and
    // the connection's instant and its line stay those of the operator's Connect.
    tell_schedule({ScheduleChange::Kind::found_again, grid_clock_ ? grid_clock_() : clock_()});
    set_connection(MonitorState::Connection::connected);
    RunEvent event;
    event.port = port_;
    event.device = device_;
    event.since = lost_since_;
    tell(RunEvent::Kind::found_again, event);
    emit connection_back();
}

std::optional<Refusal> MonitorSession::apply_liquid(const QString& entry) {
    if (!connected())
        return Refusal{Refusal::Request::apply_liquid, Refusal::Rule::needs_connection};
    const Liquid* liquid = liquid_by_entry(entry);
    if (!liquid)
        return Refusal{Refusal::Request::apply_liquid, Refusal::Rule::unknown_liquid};
    link_.request_liquid(liquid->code, entry);
    return std::nullopt;
}

void MonitorSession::liquid_result(bool ok, const QString& entry) {
    if (ok) {
        fluid_in_use_ = entry;
        // The sensor now computes for the liquid the rows record.
        sensor_liquid_read_ = true;
        sensor_liquid_ = entry;
    } else
        diag_line(QStringLiteral("Fluid update failed"));
    RunEvent event;
    event.entry = entry;
    event.in_use = fluid_in_use_;
    tell(ok ? RunEvent::Kind::liquid_applied : RunEvent::Kind::liquid_failed, event);
    emit liquid_applied(ok, entry);
}

void MonitorSession::set_chart_fields(const QString& display_time, const QString& display_freq) {
    if (display_freq != chart_period_text_)
        chart_field_changed_ = Refusal::Field::display_freq;
    else if (display_time != chart_window_text_)
        chart_field_changed_ = Refusal::Field::display_time;
    chart_window_text_ = display_time;
    chart_period_text_ = display_freq;
}

std::optional<Refusal> MonitorSession::reset_graph() {
    return restart_chart(false);
}

std::optional<Refusal> MonitorSession::restart_chart(bool for_connection) {
    if (std::optional<Refusal> refusal =
            chart_refusal(chart_window_text_, chart_period_text_, chart_field_changed_))
        return refusal;
    const ChartFields fields = *chart_fields(chart_window_text_, chart_period_text_);
    const double now = clock_();
    tell_schedule(
        {ScheduleChange::Kind::restart_chart, grid_clock_ ? grid_clock_() : now, fields.period_s});
    chart_samples_ = 1;
    // The latest polled value is, at a connection, one from before it, and while the sensor is
    // lost or quiet one from before that: drawn at the restart's instant it would pass for a
    // measurement taken then. No reading is that fresh, so the sample is missing; the next one
    // has the first reading after it.
    const bool stale = for_connection || state_.connection == MonitorState::Connection::lost ||
                       state_.connection == MonitorState::Connection::quiet;
    emit chart_restarted(fields, stale ? std::nullopt : flowrate(), now);
    return std::nullopt;
}

std::optional<Refusal> MonitorSession::start_recording(const QString& period_text) {
    if (!connected())
        return Refusal{Refusal::Request::start_recording, Refusal::Rule::needs_connection};
    if (is_recording())
        return Refusal{Refusal::Request::start_recording, Refusal::Rule::recording_runs};
    recorder_.clear();
    last_rows_ = std::make_shared<RecordedRows>();
    double period_s = 0;
    if (std::optional<Refusal> refusal = read_period(period_text, period_s))
        return refusal;
    recording_period_s_ = period_s;
    recording_started_at_ = clock_();
    const std::optional<double> grid_start =
        grid_clock_ ? std::optional<double>(grid_clock_()) : std::nullopt;
    diag_line(QStringList{QStringLiteral("start time record"), number_text(recording_started_at_)});
    journal_problem_ = JournalProblem();
    journal_notice_.reset();
    clock_steps_before_recording_ = clock_steps().size();
    gaps_told_ = 0;
    catch_ups_told_ = 0;
    recorder_.start(recording_period_s_, recording_started_at_, journal_folder_, grid_start);
    RunEvent event;
    event.period_s = recording_period_s_;
    tell(RunEvent::Kind::recording_started, event, recording_started_at_);
    emit state_changed();
    return std::nullopt;
}

std::optional<Refusal> MonitorSession::stop_recording() {
    // No sensor is needed: one that is gone would otherwise leave the recording running.
    if (!is_recording())
        return Refusal{Refusal::Request::stop_recording, Refusal::Rule::no_recording};
    end_recording();
    return std::nullopt;
}

bool MonitorSession::end_recording() {
    recorder_.request_stop();
    const double stopped_at = clock_();
    diag_line(QStringList{QStringLiteral("end time record"), number_text(stopped_at)});
    const bool stopped = recorder_.join();
    if (stopped) {
        // What the worker listed before it ended comes before its stop in the log.
        tell_gaps();
        tell_catch_ups();
        recording_episodes_ =
            episodes_.during(recording_started_at_, stopped_at, recorder_.rows_taken());
        count_carried(recording_episodes_, recorder_.row_events());
        recording_events_ = std::make_shared<const RecordingEvents>(gather_events(stopped_at));
        last_rows_ = std::make_shared<const RecordedRows>(recorder_.take_rows());
        stopped_journal_ = last_rows_->journal();
        RunEvent event;
        event.rows = recorder_.rows_taken();
        event.repeated = recorder_.repeated_rows();
        event.without_flow = recorder_.unread_rows();
        tell(RunEvent::Kind::recording_stopped, event, stopped_at);
    }
    emit state_changed();
    return stopped;
}

StoppedRecording MonitorSession::stopped_recording() {
    return StoppedRecording{last_rows_, std::move(stopped_journal_), recording_started_at_,
                            recording_events_};
}

RecordingEvents MonitorSession::gather_events(double stopped_at) const {
    using Kind = RecordingEvent::Kind;
    const RowEvents& rows = recorder_.row_events();
    RecordingEvents events;
    const auto add = [&events](Kind kind) -> RecordingEvent& {
        events.push_back(RecordingEvent{});
        events.back().kind = kind;
        return events.back();
    };
    add(Kind::period).seconds = recording_period_s_;
    add(Kind::start).from = recording_started_at_;
    add(Kind::stop).from = stopped_at;
    add(Kind::rows).rows = recorder_.rows_taken();
    add(Kind::rows_without_reading).rows = rows.repeated();
    // Rows of a lost sensor carry no value at all, which the file's reader should find named.
    add(Kind::rows_without_flow).rows = rows.without_flow();
    for (const RecordingEvent& outage : rows.outages())
        events.push_back(outage);
    const auto spans = [&](const SensorEpisode& episode, Kind kind) -> RecordingEvent& {
        RecordingEvent& event = add(kind);
        event.from = episode.from;
        event.to = episode.to.value_or(RecordingEvent::none);
        event.rows = episode.rows_carried;
        event.first_row = episode.rows_from;
        return event;
    };
    for (const SensorEpisode& episode : recording_episodes_.not_measuring) {
        const SensorStateName* name = state_by_code(quint32(episode.state));
        spans(episode, Kind::sensor_state).name = name ? QString(name->reading) : QString();
    }
    for (const SensorEpisode& episode : recording_episodes_.clogging)
        spans(episode, Kind::clogging).clogging = episode.verdict;
    for (const RecordingEvent& liquid : rows.liquids())
        events.push_back(liquid);
    for (const RecordingEvent& setting : rows.sensor_liquids())
        events.push_back(setting);
    const std::vector<ClockStep>& steps = clock_steps();
    for (std::size_t i = clock_steps_before_recording_; i < steps.size(); ++i) {
        RecordingEvent& event = add(Kind::clock_set);
        event.from = steps[i].at;
        event.seconds = steps[i].by_s;
        event.first_row = i < clock_step_rows_.size() ? clock_step_rows_[i] : 0;
    }
    for (const Gap& gap : recorder_.gaps()) {
        RecordingEvent& event = add(Kind::gap);
        event.from = gap.last_stamp;
        event.to = gap.resumed_stamp;
        event.first_row = gap.resumed_row;
    }
    for (const Recorder::CatchUp& catch_up : recorder_.catch_ups()) {
        RecordingEvent& event = add(Kind::caught_up);
        event.from = catch_up.first_due;
        event.to = catch_up.caught_up;
        event.rows = catch_up.rows;
        event.seconds = catch_up.stall_s;
        event.first_row = catch_up.first_row;
    }
    // An alarm is listed among the rows by the first row due at or after its call.
    const std::size_t rows_taken = recorder_.rows_taken();
    for (RecordingEvent alarm : alarm_watch_->events_during(recording_started_at_, stopped_at)) {
        const double due = std::ceil((alarm.from - recording_started_at_) / recording_period_s_);
        alarm.first_row = due > 0 && std::isfinite(due)
                              ? std::min(rows_taken, std::size_t(std::min(due, 1e15)))
                              : 0;
        events.push_back(alarm);
    }
    return events;
}

void MonitorSession::recording_settled(StoppedRecording& recording) {
    if (recording.journal)
        recording.journal->remove();
    recording.journal.reset();
}

const std::vector<MonitorSession::ClockStep>& MonitorSession::clock_steps() const {
    static const std::vector<ClockStep> none;
    return clock_watch_ ? clock_watch_->steps() : none;
}

void MonitorSession::check_clock() {
    const std::optional<double> row_period_s =
        recorder_.is_recording() ? std::optional<double>(recording_period_s_) : std::nullopt;
    const std::size_t steps_before = clock_watch_->steps().size();
    bool changed = clock_watch_->look(row_period_s);
    for (std::size_t i = steps_before; i < clock_watch_->steps().size(); ++i) {
        // Where in the rows it happened: the order of the events file.
        clock_step_rows_.resize(i + 1, recorder_.rows_taken());
        if (recorder_.is_recording())
            recorder_.note_clock_set(clock_watch_->steps()[i].at, clock_watch_->steps()[i].by_s);
        RunEvent event;
        event.by_s = clock_watch_->steps()[i].by_s;
        tell(RunEvent::Kind::clock_set, event, clock_watch_->steps()[i].at);
    }
    if (recorder_.is_recording())
        changed = tell_gaps() || changed;
    if (changed)
        emit state_changed();
}

bool MonitorSession::tell_gaps() {
    const std::vector<Gap> gaps = recorder_.gaps();
    if (gaps.size() <= gaps_told_)
        return false;
    for (std::size_t i = gaps_told_; i < gaps.size(); ++i) {
        RunEvent event;
        event.since = gaps[i].last_stamp;
        tell(RunEvent::Kind::gap, event, gaps[i].resumed_stamp);
    }
    gaps_told_ = gaps.size();
    return true;
}

void MonitorSession::tell_catch_ups() {
    // A call queued by a recording that has stopped since finds its catch-ups told at the stop.
    const std::vector<Recorder::CatchUp> catch_ups = recorder_.catch_ups();
    for (std::size_t i = catch_ups_told_; i < catch_ups.size(); ++i) {
        RunEvent event;
        event.rows = catch_ups[i].rows;
        event.since = catch_ups[i].first_due;
        event.until = catch_ups[i].last_due;
        event.lasted_s = catch_ups[i].stall_s;
        tell(RunEvent::Kind::caught_up, event, catch_ups[i].caught_up);
    }
    catch_ups_told_ = std::max(catch_ups_told_, catch_ups.size());
}

void MonitorSession::journal_failed(const JournalProblem& problem) {
    if (!recorder_.is_recording())
        return;
    journal_problem_ = problem;
    emit state_changed();
}

void MonitorSession::terminate() {
    recorder_.request_stop();
    if (recorder_.join())
        diag_line(QStringList{QStringLiteral("end time record"), number_text(clock_())});
    // Written through and closed; the files stay for the next start to offer.
    if (std::shared_ptr<JournalWriter> running = recorder_.take_journal())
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

void MonitorSession::close_delay_over() {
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

void MonitorSession::tell(RunEvent::Kind kind, RunEvent event, std::optional<double> at) {
    event.kind = kind;
    // Told without an instant: it happened now.
    event.at = at ? *at : clock_();
    emit run_event(event);
}

std::vector<SensorEpisode> MonitorSession::open_episodes() const {
    std::vector<SensorEpisode> open;
    for (const SensorEpisode& episode : episodes_.all())
        if (!episode.to)
            open.push_back(episode);
    return open;
}

void MonitorSession::tell_episodes(const std::vector<SensorEpisode>& open_before) {
    const auto same = [](const SensorEpisode& a, const SensorEpisode& b) {
        return a.kind == b.kind && a.verdict == b.verdict && a.from == b.from;
    };
    const std::vector<SensorEpisode> open_now = open_episodes();
    for (const SensorEpisode& was : open_before) {
        if (std::any_of(open_now.begin(), open_now.end(),
                        [&](const SensorEpisode& e) { return same(e, was); }))
            continue;
        // Ended: the kept episode holds its end.
        const auto& all = episodes_.all();
        const auto ended = std::find_if(all.rbegin(), all.rend(),
                                        [&](const SensorEpisode& e) { return same(e, was); });
        RunEvent event;
        event.episode = ended != all.rend() ? *ended : was;
        tell(RunEvent::Kind::episode_ended, event, event.episode.to.value_or(clock_()));
    }
    for (const SensorEpisode& now : open_now) {
        if (std::any_of(open_before.begin(), open_before.end(),
                        [&](const SensorEpisode& e) { return same(e, now); }))
            continue;
        RunEvent event;
        event.episode = now;
        tell(RunEvent::Kind::episode_began, event, now.from);
    }
}

std::vector<Notice> MonitorSession::notices() const {
    using Connection = MonitorState::Connection;
    const MonitorState now = state();
    std::vector<Notice> notices;
    const auto add = [&notices](Notice::Kind kind) -> Notice& {
        notices.push_back(Notice{});
        notices.back().kind = kind;
        return notices.back();
    };
    if (!clock_steps().empty()) {
        Notice& notice = add(Notice::Kind::clock_set);
        notice.at = clock_steps().back().at;
        notice.by_s = clock_steps().back().by_s;
    }
    if (is_recording()) {
        const std::vector<Gap> skipped = gaps();
        if (!skipped.empty()) {
            Notice& notice = add(Notice::Kind::gap);
            notice.last_stamp = skipped.back().last_stamp;
            notice.resumed_stamp = skipped.back().resumed_stamp;
        }
    }
    if (now.connection == Connection::lost) {
        Notice& notice = add(Notice::Kind::lost);
        notice.port = port();
        notice.at = lost_since();
    }
    // Unreadable replies are a quiet spell with a known cause: one of the two is told.
    if (now.connection == Connection::quiet) {
        Notice& notice = add(unreadable().empty() ? Notice::Kind::quiet : Notice::Kind::unreadable);
        notice.at = quiet_since();
        notice.reason = unreadable();
    }
    if (now.connected() && not_measuring_state()) {
        Notice& notice = add(Notice::Kind::not_measuring);
        notice.state = *not_measuring_state();
        notice.at = not_measuring_since();
    }
    // A journal that cannot keep the recording outweighs what became of the one before.
    if (is_recording() && journal_problem().what != JournalProblem::What::none)
        add(Notice::Kind::unprotected).problem = journal_problem();
    else if (is_recording() && journal_notice())
        add(Notice::Kind::journal_changed).journal = *journal_notice();
    if (is_recording() && !now.connected())
        add(Notice::Kind::recording_without_sensor);
    else if (is_recording() &&
             (now.connection == Connection::quiet || now.connection == Connection::lost))
        add(Notice::Kind::recording_while_quiet);
    return notices;
}

std::vector<chart_rule::Run> MonitorSession::chart_runs(const DueReading& due) const {
    return chart_rule::runs(due.flowrate, std::size_t(due.chart_instants), due.chart_gaps,
                            due.chart_skipped, !not_measuring_state());
}
