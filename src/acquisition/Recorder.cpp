#include "acquisition/Recorder.h"

#include "acquisition/journal/journal_facts.h"
#include "common/numbers.h"
#include "common/platform_calls.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

namespace {

journal_format::JournalEvent journal_event(const Recorder::CatchUp& catch_up) {
    journal_format::JournalEvent event;
    event.what = journal_format::JournalEvent::What::caught_up;
    event.from = catch_up.first_due;
    event.to = catch_up.caught_up;
    event.seconds = catch_up.stall_s;
    event.rows = quint16(std::min<std::size_t>(catch_up.rows, 0xFFFF));
    return event;
}

} // namespace

Recorder::Recorder(const LiveValues& live, Clock clock, Clock grid_clock)
    : live_(live)
    , clock_(std::move(clock))
    , grid_clock_(std::move(grid_clock)) {}

Recorder::~Recorder() {
    request_stop();
    join();
    journal_.reset();
}

void Recorder::clear() {
    data_.clear();
    row_events_.clear();
    last_poll_.reset();
    state_key_ = state_wall_ = clog_key_ = clog_wall_ = RowFacts::none;
    journalled_facts_.reset();
    {
        std::lock_guard<std::mutex> lock(events_mutex_);
        events_for_journal_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(gaps_mutex_);
        gaps_.clear();
        catch_ups_.clear();
    }
    rows_taken_.store(0, std::memory_order_relaxed);
    first_stamp_ = 0;
}

void Recorder::start(double period_s, double start_time_s, const QString& journal_folder,
                     std::optional<double> grid_start) {
    // Assigning over a running std::thread would terminate the program.
    if (record_thread.joinable()) {
        request_stop();
        join();
    }
    // The last recording's journal stays on disk, unowned; it is closed once the worker runs,
    // like the new one is opened, so that a slow disk does not hold up the first row (a journal
    // keeps the rows handed to it meanwhile).
    std::shared_ptr<JournalWriter> kept = std::move(journal_);
    if (!journal_folder.isEmpty())
        journal_ =
            std::make_shared<JournalWriter>(journal_failure_handler_, journal_notice_handler_);
    start_time = start_time_s;
    grid_start_ = grid_start ? *grid_start : grid_clock_ ? grid_clock_() : start_time_s;
    acq_freq_float = period_s;
    is_recording_.store(true);
    record_thread = std::thread(&Recorder::record_data, this);
    if (journal_)
        journal_->open(journal_folder, start_time_s, period_s, nullptr);
    kept.reset();
}

void Recorder::request_stop() {
    {
        // Under the worker's mutex, so that a worker about to wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(wait_mutex_);
        is_recording_.store(false);
    }
    stop_wake_.notify_all();
}

bool Recorder::join() {
    if (!record_thread.joinable())
        return false;
    record_thread.join();
    if (journal_)
        journal_->request_finish();
    return true;
}

void Recorder::set_journal_failure_handler(JournalWriter::ProblemHandler handler) {
    journal_failure_handler_ = std::move(handler);
}

void Recorder::set_journal_notice_handler(JournalWriter::NoticeHandler handler) {
    journal_notice_handler_ = std::move(handler);
}

RecordedRows Recorder::take_rows() {
    if (journal_)
        return RecordedRows(std::move(journal_), rows_taken(), first_stamp_);
    AcquisitionData taken = std::move(data_);
    data_.clear();
    return RecordedRows(std::move(taken));
}

void Recorder::wait_for(double seconds) {
    using namespace std::chrono;
    // In real time: a wall clock set while waiting neither ends the wait nor stretches it.
    const auto deadline =
        steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
    std::unique_lock<std::mutex> lock(wait_mutex_);
    stop_wake_.wait_until(lock, deadline, [this] { return !is_recording_.load(); });
}

void Recorder::record_data() {
    // Told apart from the journal's and the toolkit's threads when the program is measured.
    name_this_thread("recorder");
    // The grid, on the grid clock, grows by one period per appended row, so rows missed during a
    // stall are caught up one per pass and the grid never drifts.
    double next_time = grid_start_;
    const double catch_up_bound = catch_up_bound_s(acq_freq_float);
    recorder_pace::PaceJudge pace;
    recorder_pace::CatchUpWatch catching_up;
    double last_stamp = 0;
    // The first row is taken even when the stop came before the worker ran: a recording stopped
    // at once still holds the row its start promised.
    for (bool first_pass = true; first_pass || is_recording_.load(); first_pass = false) {
        const double t = grid_now();
        pace.observe(
            t, std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                   .count());
        const LiveSnapshot live = live_.snapshot();
        const double stamp = get_time();
        if (t >= next_time && t - next_time > catch_up_bound && rows_taken() > 0) {
            next_time = recorder_pace::skip_to_last_due(next_time, t, acq_freq_float);
            note_gap(last_stamp, stamp);
        }
        if (t >= next_time) {
            catching_up.row_taken(stamp, t - next_time, acq_freq_float, rows_taken());
            take_row(live, t, stamp);
            last_stamp = stamp;
            next_time += acq_freq_float;
            if (const std::optional<CatchUp> ended = catching_up.settle(next_time > t))
                tell_catch_up(*ended);
        }
        wait_for(recorder_pace::wait_s(next_time - (grid_clock_ ? grid_clock_() : stamp),
                                       pace.keeps_pace()));
    }
}

