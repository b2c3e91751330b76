#include "acquisition/recorder_pace.h"

#include <cmath>
#include <utility>

namespace recorder_pace {

void PaceJudge::observe(double grid_s, double real_s) {
    const double passed_s = real_s - real_s_;
    // Passes closer together than a short pass say nothing about the pace.
    if (judged_ && passed_s < short_pass_s / 2)
        return;
    if (judged_)
        keeps_pace_ = std::abs((grid_s - grid_s_) - passed_s) <=
                      pace_tolerance_s + pace_tolerance_share * passed_s;
    judged_ = true;
    grid_s_ = grid_s;
    real_s_ = real_s;
}

double skip_to_last_due(double next_s, double now_s, double period_s) {
    double skipped = std::floor((now_s - next_s) / period_s);
    while (skipped > 0 && next_s + skipped * period_s > now_s)
        --skipped;
    return next_s + skipped * period_s;
}

double wait_s(double to_next_s, bool keeps_pace) {
    if (to_next_s > 0)
        return std::min(to_next_s, keeps_pace ? longest_wait_s : short_pass_s);
    return short_pass_s;
}

void CatchUpWatch::row_taken(double stamp, double late_s, double period_s, std::size_t row) {
    // A second instant already due: this pass begins to take, one per pass, the rows whose
    // instants passed while the worker was held up.
    if (!running_ && late_s >= period_s && late_s >= long_stall_s)
        running_ = CatchUp{stamp - late_s, 0, 0, late_s, 0, row};
    if (running_) {
        running_->last_due = stamp - late_s;
        running_->caught_up = stamp;
        ++running_->rows;
    }
}

std::optional<CatchUp> CatchUpWatch::settle(bool caught_up) {
    if (!running_ || !caught_up)
        return std::nullopt;
    return std::exchange(running_, std::nullopt);
}

} // namespace recorder_pace
