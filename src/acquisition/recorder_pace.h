#pragma once

#include <cstddef>
#include <optional>

// The recorder's pace, as pure steps its worker calls each pass: whether the grid clock keeps
// pace with real time, where the grid goes after a stall too long to catch up, how long to wait,
// and the runs of rows taken late after a shorter stall.
namespace recorder_pace {

// Between passes that find no row due, a clock that is not seen to keep pace with real time (set
// by hand, stepped by a test) is read again after this long; so is one that is behind its grid,
// which catches up one row per pass.
constexpr double short_pass_s = 0.002;
// The longest single wait, also for a period of hours or an infinite one.
constexpr double longest_wait_s = 1.0;
// Over one pass, the clock keeps pace if its advance differs from real time's by at most this
// much plus a share of the pass for a wall clock being slewed.
constexpr double pace_tolerance_s = 0.0005;
constexpr double pace_tolerance_share = 0.002;
// Stalls shorter than this are the hiccups of a loaded machine (or a coarse system timer at a
// short period), whose caught-up rows are not listed.
constexpr double long_stall_s = 0.5;

// Whether the grid clock keeps pace with real time, judged from pass to pass: the grid is on the
// grid clock but a wait is in real time, so a long wait is trusted only while it does.
class PaceJudge {
public:
    // A pass's readings: the grid clock's and a steady clock's, both in seconds.
    void observe(double grid_s, double real_s);
    bool keeps_pace() const { return keeps_pace_; }

private:
    bool judged_ = false;
    bool keeps_pace_ = false;
    double grid_s_ = 0;
    double real_s_ = 0;
};

// The grid's next instant once a stall has outlasted the catch-up bound: as many whole periods
// on from `next_s` as the time that passed up to `now_s`, never beyond it, so the instant the
// pass takes is the last one due. Rows of values nobody measured are not made up.
double skip_to_last_due(double next_s, double now_s, double period_s);

// How long a pass waits: until the grid's next instant (`to_next_s` away), no sooner, so one
// wake-up per row; at most the longest wait while the clock keeps pace, else a short pass.
double wait_s(double to_next_s, bool keeps_pace);

// Rows taken late after a stall: each pass from the one that found two or more instants due took
// the next of them, until the grid had caught up. Times are wall-clock readings: when the first
// and the last of them were due, and the Date stamp of the last.
struct CatchUp {
    double first_due;
    double last_due;
    double caught_up;
    // How late the first of them was taken.
    double stall_s;
    std::size_t rows;
    // The first of them, counted from 0.
    std::size_t first_row;
};

// Follows the rows taken late, from the first of a stall of at least a period and long_stall_s
// to the one after which the grid has caught up.
class CatchUpWatch {
public:
    // Row `row` is taken, stamped `stamp`, `late_s` after its instant.
    void row_taken(double stamp, double late_s, double period_s, std::size_t row);
    // After the row: once the grid has caught up (`caught_up`), the catch-up it ended, once.
    std::optional<CatchUp> settle(bool caught_up);

private:
    std::optional<CatchUp> running_;
};

} // namespace recorder_pace
