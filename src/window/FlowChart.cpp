#include "window/FlowChart.h"

#include "window/ChartInteraction.h"
#include "window/ChartPicture.h"
#include "window/operator_texts.h"

#include <QDateTime>
#include <QFontMetricsF>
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

// Tick steps of 1, 2, 2.5 and 5 times a power of ten, the smallest whose labels keep apart on
// the axis as long as it is now: a narrow chart at twice the scale gets few ticks, a wide one
// many, and the labels carry as many decimals as the step needs.
class ReadableTicker : public QCPAxisTicker {
public:
    explicit ReadableTicker(QCPAxis* axis)
        : axis_(axis) {}

protected:
    double getTickStep(const QCPRange& range) override {
        const bool across = axis_->orientation() == Qt::Horizontal;
        const QRect rect = axis_->axisRect()->rect();
        const double length = across ? rect.width() : rect.height();
        const double span = range.size();
        if (!(length > 0) || !(span > 0) || !std::isfinite(span))
            return QCPAxisTicker::getTickStep(range);
        const QFontMetricsF metrics(axis_->tickLabelFont());
        constexpr double mantissas[] = {1.0, 2.0, 2.5, 5.0};
        const int smallest = int(std::floor(std::log10(span / length)));
        for (int power = smallest; power < smallest + 30; ++power) {
            for (const double mantissa : mantissas) {
                const double step = mantissa * std::pow(10.0, power);
                decimals_ = std::max(0, -power) + (mantissa == 2.5 && power <= 0 ? 1 : 0);
                const double room = step / span * length;
                double need = metrics.height() * 2.5;
                if (across) {
                    const double widest =
                        std::max(metrics.horizontalAdvance(label(range.lower, step)),
                                 metrics.horizontalAdvance(label(range.upper, step)));
                    need = widest + metrics.averageCharWidth() * 4;
                }
                if (room >= need)
                    return step;
            }
        }
        return QCPAxisTicker::getTickStep(range);
    }

    QString getTickLabel(double tick, const QLocale&, QChar, int) override {
        return label(tick, 0.0);
    }

private:
    QString label(double tick, double step) const {
        if (step > 0)
            tick = std::round(tick / step) * step;
        // A tick at zero reached from below reads 0, not -0.
        if (std::abs(tick) < 0.5 * std::pow(10.0, -decimals_))
            tick = 0.0;
        return QString::number(tick, 'f', decimals_);
    }

    QCPAxis* axis_;
    int decimals_ = 0;
};

QString figure(double value) {
    return QString::number(value, 'f', 3);
}

} // namespace

bool FlowChart::Frame::operator==(const Frame& other) const {
    return size == other.size && x_lower == other.x_lower && x_upper == other.x_upper &&
           y_lower == other.y_lower && y_upper == other.y_upper;
}

