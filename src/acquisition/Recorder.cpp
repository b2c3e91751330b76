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

// Between passes that find no row due, a Clock that is not seen to keep pace with real time (set
// by hand, stepped by a test) is read again after this long; so is one that is behind its grid,
// which catches up one row per pass.
constexpr double short_pass_s = 0.002;
// The longest single wait, also for a period of hours or an infinite one.
constexpr double longest_wait_s = 1.0;
// Over one pass, the Clock keeps pace if its advance differs from real time's by at most this
// much plus a share of the pass for a wall clock being slewed.
constexpr double pace_tolerance_s = 0.0005;
constexpr double pace_tolerance_share = 0.002;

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
    using real_clock = std::chrono::steady_clock;
    // The grid, on the grid clock, grows by one period per appended row, so rows missed during a
    // stall are caught up one per pass and the grid never drifts.
    double next_time = grid_start_;
    const double catch_up_bound = catch_up_bound_s(acq_freq_float);
    // The grid is on the Clock but a wait is in real time, so a long wait is trusted only while
    // the Clock has been seen to keep pace with real time.
    bool clock_keeps_pace = false;
    bool judged_once = false;
    double judged_reading = 0;
    real_clock::time_point judged_at;
    double last_stamp = 0;
    // The rows being caught up after a stall, listed once the grid has caught up.
    std::optional<CatchUp> catching_up;
    // The first row is taken even when the stop came before the worker ran: a recording stopped
    // at once still holds the row its start promised.
    for (bool first_pass = true; first_pass || is_recording_.load(); first_pass = false) {
        const double t = grid_now();
        const real_clock::time_point now = real_clock::now();
        const double real_s = std::chrono::duration<double>(now - judged_at).count();
        // Passes closer together than a short pass say nothing about the pace.
        if (!judged_once || real_s >= short_pass_s / 2) {
            if (judged_once)
                clock_keeps_pace = std::abs((t - judged_reading) - real_s) <=
                                   pace_tolerance_s + pace_tolerance_share * real_s;
            judged_once = true;
            judged_reading = t;
            judged_at = now;
        }

        const double time = round_decimal(t - grid_start_, 2);
        const LiveSnapshot live = live_.snapshot();
        // A lost sensor's row is written as one without a reading, as before the first: its
        // last value again would read as a flat, healthy flow.
        const std::optional<double> flowrate = live.lost ? std::nullopt : live.flowrate;
        const Clogging clogging = clogging_from_verdict(live.lost ? std::nullopt : live.clog);
        const double stamp = get_time();
        if (t >= next_time && t - next_time > catch_up_bound && rows_taken() > 0) {
            // Not filled with rows of values nobody measured then: the grid moves on to its
            // last instant due, as many whole periods on as the time that passed.
            double skipped = std::floor((t - next_time) / acq_freq_float);
            while (skipped > 0 && next_time + skipped * acq_freq_float > t)
                --skipped;
            next_time += skipped * acq_freq_float;
            std::lock_guard<std::mutex> lock(gaps_mutex_);
            gaps_.push_back({last_stamp, stamp, rows_taken()});
        }
        if (t >= next_time) {
            // A second instant already due: this pass begins to take, one per pass, the rows
            // whose instants passed while the worker was held up.
            const double late_s = t - next_time;
            if (!catching_up && late_s >= acq_freq_float && late_s >= long_stall_s)
                catching_up = CatchUp{stamp - late_s, 0, 0, late_s, 0, rows_taken()};
            if (catching_up) {
                catching_up->last_due = stamp - late_s;
                catching_up->caught_up = stamp;
                ++catching_up->rows;
            }
            const std::size_t taken = rows_taken() + 1;
            if (taken == 1)
                first_stamp_ = stamp;
            const RowFacts facts = row_facts(live, t, stamp, time, flowrate, clogging);
            keep_row(facts, flowrate);
            rows_taken_.store(taken, std::memory_order_relaxed);
            row_events_.row(facts);
            last_stamp = stamp;
            next_time += acq_freq_float;
            if (catching_up && next_time > t) {
                {
                    std::lock_guard<std::mutex> lock(gaps_mutex_);
                    catch_ups_.push_back(*catching_up);
                }
                if (journal_)
                    journal_->append_event(journal_event(*catching_up));
                catching_up.reset();
                if (catch_up_handler_)
                    catch_up_handler_();
            }
        }

        // Until the next grid instant by the latest reading; no sooner, so one wake-up per row.
        const double to_next = next_time - (grid_clock_ ? grid_clock_() : stamp);
        if (to_next > 0)
            wait_for(std::min(to_next, clock_keeps_pace ? longest_wait_s : short_pass_s));
        else
            wait_for(short_pass_s);
    }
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
