#include "window/chart/FlowChart.h"

#include "window/chart/ChartAxisPainter.h"
#include "window/chart/ChartEdgeMarks.h"
#include "window/chart/ChartInteraction.h"
#include "window/chart/ChartLine.h"
#include "window/chart/ChartPicture.h"
#include "window/chart/ReadableTicker.h"
#include "window/texts/chart_texts.h"

#include <QDateTime>
#include <QFontMetrics>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

namespace {

// Like an autoscale with a small margin; a single value or position still gets a visible span.
QCPRange padded(double lower, double upper) {
    if (lower == upper) {
        const double half = lower == 0 ? 1.0 : std::abs(lower) * 0.05;
        return {lower - half, upper + half};
    }
    const double margin = (upper - lower) * 0.05;
    return {lower - margin, upper + margin};
}

} // namespace

FlowChart::FlowChart(QCustomPlot* canvas)
    : canvas(canvas)
    , shades_(canvas)
    , alarm_marks_(canvas) {
    for (QCPAxis* axis : {canvas->xAxis, canvas->yAxis})
        ChartAxisPainter::install(axis);
    canvas->xAxis->setLabel(chart_time_axis_label());
    canvas->yAxis->setLabel(chart_flow_axis_label());
    for (QCPAxis* axis : {canvas->xAxis, canvas->yAxis})
        axis->setTicker(QSharedPointer<QCPAxisTicker>(new ReadableTicker(axis)));
    // No legend is shown: without one, no replot asks it for its size.
    canvas->setAutoAddPlottableToLegend(false);
    delete canvas->legend;
    ligneF = new ChartLine(canvas->xAxis, canvas->yAxis);
    ligneF->setLineStyle(QCPGraph::lsLine);
    ligneF->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    QPen pen(QColor(0, 0, 255));
    pen.setWidthF(2.0);
    ligneF->setPen(pen);
    // The graph is handed at most a few points a pixel; the library thins them further.
    ligneF->setAdaptiveSampling(true);
    // Segment by segment instead of one polyline: the same antialiased line for a third of the
    // cost at 300 points, and stroked in one batch (ChartLine). Pictures saved as PDF still get
    // the polyline.
    canvas->setPlottingHint(QCP::phFastPolylines, true);

    // The canvas paints every one of its pixels (its background first), so nothing under it is
    // painted before each frame.
    canvas->setAttribute(Qt::WA_OpaquePaintEvent);
    // A replot paints when the event loop next paints the window, with whatever else changed,
    // in one flush to the display.
    canvas->setPlottingHint(QCP::phImmediateRefresh, false);
    // The texts are drawn into the one buffer of the axes and the graph, above them: a layer
    // with a buffer of its own is cleared and laid over the whole canvas on every frame.
    QCPLayer* texts = canvas->layer(QStringLiteral("legend"));
    const auto text_item = [&](double x, double y, Qt::Alignment alignment) {
        auto* item = new QCPItemText(canvas);
        item->setLayer(texts);
        item->setSelectable(false);
        item->position->setType(QCPItemPosition::ptAxisRectRatio);
        item->position->setCoords(x, y);
        item->setPositionAlignment(alignment);
        item->setVisible(false);
        return item;
    };
    // The mark stands in a strip of its own above the plot, kept whether it shows or not, so
    // that it covers no sample and the plot does not move when it comes and goes.
    paused_label_ = text_item(1.0, 0.0, Qt::AlignRight | Qt::AlignBottom);
    paused_label_->setClipToAxisRect(false);
    paused_label_->setText(chart_mark_text(true, true));
    QFont bold = canvas->font();
    bold.setBold(true);
    if (bold.pointSizeF() > 0)
        bold.setPointSizeF(bold.pointSizeF() * 1.4);
    paused_label_->setFont(bold);
    paused_label_->setColor(QColor(160, 0, 0));
    paused_label_->setPadding(QMargins(0, 0, 0, 2));
    QMargins room = canvas->axisRect()->minimumMargins();
    room.setTop(std::max(room.top(), QFontMetrics(bold, canvas).height() + 4));
    canvas->axisRect()->setMinimumMargins(room);

    stamp_label_ = text_item(0.02, 0.03, Qt::AlignLeft | Qt::AlignTop);
    stamp_label_->setColor(QColor(60, 60, 60));
    stamp_label_->setBrush(QColor(255, 255, 255, 220));
    stamp_label_->setPadding(QMargins(4, 2, 4, 2));

    // Below the plot, in a row of the layout of its own, so that the figures cover no sample.
    statistics_ = new ChartStatistics(canvas);
    canvas->plotLayout()->addElement(1, 0, statistics_);
    edge_marks_ = new ChartEdgeMarks(canvas, ligneF);

    ChartInteraction::Chart asks;
    asks.modes = [this] {
        return ChartInteraction::Modes{paused_, following(), fixed_flow_range_, include_zero_};
    };
    asks.shades_at = [this](double x) {
        return marks_at(x);
    };
    interaction_ = std::make_unique<ChartInteraction>(canvas, ligneF, std::move(asks));
    connect(interaction_.get(), &ChartInteraction::follow_asked, this, &FlowChart::follow);
    connect(interaction_.get(), &ChartInteraction::pause_asked, this, &FlowChart::set_paused);
    connect(interaction_.get(), &ChartInteraction::fixed_flow_range_asked, this,
            &FlowChart::set_fixed_flow_range);
    connect(interaction_.get(), &ChartInteraction::include_zero_asked, this,
            &FlowChart::set_include_zero);
    connect(interaction_.get(), &ChartInteraction::save_picture_asked, this,
            &FlowChart::save_picture);
    connect(interaction_.get(), &ChartInteraction::keyboard_taken, this, [this](bool taken) {
        statistics_->set_keys_shown(taken);
        replot();
    });
    connect(canvas, &QCustomPlot::beforeReplot, this, &FlowChart::prepare_replot);
    connect(canvas->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this] { view_moved(true); });
    connect(canvas->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this] { view_moved(false); });
}

