#include "window/FlowChart.h"

#include "common/numbers.h"
#include "session/ChartRule.h"
#include "window/fit_to_screen.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPageLayout>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

namespace {

constexpr int picture_min_width_px = 1200;
// A key press zooms by this factor and pans by this share of the axis.
constexpr double key_zoom_factor = 0.8;
constexpr double key_pan_fraction = 0.1;
const QString png_filter = QStringLiteral("PNG image (*.png)");
const QString pdf_filter = QStringLiteral("PDF document (*.pdf)");

double missing_as_nan(std::optional<double> value) {
    return value ? *value : std::numeric_limits<double>::quiet_NaN();
}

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
    : canvas(canvas) {
    canvas->xAxis->setLabel(QStringLiteral("Time (s)"));
    canvas->yAxis->setLabel(QStringLiteral("Flow Rate (\u03bcl/min)"));
    ligneF = canvas->addGraph();
    ligneF->setLineStyle(QCPGraph::lsLine);
    ligneF->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    QPen pen(QColor(0, 0, 255));
    pen.setWidthF(2.0);
    ligneF->setPen(pen);
    ligneF->setAdaptiveSampling(true);
    // Segment by segment instead of one polyline: the same antialiased line for a third of the
    // cost at 300 points. Pictures saved as PDF still get the polyline.
    canvas->setPlottingHint(QCP::phFastPolylines, true);

    canvas->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    canvas->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    canvas->axisRect()->setRangeZoom(Qt::Horizontal);
    // The fields keep the keyboard: the chart takes the focus only when clicked.
    canvas->setFocusPolicy(Qt::ClickFocus);
    canvas->setMouseTracking(true);
    canvas->setContextMenuPolicy(Qt::CustomContextMenu);
    canvas->installEventFilter(this);

    // The texts and the tracer belong to the plot and sit on its own buffered top layer, so
    // that hovering redraws that layer alone.
    QCPLayer* overlay = canvas->layer(QStringLiteral("overlay"));
    paused_label_ = new QCPItemText(canvas);
    paused_label_->setLayer(overlay);
    paused_label_->setSelectable(false);
    paused_label_->position->setType(QCPItemPosition::ptAxisRectRatio);
    paused_label_->position->setCoords(0.98, 0.03);
    paused_label_->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    paused_label_->setText(QStringLiteral("Paused"));
    QFont bold = canvas->font();
    bold.setBold(true);
    if (bold.pointSizeF() > 0)
        bold.setPointSizeF(bold.pointSizeF() * 1.4);
    paused_label_->setFont(bold);
    paused_label_->setColor(QColor(160, 0, 0));
    paused_label_->setVisible(false);

    stamp_label_ = new QCPItemText(canvas);
    stamp_label_->setLayer(overlay);
    stamp_label_->setSelectable(false);
    stamp_label_->position->setType(QCPItemPosition::ptAxisRectRatio);
    stamp_label_->position->setCoords(0.02, 0.03);
    stamp_label_->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    stamp_label_->setColor(QColor(60, 60, 60));
    stamp_label_->setBrush(QColor(255, 255, 255, 220));
    stamp_label_->setPadding(QMargins(4, 2, 4, 2));
    stamp_label_->setVisible(false);

    tracer_ = new QCPItemTracer(canvas);
    tracer_->setLayer(overlay);
    tracer_->setSelectable(false);
    tracer_->setStyle(QCPItemTracer::tsCircle);
    tracer_->setSize(9);
    tracer_->setPen(QPen(QColor(200, 0, 0), 1.5));
    tracer_->setVisible(false);

    hover_label_ = new QCPItemText(canvas);
    hover_label_->setLayer(overlay);
    hover_label_->setSelectable(false);
    hover_label_->setClipToAxisRect(false);
    hover_label_->position->setType(QCPItemPosition::ptAbsolute);
    hover_label_->position->setParentAnchor(tracer_->position);
    hover_label_->setPadding(QMargins(4, 2, 4, 2));
    hover_label_->setBrush(QColor(255, 255, 255, 220));
    hover_label_->setPen(QPen(QColor(120, 120, 120)));
    hover_label_->setTextAlignment(Qt::AlignLeft);
    hover_label_->setVisible(false);

    connect(canvas, &QCustomPlot::mouseWheel, this, [this](QWheelEvent* event) {
        this->canvas->axisRect()->setRangeZoom(
            event->modifiers() & Qt::ControlModifier ? Qt::Vertical : Qt::Horizontal);
    });
    connect(canvas, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) { follow(); });
    connect(canvas, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { show_hover(event->pos()); });
    connect(canvas, &QWidget::customContextMenuRequested, this, &FlowChart::show_menu);
    connect(canvas->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &FlowChart::view_moved);
    connect(canvas->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &FlowChart::view_moved);
}

