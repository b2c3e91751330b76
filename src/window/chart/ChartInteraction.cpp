#include "window/chart/ChartInteraction.h"

#include "common/numbers.h"
#include "window/texts/chart_texts.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <cmath>
#include <qcustomplot.h>

namespace {

// A key press zooms by this factor and pans by this share of the axis.
constexpr double key_zoom_factor = 0.8;
constexpr double key_pan_fraction = 0.1;

} // namespace

ChartInteraction::ChartInteraction(QCustomPlot* canvas, QCPGraph* graph, Chart chart)
    : canvas_(canvas)
    , graph_(graph)
    , chart_(std::move(chart)) {
    canvas->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    canvas->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    canvas->axisRect()->setRangeZoom(Qt::Horizontal);
    // The fields keep the keyboard: the chart takes the focus only when clicked.
    canvas->setFocusPolicy(Qt::ClickFocus);
    canvas->setMouseTracking(true);
    canvas->setContextMenuPolicy(Qt::CustomContextMenu);
    canvas->installEventFilter(this);

    // On the plot's top layer, which has a buffer of its own while the cursor is over the chart,
    // so that hovering redraws that layer alone; otherwise the layer shares the one buffer, and
    // a frame costs no second buffer to clear and lay over the canvas.
    QCPLayer* overlay = canvas->layer(QStringLiteral("overlay"));
    overlay->setMode(QCPLayer::lmLogical);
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
    hover_label_->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    hover_label_->setPadding(QMargins(4, 2, 4, 2));
    hover_label_->setBrush(QColor(255, 255, 255, 220));
    hover_label_->setPen(QPen(QColor(120, 120, 120)));
    hover_label_->setTextAlignment(Qt::AlignLeft);
    hover_label_->setVisible(false);

    connect(canvas, &QCustomPlot::mouseWheel, this, [this](QWheelEvent* event) {
        canvas_->axisRect()->setRangeZoom(
            event->modifiers() & Qt::ControlModifier ? Qt::Vertical : Qt::Horizontal);
    });
    connect(canvas, &QCustomPlot::mouseDoubleClick, this,
            [this](QMouseEvent*) { emit follow_asked(); });
    connect(canvas, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { show_hover(event->pos(), true); });
    connect(canvas, &QWidget::customContextMenuRequested, this, &ChartInteraction::show_menu);
}

bool ChartInteraction::eventFilter(QObject* watched, QEvent* event) {
    if (watched == canvas_) {
        if (event->type() == QEvent::KeyPress && handle_key(*static_cast<QKeyEvent*>(event)))
            return true;
        if (event->type() == QEvent::FocusIn)
            emit keyboard_taken(true);
        if (event->type() == QEvent::FocusOut)
            emit keyboard_taken(false);
        if (event->type() == QEvent::Enter)
            tracer_->layer()->setMode(QCPLayer::lmBuffered);
        if (event->type() == QEvent::Leave) {
            hide_hover();
            tracer_->layer()->setMode(QCPLayer::lmLogical);
        }
    }
    return QObject::eventFilter(watched, event);
}

bool ChartInteraction::handle_key(const QKeyEvent& key) {
    // The keypad's keys count as their main ones; Shift is how some layouts type "+".
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    const bool plain = modifiers == Qt::NoModifier;
    switch (key.key()) {
    case Qt::Key_Space:
        if (!plain)
            return false;
        // A held space bar toggles once.
        if (!key.isAutoRepeat())
            emit pause_asked(!chart_.modes().paused);
        return true;
    case Qt::Key_Menu:
    case Qt::Key_F10:
        if (key.key() == Qt::Key_F10 ? modifiers != Qt::ShiftModifier : !plain)
            return false;
        // The platform may follow the key with a context-menu event of its own: it reaches
        // the menu already open, which ignores it.
        if (!key.isAutoRepeat())
            show_menu(hover_pos_ ? *hover_pos_ : canvas_->axisRect()->center());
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
        emit follow_asked();
        return true;
    default:
        return false;
    }
}

void ChartInteraction::zoom_keys(double factor) {
    // The time axis, about its middle, as the wheel does about the cursor.
    canvas_->xAxis->scaleRange(factor, canvas_->xAxis->range().center());
    canvas_->replot();
}

void ChartInteraction::pan(Qt::Orientation orientation, double fraction) {
    // The view moves the way the arrow points, over the data.
    QCPAxis* axis = orientation == Qt::Horizontal ? canvas_->xAxis : canvas_->yAxis;
    axis->moveRange(axis->range().size() * fraction);
    canvas_->replot();
}