FlowChart::~FlowChart() = default;

void FlowChart::set_marks(std::vector<SensorEpisode> marks) {
    if (shades_.set(std::move(marks)))
        replot();
}

QString FlowChart::marks_at(double x) const {
    return shades_.at(samples_.time0_graph().value_or(0.0), x);
}

void FlowChart::set_alarm_marks(std::vector<Alarm> alarms) {
    if (alarm_marks_.set(std::move(alarms)))
        replot();
}

void FlowChart::add_samples(std::optional<double> flowrate, std::size_t count, bool measuring) {
    if (count == 0)
        return;
    samples_.add(flowrate, count, measuring);
    draw();
}

void FlowChart::restart(double display_time, double display_freq, std::optional<double> flowrate,
                        double now, bool measuring) {
    samples_.restart(display_time, display_freq, flowrate, now, measuring);
}

std::size_t FlowChart::drawable() const {
    return paused_ ? std::min(paused_at_, samples_.size()) : samples_.size();
}

void FlowChart::draw() {
    // Paused, the graph keeps the points it showed, so the picture, the hover and a saved
    // picture all stay the one the operator stopped.
    if (paused_)
        return;
    hand_points();
    if (following_)
        autoscale();
    replot();
}

void FlowChart::hand_points() {
    points_stale_ = false;
    // Paused over a restart, the graph keeps the samples it stopped on.
    if (paused_ && drawn_.restarts != samples_.restarts())
        return;
    const std::size_t size = drawable();
    if (size == 0)
        return;
    const std::vector<double>& x = samples_.x_data();
    const std::vector<double>& y = samples_.y_flow_data();
    std::size_t from = 0;
    std::size_t to = size;
    if (following_) {
        from = samples_.following_from(size);
    } else {
        // The visible span and a sample beyond each of its ends, so that the line runs on to
        // the edges.
        const QCPRange keys = canvas->xAxis->range();
        const auto shown = samples_.within(keys.lower, keys.upper);
        from = shown.first > 0 ? shown.first - 1 : 0;
        to = std::min(size, shown.second + 1);
    }
    const int columns = std::max(1, canvas->axisRect()->width());
    const bool exact = to - from <= 4 * std::size_t(columns);
    const auto data = ligneF->data();
    if (exact && drawn_.exact && drawn_.restarts == samples_.restarts() && drawn_.from <= from &&
        from <= drawn_.to && drawn_.to <= to) {
        // Positions only grow, so dropping the keys below the first shown one drops exactly
        // the samples that left the view.
        if (from > drawn_.from)
            data->removeBefore(x[from]);
        for (std::size_t i = drawn_.to; i < to; ++i)
            data->add(QCPGraphData(x[i], std::isfinite(y[i]) ? y[i] : qQNaN()));
    } else {
        const auto points = samples_.points(from, to, columns);
        QVector<QCPGraphData> handed(int(points.size()));
        for (std::size_t i = 0; i < points.size(); ++i)
            handed[int(i)] = {points[i].first, points[i].second};
        data->set(handed, true);
    }
    // Thinned, the line is a band a few samples a pixel deep, where smoothing its edges shows
    // nothing but costs most of the drawing.
    ligneF->setAntialiased(exact);
    drawn_ = {samples_.restarts(), from, to, exact, samples_.time0_graph()};
}