void Recorder::take_row(const LiveSnapshot& live, double t, double stamp) {
    const double time = round_decimal(t - grid_start_, 2);
    // A lost sensor's row is written as one without a reading, as before the first: its last
    // value again would read as a flat, healthy flow.
    const std::optional<double> flowrate = live.lost ? std::nullopt : live.flowrate;
    const Clogging clogging = clogging_from_verdict(live.lost ? std::nullopt : live.clog);
    const std::size_t taken = rows_taken() + 1;
    if (taken == 1)
        first_stamp_ = stamp;
    const RowFacts facts = row_facts(live, t, stamp, time, flowrate, clogging);
    keep_row(facts, flowrate);
    rows_taken_.store(taken, std::memory_order_relaxed);
    row_events_.row(facts);
}

void Recorder::note_gap(double last_stamp, double resumed_stamp) {
    std::lock_guard<std::mutex> lock(gaps_mutex_);
    gaps_.push_back({last_stamp, resumed_stamp, rows_taken()});
}

void Recorder::tell_catch_up(const CatchUp& catch_up) {
    {
        std::lock_guard<std::mutex> lock(gaps_mutex_);
        catch_ups_.push_back(catch_up);
    }
    if (journal_)
        journal_->append_event(journal_event(catch_up));
    if (catch_up_handler_)
        catch_up_handler_();
}

RowFacts Recorder::row_facts(const LiveSnapshot& live, double t, double stamp, double time,
                             std::optional<double> flowrate, Clogging clogging) {
    RowFacts facts;
    facts.stamp = stamp;
    facts.time = time;
    facts.has_flow = flowrate.has_value();
    facts.clogging = clogging;
    facts.liquid = live.fluid_in_use;
    facts.sensor_liquid = live.sensor_liquid;
    if (!facts.has_flow)
        return facts;
    // Only a new poll's reading ends a loss, so the first row after one is no repeat.
    facts.repeated = last_poll_ == live.poll;
    last_poll_ = live.poll;
    facts.state = live.state;
    facts.state_key = live.state_since;
    facts.clog_key = live.clog_since;
    // On the wall clock as it read when the row first carried it.
    if (!same_key(facts.state_key, state_key_)) {
        state_key_ = facts.state_key;
        state_wall_ = stamp - (t - facts.state_key);
    }
    if (!same_key(facts.clog_key, clog_key_)) {
        clog_key_ = facts.clog_key;
        clog_wall_ = stamp - (t - facts.clog_key);
    }
    facts.state_since = state_wall_;
    facts.clog_since = clog_wall_;
    return facts;
}

void Recorder::note_clock_set(double at, double by_s) {
    journal_format::JournalEvent event;
    event.what = journal_format::JournalEvent::What::clock_set;
    event.from = at;
    event.seconds = by_s;
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_for_journal_.push_back(event);
}

void Recorder::keep_row(const RowFacts& facts, std::optional<double> flowrate) {
    std::vector<journal_format::JournalEvent> events;
    {
        std::lock_guard<std::mutex> lock(events_mutex_);
        events.swap(events_for_journal_);
    }
    if (journal_)
        for (const journal_format::JournalEvent& event : events)
            journal_->append_event(event);
    if (!journal_) {
        data_.append(facts.stamp, facts.time, flowrate, facts.clogging, facts.liquid);
        return;
    }
    // What the row's record cannot hold goes before it, once per change, so that a recovered
    // recording tells its outages and episodes as this one does.
    if (!journalled_facts_ || journal_facts::differ(*journalled_facts_, facts)) {
        journal_->append_facts(facts);
        journalled_facts_ = facts;
    }
    // The liquid goes as its name; the journal keeps its own index of names.
    journal_->append(AcquisitionRow{facts.stamp, facts.time, flowrate.value_or(0.0),
                                    flowrate.has_value(), facts.clogging, 0},
                     facts.liquid);
}