FlowChart::FlowChart(QCustomPlot* canvas)
    : canvas(canvas) {
    canvas->xAxis->setLabel(QStringLiteral("Time (s)"));
    canvas->yAxis->setLabel(QStringLiteral("Flow Rate (\u03bcl/min)"));
    for (QCPAxis* axis : {canvas->xAxis, canvas->yAxis})
        axis->setTicker(QSharedPointer<QCPAxisTicker>(new ReadableTicker(axis)));
    // No legend is shown: without one, no replot asks it for its size.
    canvas->setAutoAddPlottableToLegend(false);
    delete canvas->legend;
    ligneF = canvas->addGraph();
    ligneF->setLineStyle(QCPGraph::lsLine);
    ligneF->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    QPen pen(QColor(0, 0, 255));
    pen.setWidthF(2.0);
    ligneF->setPen(pen);
    // The graph is handed at most a few points a pixel; the library thins them further.
    ligneF->setAdaptiveSampling(true);
    // Segment by segment instead of one polyline: the same antialiased line for a third of the
    // cost at 300 points. Pictures saved as PDF still get the polyline.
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
    paused_label_ = text_item(0.98, 0.03, Qt::AlignRight | Qt::AlignTop);
    paused_label_->setText(QStringLiteral("Paused"));
    QFont bold = canvas->font();
    bold.setBold(true);
    if (bold.pointSizeF() > 0)
        bold.setPointSizeF(bold.pointSizeF() * 1.4);
    paused_label_->setFont(bold);
    paused_label_->setColor(QColor(160, 0, 0));

    stamp_label_ = text_item(0.02, 0.03, Qt::AlignLeft | Qt::AlignTop);
    stamp_label_->setColor(QColor(60, 60, 60));
    stamp_label_->setBrush(QColor(255, 255, 255, 220));
    stamp_label_->setPadding(QMargins(4, 2, 4, 2));

    statistics_label_ = text_item(0.02, 0.97, Qt::AlignLeft | Qt::AlignBottom);
    statistics_label_->setColor(QColor(60, 60, 60));
    statistics_label_->setBrush(QColor(255, 255, 255, 200));
    statistics_label_->setPadding(QMargins(4, 2, 4, 2));
    statistics_label_->setTextAlignment(Qt::AlignLeft);
    QFont small = canvas->font();
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * 0.85);
    statistics_label_->setFont(small);

    interaction_ = std::make_unique<ChartInteraction>(*this, canvas);
    connect(canvas, &QCustomPlot::beforeReplot, this, &FlowChart::prepare_replot);
    connect(canvas->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &FlowChart::view_moved);
    connect(canvas->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &FlowChart::view_moved);
}

FlowChart::~FlowChart() = default;

namespace {

QColor mark_colour(ChartMark::Kind kind) {
    switch (kind) {
    case ChartMark::Kind::partial_clogging:
        return QColor(255, 165, 0, 70); // the readout's orange
    case ChartMark::Kind::clogging:
        return QColor(255, 0, 0, 55); // the readout's red
    case ChartMark::Kind::not_measuring:
        break;
    }
    return QColor(128, 128, 128, 70); // the greyed readout's grey
}

} // namespace

void FlowChart::set_marks(std::vector<ChartMark> marks) {
    if (marks == marks_)
        return;
    marks_ = std::move(marks);
    while (mark_rects_.size() > marks_.size()) {
        canvas->removeItem(mark_rects_.back());
        mark_rects_.pop_back();
    }
    // Behind the grid and the line, so that the line stays as it is over a shade.
    QCPLayer* behind = canvas->layer(QStringLiteral("background"));
    while (mark_rects_.size() < marks_.size()) {
        auto* rect = new QCPItemRect(canvas);
        rect->setLayer(behind);
        rect->setSelectable(false);
        rect->setPen(Qt::NoPen);
        for (QCPItemPosition* corner : {rect->topLeft, rect->bottomRight}) {
            corner->setTypeX(QCPItemPosition::ptPlotCoords);
            corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        mark_rects_.push_back(rect);
    }
    for (std::size_t i = 0; i < marks_.size(); ++i)
        mark_rects_[i]->setBrush(mark_colour(marks_[i].kind));
    replot();
}

// A span is placed by its time since the chart's origin, where the samples lie too, except
// after a span the grid skipped because nobody was running to sample it.
void FlowChart::place_marks() {
    const double origin = samples_.time0_graph().value_or(0.0);
    const QCPRange view = canvas->xAxis->range();
    // Kept to a little beyond the view, so that a span without an end is drawn to the edge and
    // no coordinate grows past what a pixel can hold.
    const double lower = view.lower - view.size();
    const double upper = view.upper + view.size();
    for (std::size_t i = 0; i < marks_.size(); ++i) {
        const double from = std::clamp(marks_[i].from - origin, lower, upper);
        const double to = std::clamp(marks_[i].to - origin, lower, upper);
        mark_rects_[i]->topLeft->setCoords(from, 0.0);
        mark_rects_[i]->bottomRight->setCoords(std::max(from, to), 1.0);
        // A long run gathers many spans; those out of view cost a replot nothing.
        mark_rects_[i]->setVisible(to > view.lower && from < view.upper);
    }
}

QString FlowChart::marks_at(double x) const {
    const double origin = samples_.time0_graph().value_or(0.0);
    QStringList lines;
    for (const ChartMark& mark : marks_) {
        if (!(x >= mark.from - origin && x <= mark.to - origin))
            continue;
        lines << (std::isinf(mark.to)
                      ? QStringLiteral("%1 since %2").arg(mark.what, clock_text(mark.from))
                      : QStringLiteral("%1 %2\u2013%3")
                            .arg(mark.what, clock_text(mark.from), clock_text(mark.to)));
    }
    return lines.join(QLatin1Char('\n'));
}

void FlowChart::add_samples(std::optional<double> flowrate, std::size_t count) {
    if (count == 0)
        return;
    samples_.add(flowrate, count);
    draw();
}

void FlowChart::restart(double display_time, double display_freq, std::optional<double> flowrate,
                        double now) {
    samples_.restart(display_time, display_freq, flowrate, now);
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
        QCPRange values = ligneF->getValueRange(found);
        if (include_zero_) {
            values = found ? QCPRange(std::min(values.lower, 0.0), std::max(values.upper, 0.0))
                           : QCPRange(0.0, 0.0);
            found = true;
        }
        if (found)
            canvas->yAxis->setRange(padded(values.lower, values.upper));
    }
    steering_ = false;
}