void FlowChart::add_samples(std::optional<double> flowrate, std::size_t count) {
    if (count == 0)
        return;
    const double value = missing_as_nan(flowrate);
    for (std::size_t i = 0; i < count; ++i) {
        y_flow_data.push_back(value);
        x_data.push_back(chart_rule::next_position(
            x_data.empty() ? std::nullopt : std::optional<double>(x_data.back()),
            display_freq_float));
    }
    draw();
}

void FlowChart::draw() {
    // Paused, the graph keeps the points it showed, so the picture, the hover and a saved
    // picture all stay the one the operator stopped.
    if (paused_)
        return;
    hand_points();
    if (following_)
        autoscale();
    if (hover_pos_)
        show_hover(*hover_pos_, false);
    canvas->replot();
}

void FlowChart::hand_points() {
    const std::size_t size = x_data.size();
    if (size == 0)
        return;
    std::size_t first = 0;
    if (x_data.back() > display_time_float) {
        first = size - chart_rule::shown_samples(display_time_float, display_freq_float, size);
    }
    const auto data = ligneF->data();
    drawn_time0_ = time0_graph;
    if (graph_in_step_ && drawn_from_ <= first && first <= drawn_to_ && drawn_to_ <= size) {
        // Positions only grow, so dropping the keys below the first shown one drops exactly
        // the samples that left the window.
        if (first > drawn_from_)
            data->removeBefore(x_data[first]);
        for (std::size_t i = drawn_to_; i < size; ++i)
            data->add(QCPGraphData(x_data[i], y_flow_data[i]));
    } else {
        QVector<QCPGraphData> points(static_cast<int>(size - first));
        for (std::size_t i = first; i < size; ++i)
            points[int(i - first)] = {x_data[i], y_flow_data[i]};
        data->set(points, true);
    }
    graph_in_step_ = true;
    drawn_from_ = first;
    drawn_to_ = size;
}

void FlowChart::autoscale() {
    const auto data = ligneF->data();
    if (data->isEmpty())
        return;
    steering_ = true;
    // The key axis spans every drawn position, those of missing samples too, so that a gap at
    // either end stays visible.
    canvas->xAxis->setRange(padded(data->constBegin()->key, (data->constEnd() - 1)->key));
    bool found = false;
    const QCPRange values = ligneF->getValueRange(found);
    if (found)
        canvas->yAxis->setRange(padded(values.lower, values.upper));
    steering_ = false;
}

void FlowChart::view_moved() {
    if (steering_ || !following_)
        return;
    following_ = false;
    update_mark();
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
    if (paused_) {
        paused_ = false;
        hand_points();
    }
    paused_label_->setVisible(false);
    autoscale();
    if (hover_pos_)
        show_hover(*hover_pos_, false);
    canvas->replot();
}

void FlowChart::set_paused(bool paused) {
    if (paused == paused_)
        return;
    if (!paused) {
        follow();
        return;
    }
    paused_ = true;
    update_mark();
}

void FlowChart::return_to_following() {
    // Autoscaled to the points the graph holds: a restart itself hands over nothing, and the
    // graph takes the new samples when the next one is due.
    if (paused_ || !following_) {
        paused_ = false;
        paused_label_->setVisible(false);
        following_ = true;
        autoscale();
        canvas->replot();
    }
}

void FlowChart::restart(double display_time, double display_freq, std::optional<double> flowrate,
                        double now) {
    display_freq_float = display_freq;
    display_time_float = display_time;
    x_data.assign(1, 0.0);
    y_flow_data.assign(1, missing_as_nan(flowrate));
    time0_graph = now;
    graph_in_step_ = false;
}

