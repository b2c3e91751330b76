#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/LiveValues.h"
#include "acquisition/RecordedRows.h"
#include "acquisition/RecordingEvents.h"
#include "acquisition/RowEvents.h"
#include "acquisition/journal/JournalWriter.h"
#include "acquisition/recorder_pace.h"
#include "common/clock.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Samples the live values on a grid of its own period on a worker thread. The worker never
// talks to the sensor: it reads what the sensor thread's poll keeps up to date. The period is
// the caller's to check.
class Recorder {
public:
    // Both clocks are called from the worker thread: `clock` for the rows' Date stamps, and
    // `grid_clock` for the grid and the Time column, which must not move when the wall clock is
    // set. Without a grid clock, `clock` serves as both.
    Recorder(const LiveValues& live, Clock clock, Clock grid_clock = {});
    // Stops and joins the worker; a journal still kept stays on disk for a later recovery.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Empties the rows; only while no worker runs.
    void clear();
    // Starts the worker, whose first row is taken at once at `start_time` (on the wall clock),
    // which `grid_start` is on the grid clock (none: read now, or `start_time` without a grid
    // clock). `period_s` >= 0.01. With a `journal_folder`, every row goes to a new journal there
    // and only there, so that a long recording does not grow in memory (the journal keeps the
    // rows it cannot write yet); without one, the rows are kept in memory. A journal kept from
    // the last recording is closed and stays on disk.
    void start(double period_s, double start_time, const QString& journal_folder = QString(),
               std::optional<double> grid_start = std::nullopt);
    // Tells the worker to stop; it sees this at once, also while it waits for its next row.
    void request_stop();
    // Waits for the worker; true if there was one to wait for. The journal then writes its last
    // rows on its own thread and is kept until take_rows() or take_journal() hands it over, or
    // the next start() closes it.
    bool join();

    // Called when the recording's journal cannot be opened (from start(), on its caller's
    // thread) or written (on the journal's own thread), and with an empty text once it holds
    // every row again; meanwhile the recording goes on in memory.
    void set_journal_failure_handler(JournalWriter::ProblemHandler handler);
    // Called on the journal's own thread when the journal was found gone during the recording
    // and a new one now holds every row so far, or when it can be written again.
    void set_journal_notice_handler(JournalWriter::NoticeHandler handler);
    // The last recording's rows, from its journal or from memory, handed over with the journal
    // they are read from, leaving none here; whoever takes them removes the journal once the
    // rows are saved or discarded. Only while no worker runs.
    RecordedRows take_rows();
    // Hands the last recording's journal over (none if it has none or it was handed over); whoever
    // takes it removes it once the rows are saved or discarded. Only while no worker runs.
    std::shared_ptr<JournalWriter> take_journal() { return std::move(journal_); }

    bool is_recording() const { return is_recording_.load(); }
    // Rows taken so far by the running or the last recording; from any thread.
    std::size_t rows_taken() const { return rows_taken_.load(std::memory_order_relaxed); }

    // What the last recording's rows told beyond their CSV fields: the rows without a fresh
    // reading, the outages, the spans of states, verdicts and liquids. Only while no worker runs.
    const RowEvents& row_events() const { return row_events_; }
    std::size_t repeated_rows() const { return row_events_.repeated(); }
    std::size_t unread_rows() const { return row_events_.without_flow(); }

    // Missed grid instants skipped after a delay beyond catch_up_bound_s() (common/clock.h):
    // the Date stamps of the last row before it and of the first row after it. Shorter delays
    // are caught up one row per pass.
    struct Gap {
        double last_stamp;
        double resumed_stamp;
        // The first row after it, counted from 0.
        std::size_t resumed_row;
    };
    // The running or the last recording's gaps, in order; from any thread.
    std::vector<Gap> gaps() const {
        std::lock_guard<std::mutex> lock(gaps_mutex_);
        return gaps_;
    }

    // Rows taken late after a stall shorter than catch_up_bound_s() (see recorder_pace.h);
    // stalls of less than long_stall_s are not listed.
    static constexpr double long_stall_s = recorder_pace::long_stall_s;
    using CatchUp = recorder_pace::CatchUp;
    // The running or the last recording's catch-ups, in order; from any thread.
    std::vector<CatchUp> catch_ups() const {
        std::lock_guard<std::mutex> lock(gaps_mutex_);
        return catch_ups_;
    }
    // Called on the worker thread each time a catch-up has ended, after it is in catch_ups().
    void set_catch_up_handler(std::function<void()> handler) {
        catch_up_handler_ = std::move(handler);
    }

    // A setting of the wall clock seen during the recording (at: when, by the clock as set), for
    // its journal, which takes it before the next row; from any thread.
    void note_clock_set(double at, double by_s);

    // A fresh clock reading for a row's Date stamp.
    double get_time() const { return clock_(); }

private:
    void record_data();
    void wait_for(double seconds);
    // The facts of the row taken now from `live`, at grid reading `t` and wall reading `stamp`.
    RowFacts row_facts(const LiveSnapshot& live, double t, double stamp, double time,
                       std::optional<double> flowrate, Clogging clogging);
    // Hands the row to the journal or to memory, with its facts where they changed.
    void keep_row(const RowFacts& facts, std::optional<double> flowrate);
    // The steps of one pass of record_data: the row of `live` at grid reading `t`, stamped
    // `stamp`; the span skipped after a stall too long to catch up; a catch-up that has ended.
    void take_row(const LiveSnapshot& live, double t, double stamp);
    void note_gap(double last_stamp, double resumed_stamp);
    void tell_catch_up(const CatchUp& catch_up);

    // The grid clock's reading now.
    double grid_now() const { return grid_clock_ ? grid_clock_() : clock_(); }

    const LiveValues& live_;
    Clock clock_;
    Clock grid_clock_;
    std::atomic<bool> is_recording_{false};
    std::mutex wait_mutex_;
    std::condition_variable stop_wake_;
    std::thread record_thread;
    double start_time = 0;
    double grid_start_ = 0;
    double acq_freq_float = 1.0;
    // The rows of a recording without a journal; one with a journal keeps none here.
    AcquisitionData data_;
    std::atomic<std::size_t> rows_taken_{0};
    double first_stamp_ = 0;
    RowEvents row_events_;
    // The poll of the last row's reading, and the wall readings first given to the keys of the
    // state and verdict, so that a clock set during an episode does not split it.
    std::optional<quint64> last_poll_;
    double state_key_ = RowFacts::none;
    double state_wall_ = RowFacts::none;
    double clog_key_ = RowFacts::none;
    double clog_wall_ = RowFacts::none;
    std::optional<RowFacts> journalled_facts_;
    // Events told from other threads for the journal, taken by the worker with its next row.
    std::mutex events_mutex_;
    std::vector<journal_format::JournalEvent> events_for_journal_;
    // Guards the gaps and the catch-ups, which the worker adds while others read them.
    mutable std::mutex gaps_mutex_;
    std::vector<Gap> gaps_;
    std::vector<CatchUp> catch_ups_;
    std::function<void()> catch_up_handler_;
    JournalWriter::ProblemHandler journal_failure_handler_;
    JournalWriter::NoticeHandler journal_notice_handler_;
    std::shared_ptr<JournalWriter> journal_;
};
