/*
 * Keeps the sample history in three parallel arrays (position, value, measuring flag) and answers
 * questions about any span of it. As samples are appended, each run of 64 that becomes whole is
 * folded into a stored summary, and each 64 of those into a larger one. A span is then summed from
 * these stored parts plus single samples at its ends, and thinning for the screen asks for such a
 * sum per pixel column. Appended samples don't change, so stored summaries stay valid until a
 * restart empties every array together.
 */
#include "window/chart/ChartSamples.h"

#include "session/ChartRule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Infinities become NaN too, so that the line breaks there instead of running off the plot.
double drawn_value(double value) {
    return std::isfinite(value) ? value : nan_value;
}

} // namespace

void SampleSummary::add(std::size_t index, double value, bool measuring) {
    if (!std::isfinite(value)) {
        ++gaps;
        return;
    }
    // The first finite sample sets both extremes, whatever the zeros in the fields. Strict
    // comparisons after it keep the earliest index on a tie.
    if (drawn == 0) {
        lowest = highest = value;
        lowest_at = highest_at = index;
    } else if (value < lowest) {
        lowest = value;
        lowest_at = index;
    } else if (value > highest) {
        highest = value;
        highest_at = index;
    }
    // Counted before the measuring test: a sample that is no measurement still widens the drawn
    // extremes but leaves the mean and deviation alone.
    ++drawn;
    if (!measuring) {
        ++not_measuring;
        return;
    }
    if (count == 0) {
        minimum = maximum = value;
        minimum_at = maximum_at = index;
    } else if (value < minimum) {
        minimum = value;
        minimum_at = index;
    } else if (value > maximum) {
        maximum = value;
        maximum_at = index;
    }
    ++count;
    // Running update of mean and squared deviations. For 2, 4, 6 the mean goes 2, 3, 4 and m2 goes
    // 0, 2, 8, giving a standard deviation of sqrt(8 / 2) = 2. The second factor must use the mean
    // already updated.
    const double delta = value - mean;
    mean += delta / double(count);
    m2 += delta * (value - mean);
}

void SampleSummary::merge(const SampleSummary& later) {
    gaps += later.gaps;
    not_measuring += later.not_measuring;
    if (later.drawn == 0)
        return;
    // `later` holds later samples, so on a tie the earlier index stays.
    if (drawn == 0 || later.lowest < lowest) {
        lowest = later.lowest;
        lowest_at = later.lowest_at;
    }
    if (drawn == 0 || later.highest > highest) {
        highest = later.highest;
        highest_at = later.highest_at;
    }
    drawn += later.drawn;
    // Finite samples without a measurement among them have already widened the extremes above;
    // their mean of 0 must not be averaged in.
    if (later.count == 0)
        return;
    if (count == 0) {
        count = later.count;
        mean = later.mean;
        m2 = later.m2;
        minimum = later.minimum;
        maximum = later.maximum;
        minimum_at = later.minimum_at;
        maximum_at = later.maximum_at;
        return;
    }
    // Joining {2, 4} (mean 3, m2 2) with {6, 8} (mean 7, m2 2) gives mean 3 + 4 * 2 / 4 = 5 and m2
    // 2 + 2 + 16 * 2 * 2 / 4 = 20. Both formulas need the old count, so it is raised last.
    const double n = double(count + later.count);
    const double delta = later.mean - mean;
    mean += delta * double(later.count) / n;
    m2 += later.m2 + delta * delta * double(count) * double(later.count) / n;
    if (later.minimum < minimum) {
        minimum = later.minimum;
        minimum_at = later.minimum_at;
    }
    if (later.maximum > maximum) {
        maximum = later.maximum;
        maximum_at = later.maximum_at;
    }
    count += later.count;
}

double SampleSummary::standard_deviation() const {
    if (count < 2)
        return 0.0;
    return std::sqrt(std::max(0.0, m2) / double(count - 1));
}

double SampleSummary::coefficient_of_variation() const {
    if (count == 0 || mean == 0.0)
        return nan_value;
    return standard_deviation() / std::abs(mean) * 100.0;
}

void ChartSamples::add(std::optional<double> flowrate, std::size_t count, bool measuring) {
    const double value = flowrate ? *flowrate : nan_value;
    for (std::size_t i = 0; i < count; ++i) {
        x_data_.push_back(chart_rule::next_position(
            x_data_.empty() ? std::nullopt : std::optional<double>(x_data_.back()),
            display_freq_float_));
        y_flow_data_.push_back(value);
        not_measuring_.push_back(!measuring);
        const std::size_t size = x_data_.size();
        // Tested after the append: at size 128, samples 64 to 127 become blocks_[1].
        if (size % block_size == 0) {
            SampleSummary block;
            for (std::size_t k = size - block_size; k < size; ++k)
                block.add(k, y_flow_data_[k], !not_measuring_[k]);
            blocks_.push_back(block);
        }
        // Must follow the block step, since the last of the 64 blocks merged here was pushed just
        // above.
        if (size % super_block_size == 0) {
            SampleSummary super_block;
            const std::size_t last = blocks_.size();
            for (std::size_t b = last - super_block_size / block_size; b < last; ++b)
                super_block.merge(blocks_[b]);
            super_blocks_.push_back(super_block);
        }
    }
}

