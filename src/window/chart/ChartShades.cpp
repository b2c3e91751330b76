#include "window/chart/ChartShades.h"

#include "window/texts/chart_texts.h"
#include "window/texts/operator_texts.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

namespace {

QColor shade_colour(const SensorEpisode& episode) {
    if (episode.kind == SensorEpisode::Kind::not_measuring)
        return QColor(128, 128, 128, 70); // the greyed readout's grey
    return episode.verdict == Clogging::Partial ? QColor(255, 165, 0, 70) // the readout's orange
                                                : QColor(255, 0, 0, 55);  // the readout's red
}

// What a shade shows of an episode; its row counts are the recorder's business.
bool same_span(const SensorEpisode& a, const SensorEpisode& b) {
    return a.kind == b.kind && a.state == b.state && a.verdict == b.verdict && a.from == b.from &&
           a.to == b.to;
}

double end_of(const SensorEpisode& episode) {
    return episode.to.value_or(std::numeric_limits<double>::infinity());
}

} // namespace

ChartShades::ChartShades(QCustomPlot* canvas)
    : canvas_(canvas) {}

bool ChartShades::set(std::vector<SensorEpisode> episodes) {
    if (std::equal(episodes.begin(), episodes.end(), episodes_.begin(), episodes_.end(), same_span))
        return false;
    episodes_ = std::move(episodes);
    while (rects_.size() > episodes_.size()) {
        canvas_->removeItem(rects_.back());
        rects_.pop_back();
    }
    // Behind the grid and the line, so that the line stays as it is over a shade.
    QCPLayer* behind = canvas_->layer(QStringLiteral("background"));
    while (rects_.size() < episodes_.size()) {
        auto* rect = new QCPItemRect(canvas_);
        rect->setLayer(behind);
        rect->setSelectable(false);
        rect->setPen(Qt::NoPen);
        for (QCPItemPosition* corner : {rect->topLeft, rect->bottomRight}) {
            corner->setTypeX(QCPItemPosition::ptPlotCoords);
            corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        rects_.push_back(rect);
    }
    for (std::size_t i = 0; i < episodes_.size(); ++i)
        rects_[i]->setBrush(shade_colour(episodes_[i]));
    return true;
}

// A span is placed by its time since the chart's origin, where the samples lie too, except
// after a span the grid skipped because nobody was running to sample it.
void ChartShades::place(double origin) {
    const QCPRange view = canvas_->xAxis->range();
    // Kept to a little beyond the view, so that a span without an end is drawn to the edge and
    // no coordinate grows past what a pixel can hold.
    const double lower = view.lower - view.size();
    const double upper = view.upper + view.size();
    for (std::size_t i = 0; i < episodes_.size(); ++i) {
        const double from = std::clamp(episodes_[i].from - origin, lower, upper);
        const double to = std::clamp(end_of(episodes_[i]) - origin, lower, upper);
        rects_[i]->topLeft->setCoords(from, 0.0);
        rects_[i]->bottomRight->setCoords(std::max(from, to), 1.0);
        // A long run gathers many spans; those out of view cost a replot nothing.
        rects_[i]->setVisible(to > view.lower && from < view.upper);
    }
}

QString ChartShades::at(double origin, double x) const {
    QStringList lines;
    for (const SensorEpisode& episode : episodes_) {
        if (!(x >= episode.from - origin && x <= end_of(episode) - origin))
            continue;
        const QString what = episode_name(episode);
        lines << (episode.to
                      ? chart_span_text(what, clock_text(episode.from), clock_text(*episode.to))
                      : chart_span_since_text(what, clock_text(episode.from)));
    }
    return lines.join(QLatin1Char('\n'));
}