void FlowChart::autoscale() {
    const auto data = ligneF->data();
    if (data->isEmpty())
        return;
    steering_ = true;
    // The key axis spans every drawn position, those of missing samples too, so that a gap at
    // either end stays visible.
    canvas->xAxis->setRange(padded(data->constBegin()->key, (data->constEnd() - 1)->key));
    if (!fixed_flow_range_) {
        // The graph holds no infinity: the flow axis follows the finite values.
        bool found = false;
        const QCPRange values = ligneF->getValueRange(found);
        fit_flow(found, values);
    }
    steering_ = false;
}

void FlowChart::fit_flow(bool found, QCPRange values) {
    if (include_zero_) {
        values = found ? QCPRange(std::min(values.lower, 0.0), std::max(values.upper, 0.0))
                       : QCPRange(0.0, 0.0);
        found = true;
    }
    if (!found)
        return;
    const bool steering = steering_;
    steering_ = true;
    canvas->yAxis->setRange(padded(values.lower, values.upper));
    steering_ = steering;
}

void FlowChart::fit_flow_to_view() {
    const QCPRange keys = canvas->xAxis->range();
    bool found = false;
    QCPRange values;
    if (drawn_.restarts == samples_.restarts()) {
        // From the samples themselves: the graph may hold a thinned set of them.
        const auto shown = samples_.within(keys.lower, keys.upper);
        const SampleSummary summary =
            samples_.summary(shown.first, std::min(shown.second, drawable()));
        found = summary.drawn > 0;
        values = {summary.lowest, summary.highest};
    } else {
        // Paused over a restart, the graph holds samples the history no longer has.
        values = ligneF->getValueRange(found, QCP::sdBoth, keys);
    }
    fit_flow(found, values);
}

void FlowChart::view_moved(bool time) {
    if (steering_)
        return;
    (time ? time_moved_ : flow_moved_) = true;
    // The view the operator chose may show any span of the history.
    points_stale_ = true;
    if (!following_)
        return;
    following_ = false;
    update_mark();
}

void FlowChart::prepare_replot() {
    // The tick steps follow the axes' lengths: a resized canvas is laid out once before its
    // ticks are chosen.
    if (canvas->viewport().size() != laid_out_for_) {
        laid_out_for_ = canvas->viewport().size();
        QCPLayoutGrid* layout = canvas->plotLayout();
        layout->setOuterRect(canvas->viewport());
        for (const auto phase : {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins,
                                 QCPLayoutElement::upLayout})
            layout->update(phase);
        points_stale_ = true;
    }
    if (points_stale_ && !(paused_ && following_))
        hand_points();
    // A zoom or a pan in time alone shows other samples, which the flow axis is fitted to; a
    // move of the flow axis itself, a drag's too, stays as the operator made it.
    if (time_moved_ && !flow_moved_ && !following_ && !fixed_flow_range_)
        fit_flow_to_view();
    time_moved_ = false;
    flow_moved_ = false;
    shades_.place(samples_.time0_graph().value_or(0.0));
    alarm_marks_.place(samples_.time0_graph().value_or(0.0));
    interaction_->refresh_hover();
    update_statistics();
}