void ChartSamples::restart(double display_time, double display_freq, std::optional<double> flowrate,
                           double now, bool measuring) {
    // Set before add(), which spaces positions by this value.
    display_freq_float_ = display_freq;
    display_time_float_ = display_time;
    x_data_.clear();
    y_flow_data_.clear();
    not_measuring_.clear();
    blocks_.clear();
    super_blocks_.clear();
    add(flowrate, 1, measuring);
    time0_graph_ = now;
    ++restarts_;
}

std::size_t ChartSamples::following_from(std::size_t size) const {
    size = std::min(size, x_data_.size());
    if (size == 0 || !(x_data_[size - 1] > display_time_float_))
        return 0;
    return size - chart_rule::shown_samples(display_time_float_, display_freq_float_, size);
}

std::pair<std::size_t, std::size_t> ChartSamples::within(double lower, double upper) const {
    // Positions only grow, so the span is found by halving.
    const auto from = std::lower_bound(x_data_.begin(), x_data_.end(), lower);
    // Searching on from `from` keeps the span from running backwards; both bounds are inclusive,
    // so [1, 2] over positions 0, 1, 2, 3 gives (1, 3).
    const auto to = std::upper_bound(from, x_data_.end(), upper);
    return {std::size_t(from - x_data_.begin()), std::size_t(to - x_data_.begin())};
}

SampleSummary ChartSamples::summary(std::size_t from, std::size_t to) const {
    SampleSummary total;
    to = std::min(to, y_flow_data_.size());
    std::size_t i = from;
    while (i < to) {
        // The larger run is tried first because its starts are block starts as well. The span 60
        // to 200 takes samples 60 to 63, blocks 1 and 2, then samples 192 to 199.
        if (i % super_block_size == 0 && i + super_block_size <= to) {
            total.merge(super_blocks_[i / super_block_size]);
            i += super_block_size;
        } else if (i % block_size == 0 && i + block_size <= to) {
            total.merge(blocks_[i / block_size]);
            i += block_size;
        } else {
            total.add(i, y_flow_data_[i], !not_measuring_[i]);
            ++i;
        }
    }
    return total;
}

std::vector<std::pair<double, double>> ChartSamples::points(std::size_t from, std::size_t to,
                                                            int columns) const {
    to = std::min(to, x_data_.size());
    std::vector<std::pair<double, double>> drawn;
    if (from >= to)
        return drawn;
    columns = std::max(columns, 1);
    if (to - from <= 4 * std::size_t(columns)) {
        drawn.reserve(to - from);
        for (std::size_t i = from; i < to; ++i)
            drawn.emplace_back(x_data_[i], drawn_value(y_flow_data_[i]));
        return drawn;
    }
    // A column yields at most four picks and one gap.
    drawn.reserve(5 * std::size_t(columns));
    const double first_key = x_data_[from];
    const double width = (x_data_[to - 1] - first_key) / columns;
    std::size_t begin = from;
    for (int column = 0; column < columns && begin < to; ++column) {
        std::size_t end = to;
        // The last column takes all that remains, so rounding in `edge` cannot lose the newest
        // sample.
        if (column + 1 < columns) {
            const double edge = first_key + width * (column + 1);
            end = std::size_t(std::lower_bound(x_data_.begin() + std::ptrdiff_t(begin),
                                               x_data_.begin() + std::ptrdiff_t(to), edge) -
                              x_data_.begin());
        }
        if (end == begin)
            continue;
        const SampleSummary part = summary(begin, end);
        std::size_t picks[4] = {begin, end - 1, begin, begin};
        int picked = 2;
        if (part.drawn > 0) {
            picks[picked++] = part.lowest_at;
            picks[picked++] = part.highest_at;
        }
        // Index order is time order, and a sample picked twice is drawn once: 10, 19, 10, 14
        // becomes 10, 14, 19.
        std::sort(picks, picks + picked);
        const std::size_t* last = std::unique(picks, picks + picked);
        for (const std::size_t* pick = picks; pick != last; ++pick)
            drawn.emplace_back(x_data_[*pick], drawn_value(y_flow_data_[*pick]));
        // A gap inside the column breaks the line where the column ends.
        if (part.gaps > 0 && std::isfinite(drawn.back().second))
            drawn.emplace_back(x_data_[end - 1], nan_value);
        begin = end;
    }
    return drawn;
}