void FlowChart::view_moved() {
    if (steering_)
        return;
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
    place_marks();
    interaction_->refresh_hover();
    update_statistics();
}

bool FlowChart::frame_unchanged() const {
    const Frame now{canvas->viewport().size(), canvas->xAxis->range().lower,
                    canvas->xAxis->range().upper, canvas->yAxis->range().lower,
                    canvas->yAxis->range().upper};
    return now == last_frame_;
}

void FlowChart::replot() {
    canvas->replot();
    last_frame_ = {canvas->viewport().size(), canvas->xAxis->range().lower,
                   canvas->xAxis->range().upper, canvas->yAxis->range().lower,
                   canvas->yAxis->range().upper};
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

QString FlowChart::statistics_text() const {
    return statistics_label_->visible() ? statistics_label_->text() : QString();
}

void FlowChart::update_statistics() {
    // Until the graph takes a restart's samples, it shows the old ones with their figures.
    if (drawn_.restarts != samples_.restarts())
        return;
    const SampleSummary shown = shown_statistics();
    QStringList lines;
    if (shown.count > 0) {
        lines << QStringLiteral("Mean %1 \u03bcl/min").arg(figure(shown.mean));
        QString spread = QStringLiteral("SD %1").arg(figure(shown.standard_deviation()));
        const double variation = shown.coefficient_of_variation();
        if (std::isfinite(variation))
            spread += QStringLiteral(", CV %1 %").arg(QString::number(variation, 'f', 2));
        lines << spread;
        lines << QStringLiteral("Min %1, max %2").arg(figure(shown.minimum), figure(shown.maximum));
    }
    if (shown.count > 0 || shown.gaps > 0) {
        QString counted =
            QStringLiteral("%1 %2")
                .arg(shown.count)
                .arg(shown.count == 1 ? QStringLiteral("sample") : QStringLiteral("samples"));
        if (shown.gaps > 0)
            counted += QStringLiteral(", %1 %2")
                           .arg(shown.gaps)
                           .arg(shown.gaps == 1 ? QStringLiteral("gap") : QStringLiteral("gaps"));
        lines << counted;
    }
    statistics_label_->setText(lines.join(QLatin1Char('\n')));
    statistics_label_->setVisible(!lines.isEmpty());
}

QString FlowChart::mark_text() const {
    if (paused_)
        return QStringLiteral("Paused");
    if (!following_)
        return QStringLiteral("Not following");
    return QString();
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
    stamp_label_->setText(picture_stamp());
    stamp_label_->setVisible(!stamp_label_->text().isEmpty());
    const QString error = write_chart_picture(canvas, file_name);
    stamp_label_->setVisible(false);
    paused_label_->setVisible(mark_shown);
    return error;
}