void FlowChart::replot() {
    canvas->replot();
}

SampleSummary FlowChart::shown_statistics() const {
    if (drawn_.restarts != samples_.restarts() || drawn_.to == 0)
        return {};
    if (following())
        return samples_.summary(drawn_.from, drawn_.to);
    const QCPRange keys = canvas->xAxis->range();
    const auto shown = samples_.within(keys.lower, keys.upper);
    return samples_.summary(shown.first, std::min(shown.second, drawable()));
}

QRectF FlowChart::hover_box() const {
    return interaction_->hover_box();
}

void FlowChart::update_statistics() {
    // Until the graph takes a restart's samples, it shows the old ones with their figures.
    if (drawn_.restarts != samples_.restarts())
        return;
    statistics_->show(shown_statistics(), fixed_flow_range_);
}

QString FlowChart::mark_text() const {
    return chart_mark_text(paused_, following_);
}

void FlowChart::update_mark() {
    const QString text = mark_text();
    if (text == paused_label_->text() && paused_label_->visible() == !text.isEmpty())
        return;
    if (!text.isEmpty())
        paused_label_->setText(text);
    paused_label_->setVisible(!text.isEmpty());
    paused_label_->layer()->replot();
}

void FlowChart::take_focus() const {
    canvas->setFocus(Qt::ShortcutFocusReason);
}

void FlowChart::follow() {
    following_ = true;
    paused_ = false;
    paused_label_->setVisible(false);
    hand_points();
    autoscale();
    replot();
}

void FlowChart::set_paused(bool paused) {
    if (paused == paused_)
        return;
    if (!paused) {
        follow();
        return;
    }
    paused_ = true;
    paused_at_ = samples_.size();
    update_mark();
}

void FlowChart::set_fixed_flow_range(bool fixed) {
    fixed_flow_range_ = fixed;
    if (following()) {
        autoscale();
        replot();
    }
}

void FlowChart::set_include_zero(bool include) {
    include_zero_ = include;
    if (following()) {
        autoscale();
        replot();
    }
}

void FlowChart::return_to_following() {
    // Autoscaled to the points the graph holds: a restart itself hands over nothing, and the
    // graph takes the new samples when the next one is due.
    const bool was_following = following();
    fixed_flow_range_ = false;
    include_zero_ = false;
    paused_ = false;
    paused_label_->setVisible(false);
    following_ = true;
    if (!was_following && drawn_.restarts == samples_.restarts())
        hand_points();
    autoscale();
    replot();
}

QString FlowChart::hover_text() const {
    return interaction_->hover_text();
}

void FlowChart::save_picture() {
    save_chart_picture(canvas,
                       [this](const QString& file_name) { return write_picture(file_name); });
}

QString FlowChart::picture_stamp() const {
    const auto data = ligneF->data();
    if (data->isEmpty() || !drawn_.time0)
        return QString();
    // The newest sample in view; the graph may hold one beyond it, which draws the line on to
    // the edge.
    auto last = data->findEnd(canvas->xAxis->range().upper, false);
    if (last == data->constBegin())
        return QString();
    // A sample's position counts from the origin of the restart that took it.
    const double newest = *drawn_.time0 + (last - 1)->key;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(newest * 1000.0)))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString FlowChart::write_picture(const QString& file_name) const {
    // The mark speaks to the operator at the screen; a picture tells when it was taken instead.
    const bool mark_shown = paused_label_->visible();
    paused_label_->setVisible(false);
    const bool keys_shown = statistics_->keys_shown();
    statistics_->set_keys_shown(false);
    stamp_label_->setText(picture_stamp());
    stamp_label_->setVisible(!stamp_label_->text().isEmpty());
    const QString error = write_chart_picture(canvas, file_name);
    stamp_label_->setVisible(false);
    paused_label_->setVisible(mark_shown);
    statistics_->set_keys_shown(keys_shown);
    return error;
}