bool FlowChart::eventFilter(QObject* watched, QEvent* event) {
    if (watched == canvas) {
        if (event->type() == QEvent::KeyPress && handle_key(*static_cast<QKeyEvent*>(event)))
            return true;
        if (event->type() == QEvent::Leave)
            hide_hover();
    }
    return QObject::eventFilter(watched, event);
}

bool FlowChart::handle_key(const QKeyEvent& key) {
    // The keypad's keys count as their main ones; Shift is how some layouts type "+".
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    const bool plain = modifiers == Qt::NoModifier;
    switch (key.key()) {
    case Qt::Key_Space:
        if (!plain)
            return false;
        // A held space bar toggles once.
        if (!key.isAutoRepeat())
            set_paused(!paused_);
        return true;
    case Qt::Key_Menu:
    case Qt::Key_F10:
        if (key.key() == Qt::Key_F10 ? modifiers != Qt::ShiftModifier : !plain)
            return false;
        // The platform may follow the key with a context-menu event of its own: it reaches
        // the menu already open, which ignores it.
        if (!key.isAutoRepeat())
            show_menu(hover_pos_ ? *hover_pos_ : canvas->axisRect()->center());
        return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        if (!plain && modifiers != Qt::ShiftModifier)
            return false;
        zoom_keys(key_zoom_factor);
        return true;
    case Qt::Key_Minus:
        if (!plain)
            return false;
        zoom_keys(1.0 / key_zoom_factor);
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (!plain)
            return false;
        pan(Qt::Horizontal, key.key() == Qt::Key_Left ? -key_pan_fraction : key_pan_fraction);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!plain)
            return false;
        pan(Qt::Vertical, key.key() == Qt::Key_Down ? -key_pan_fraction : key_pan_fraction);
        return true;
    case Qt::Key_Home:
        if (!plain)
            return false;
        follow();
        return true;
    default:
        return false;
    }
}

void FlowChart::zoom_keys(double factor) {
    // The time axis, about its middle, as the wheel does about the cursor.
    canvas->xAxis->scaleRange(factor, canvas->xAxis->range().center());
    canvas->replot();
}

void FlowChart::pan(Qt::Orientation orientation, double fraction) {
    // The view moves the way the arrow points, over the data.
    QCPAxis* axis = orientation == Qt::Horizontal ? canvas->xAxis : canvas->yAxis;
    axis->moveRange(axis->range().size() * fraction);
    canvas->replot();
}

void FlowChart::show_menu(const QPoint& pos) {
    hide_hover();
    auto* menu = new QMenu(canvas);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(paused_ ? QStringLiteral("Resume") : QStringLiteral("Pause"), this,
                    [this] { set_paused(!paused_); });
    QAction* follow_action = menu->addAction(QStringLiteral("Follow"), this, &FlowChart::follow);
    follow_action->setEnabled(!following());
    menu->addSeparator();
    // The dialog waits for the menu to be gone: its own event loop would otherwise delete the
    // menu while the menu is still handling the click.
    menu->addAction(QStringLiteral("Save picture\u2026"), this, [this] {
        QMetaObject::invokeMethod(this, &FlowChart::save_picture, Qt::QueuedConnection);
    });
    menu->popup(canvas->mapToGlobal(pos));
}

void FlowChart::show_hover(const QPoint& pos, bool redraw) {
    hover_pos_ = pos;
    const auto data = ligneF->data();
    const QCPRange keys = canvas->xAxis->range();
    const double key = canvas->xAxis->pixelToCoord(pos.x());
    bool shown = false;
    if (canvas->axisRect()->rect().contains(pos) && !data->isEmpty()) {
        // The nearest sample in time; a gap shows nothing rather than a neighbour's value.
        auto it = data->findBegin(key, false);
        if (it == data->constEnd() ||
            (it != data->constBegin() && key - (it - 1)->key < it->key - key))
            --it;
        if (!std::isnan(it->value) && keys.contains(it->key)) {
            tracer_->position->setCoords(it->key, it->value);
            hover_label_->setText(
                QStringLiteral("%1 s\n%2 \u03bcl/min")
                    .arg(number_text(round_decimal(it->key, 3)), number_text(it->value)));
            // The label stays on the side of the tracer that has room.
            const bool right_half = pos.x() > canvas->axisRect()->center().x();
            hover_label_->setPositionAlignment(Qt::AlignBottom |
                                               (right_half ? Qt::AlignRight : Qt::AlignLeft));
            hover_label_->position->setCoords(right_half ? -8 : 8, -8);
            shown = true;
        }
    }
    if (!shown && !tracer_->visible())
        return;
    tracer_->setVisible(shown);
    hover_label_->setVisible(shown);
    if (redraw)
        tracer_->layer()->replot();
}