void ChartInteraction::show_menu(const QPoint& pos) {
    hide_hover();
    auto* menu = new QMenu(canvas_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const Modes modes = chart_.modes();
    menu->addAction(chart_menu_text(modes.paused ? ChartMenuItem::resume : ChartMenuItem::pause),
                    this, [this, paused = modes.paused] { emit pause_asked(!paused); });
    QAction* follow = menu->addAction(chart_menu_text(ChartMenuItem::follow), this,
                                      [this] { emit follow_asked(); });
    follow->setEnabled(!modes.following);
    menu->addSeparator();
    QAction* fixed = menu->addAction(chart_menu_text(ChartMenuItem::fixed_flow_range), this,
                                     [this](bool on) { emit fixed_flow_range_asked(on); });
    fixed->setCheckable(true);
    fixed->setChecked(modes.fixed_flow_range);
    QAction* zero = menu->addAction(chart_menu_text(ChartMenuItem::include_zero), this,
                                    [this](bool on) { emit include_zero_asked(on); });
    zero->setCheckable(true);
    zero->setChecked(modes.include_zero);
    menu->addSeparator();
    // The dialog waits for the menu to be gone: its own event loop would otherwise delete the
    // menu while the menu is still handling the click.
    menu->addAction(chart_menu_text(ChartMenuItem::save_picture), this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { emit save_picture_asked(); }, Qt::QueuedConnection);
    });
    menu->addSeparator();
    // Where the chart's keys are offered without covering its readout.
    menu->addAction(chart_menu_text(ChartMenuItem::keyboard_hint))->setEnabled(false);
    menu->popup(canvas_->mapToGlobal(pos));
}

void ChartInteraction::refresh_hover() {
    if (hover_pos_)
        show_hover(*hover_pos_, false);
}

void ChartInteraction::show_hover(const QPoint& pos, bool redraw) {
    hover_pos_ = pos;
    const auto data = graph_->data();
    const QCPRange keys = canvas_->xAxis->range();
    const double key = canvas_->xAxis->pixelToCoord(pos.x());
    bool shown = false;
    bool on_sample = false;
    QString text;
    if (canvas_->axisRect()->rect().contains(pos) && !data->isEmpty()) {
        // The nearest sample in time; a gap shows nothing rather than a neighbour's value.
        auto it = data->findBegin(key, false);
        if (it == data->constEnd() ||
            (it != data->constBegin() && key - (it - 1)->key < it->key - key))
            --it;
        if (!std::isnan(it->value) && keys.contains(it->key)) {
            tracer_->position->setCoords(it->key, it->value);
            text = chart_sample_text(it->key, it->value);
            on_sample = true;
        }
    }
    // A shaded span under the cursor is named, over a gap too: there the label stands at the
    // cursor.
    const QString marks =
        canvas_->axisRect()->rect().contains(pos) ? chart_.shades_at(key) : QString();
    if (!marks.isEmpty()) {
        if (!on_sample)
            tracer_->position->setCoords(key, canvas_->yAxis->pixelToCoord(pos.y()));
        text = text.isEmpty() ? marks : text + QLatin1Char('\n') + marks;
    }
    shown = !text.isEmpty();
    if (shown) {
        hover_text_ = text;
        hover_label_->setText(wrapped(text));
        place_hover_box(on_sample ? tracer_->position->pixelPosition() : QPointF(pos));
    }
    if (!shown && !hover_label_->visible())
        return;
    tracer_->setVisible(on_sample);
    hover_label_->setVisible(shown);
    if (redraw)
        tracer_->layer()->replot();
}

QString ChartInteraction::wrapped(const QString& text) const {
    // No wider than the plot: a word alone wider than that still gets the canvas's width.
    const QMargins padding = hover_label_->padding();
    const double room = canvas_->axisRect()->width() - padding.left() - padding.right() - 2;
    const QFontMetricsF metrics(hover_label_->font());
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString kept;
        for (const QString& word : line.split(QLatin1Char(' '))) {
            const QString longer = kept.isEmpty() ? word : kept + QLatin1Char(' ') + word;
            if (!kept.isEmpty() && metrics.horizontalAdvance(longer) > room) {
                lines << kept;
                kept = word;
            } else {
                kept = longer;
            }
        }
        lines << kept;
    }
    return lines.join(QLatin1Char('\n'));
}

void ChartInteraction::place_hover_box(const QPointF& point) {
    // Measured as the label measures itself when it draws; only while the cursor is over the
    // chart.
    const QRect text =
        QFontMetrics(hover_label_->font())
            .boundingRect(QRect(), Qt::TextDontClip | Qt::AlignLeft, hover_label_->text());
    const QMargins padding = hover_label_->padding();
    // The frame's pen reaches half a pixel beyond the box.
    const QSizeF box(text.width() + padding.left() + padding.right() + 1,
                     text.height() + padding.top() + padding.bottom() + 1);
    const QRect plot = canvas_->axisRect()->rect();
    const QRectF bounds = box.width() <= plot.width() && box.height() <= plot.height()
                              ? QRectF(plot)
                              : QRectF(canvas_->viewport());
    constexpr double gap_px = 8;
    double left = point.x() + gap_px;
    if (left + box.width() > bounds.right())
        left = point.x() - gap_px - box.width();
    double top = point.y() - gap_px - box.height();
    if (top < bounds.top())
        top = point.y() + gap_px;
    left = std::max(bounds.left(), std::min(left, bounds.right() - box.width()));
    top = std::max(bounds.top(), std::min(top, bounds.bottom() - box.height()));
    hover_label_->position->setCoords(std::round(left), std::round(top));
}

QRectF ChartInteraction::hover_box() const {
    if (!hover_label_->visible())
        return {};
    return QRectF(hover_label_->topLeft->pixelPosition(),
                  hover_label_->bottomRight->pixelPosition());
}

void ChartInteraction::hide_hover() {
    hover_pos_.reset();
    if (!hover_label_->visible())
        return;
    tracer_->setVisible(false);
    hover_label_->setVisible(false);
    tracer_->layer()->replot();
}

QString ChartInteraction::hover_text() const {
    return hover_label_->visible() ? hover_text_ : QString();
}
