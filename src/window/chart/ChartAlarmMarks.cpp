/*
 * Keeps one red rectangle per alarm, rects_[i] belonging to alarms_[i]. set() matches their number
 * to the alarms but gives them no position. place() therefore has to follow it, and to run again
 * when the origin or the visible range changes.
 */
#include "window/chart/ChartAlarmMarks.h"

#include <algorithm>
#include <limits>
#include <qcustomplot.h>

namespace {

// A difference in any other field does not count: set() then returns false and keeps the alarms it
// had.
bool same_span(const Alarm& a, const Alarm& b) {
    return a.kind == b.kind && a.raised == b.raised && a.ended == b.ended;
}

} // namespace

ChartAlarmMarks::ChartAlarmMarks(QCustomPlot* canvas)
    : canvas_(canvas) {}

bool ChartAlarmMarks::set(std::vector<Alarm> alarms) {
    if (std::equal(alarms.begin(), alarms.end(), alarms_.begin(), alarms_.end(), same_span))
        return false;
    alarms_ = std::move(alarms);
    while (rects_.size() > alarms_.size()) {
        // The canvas owns the rectangle and deletes it here, so its pointer must leave rects_ too.
        canvas_->removeItem(rects_.back());
        rects_.pop_back();
    }
    while (rects_.size() < alarms_.size()) {
        auto* rect = new QCPItemRect(canvas_);
        rect->setSelectable(false);
        rect->setPen(Qt::NoPen);
        rect->setBrush(QColor(198, 40, 40, 200)); // the refused field's red
        for (QCPItemPosition* corner : {rect->topLeft, rect->bottomRight}) {
            corner->setTypeX(QCPItemPosition::ptPlotCoords);
            corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        rects_.push_back(rect);
    }
    return true;
}

void ChartAlarmMarks::place(double origin) {
    const QCPRange view = canvas_->xAxis->range();
    // Kept to a little beyond the view, as the shades are, so that an alarm that lasts is
    // drawn to the edge.
    const double lower = view.lower - view.size();
    const double upper = view.upper + view.size();
    for (std::size_t i = 0; i < alarms_.size(); ++i) {
        // An alarm still standing ends at infinity, which the clamp makes finite: a view of 100 to
        // 160 gives limits 40 and 220, so one raised at 20 spans 40 to 220.
        const double end = alarms_[i].ended.value_or(std::numeric_limits<double>::infinity());
        const double from = std::clamp(alarms_[i].raised - origin, lower, upper);
        const double to = std::clamp(end - origin, lower, upper);
        rects_[i]->topLeft->setCoords(from, 0.0);
        rects_[i]->bottomRight->setCoords(std::max(from, to), band_height);
        rects_[i]->setVisible(to > view.lower && from < view.upper);
    }
}