void FlowChart::hide_hover() {
    hover_pos_.reset();
    if (!tracer_->visible())
        return;
    tracer_->setVisible(false);
    hover_label_->setVisible(false);
    tracer_->layer()->replot();
}

QString FlowChart::hover_text() const {
    return hover_label_->visible() ? hover_label_->text() : QString();
}

void FlowChart::save_picture() {
    QFileDialog dialog(canvas, QStringLiteral("Save picture"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({png_filter, pdf_filter});
    fit_to_screen(&dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString file_name = dialog.selectedFiles().first();
    const QString suffix = QFileInfo(file_name).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("pdf")) {
        file_name += dialog.selectedNameFilter() == pdf_filter ? QStringLiteral(".pdf")
                                                               : QStringLiteral(".png");
        // The dialog asked about the name as typed; the one written needs its own question.
        if (QFileInfo::exists(file_name)) {
            QMessageBox replace(QMessageBox::Question, QStringLiteral("Save picture"),
                                QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                    .arg(QDir::toNativeSeparators(file_name)),
                                QMessageBox::Yes | QMessageBox::No, canvas);
            replace.setDefaultButton(QMessageBox::Yes);
            fit_to_screen(&replace);
            if (replace.exec() != QMessageBox::Yes)
                return;
        }
    }
    const QString error = write_picture(file_name);
    if (!error.isEmpty()) {
        QMessageBox failed(QMessageBox::Critical, QStringLiteral("Save failed"),
                           QStringLiteral("The picture could not be saved to %1:\n%2")
                               .arg(QDir::toNativeSeparators(file_name), error),
                           QMessageBox::Ok, canvas);
        fit_to_screen(&failed);
        failed.exec();
    }
}

QString FlowChart::picture_stamp() const {
    const auto data = ligneF->data();
    if (data->isEmpty() || !drawn_time0_)
        return QString();
    // A sample's position counts from the origin of the restart that took it.
    const double newest = *drawn_time0_ + (data->constEnd() - 1)->key;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(newest * 1000.0)))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString FlowChart::write_picture(const QString& file_name) const {
    // Drawn in memory first, so that a failed drawing or write leaves no partial file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const int width = canvas->width();
    const int height = canvas->height();
    if (width <= 0 || height <= 0)
        return QStringLiteral("The chart has no size to draw.");
    // The mark speaks to the operator at the screen; a picture tells when it was taken instead.
    const bool mark_shown = paused_label_->visible();
    paused_label_->setVisible(false);
    stamp_label_->setText(picture_stamp());
    stamp_label_->setVisible(!stamp_label_->text().isEmpty());
    const bool pdf = QFileInfo(file_name).suffix().toLower() == QLatin1String("pdf");
    const QString error = draw_picture(buffer, width, height, pdf);
    stamp_label_->setVisible(false);
    paused_label_->setVisible(mark_shown);
    if (!error.isEmpty())
        return error;
    QSaveFile file(file_name);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

QString FlowChart::draw_picture(QIODevice& out, int width, int height, bool pdf) const {
    if (pdf) {
        QPdfWriter writer(&out);
        writer.setCreator(QStringLiteral("Pelorin monitor"));
        writer.setTitle(QStringLiteral("Flow rate"));
        writer.setPageLayout(QPageLayout(
            QPageSize(QSizeF(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch),
            QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        QCPPainter painter;
        if (!painter.begin(&writer))
            return QStringLiteral("The PDF could not be drawn.");
        painter.setMode(QCPPainter::pmVectorized);
        painter.setWindow(0, 0, width, height);
        canvas->toPainter(&painter, width, height);
        painter.end();
    } else {
        const double scale = std::max(1.0, double(picture_min_width_px) / width);
        const QPixmap picture = canvas->toPixmap(width, height, scale);
        if (picture.isNull() || !picture.save(&out, "PNG"))
            return QStringLiteral("The PNG could not be drawn.");
    }
    return {};
}
