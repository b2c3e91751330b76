#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

class QCPGraph;
class QCPItemText;
class QCPItemTracer;
class QCustomPlot;
class QKeyEvent;

// What the operator does to the chart with the mouse and the keys: zoom and pan (which stop
// the chart following), the value under the cursor, the context menu and its shortcuts. It
// changes how the chart is shown, never which samples are taken.
class ChartInteraction : public QObject {
    Q_OBJECT
public:
    // How the chart shows its samples now, as the menu offers to change it.
    struct Modes {
        bool paused = false;
        bool following = true;
        bool fixed_flow_range = false;
        bool include_zero = false;
    };
    // What the interaction asks of the chart it serves: its modes, and what the shaded spans at
    // a chart position (seconds) are.
    struct Chart {
        std::function<Modes()> modes;
        std::function<QString(double)> shades_at;
    };

    // Hovers over the points of `graph`; the chart's own changes are asked for by the signals.
    ChartInteraction(QCustomPlot* canvas, QCPGraph* graph, Chart chart);

    // Time and flow of the sample nearest the cursor, empty when nothing is shown.
    QString hover_text() const;
    // Where the hover box stands on the canvas; empty while none is shown.
    QRectF hover_box() const;
    // Places the value under the cursor again after the points changed; the next replot
    // shows it.
    void refresh_hover();
    void show_menu(const QPoint& pos);

signals:
    void follow_asked();
    void pause_asked(bool paused);
    void fixed_flow_range_asked(bool fixed);
    void include_zero_asked(bool include);
    void save_picture_asked();
    // The chart took the keyboard (true) or left it.
    void keyboard_taken(bool taken);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handle_key(const QKeyEvent& key);
    void zoom_keys(double factor);
    void pan(Qt::Orientation orientation, double fraction);
    // Places the tracer and label for the cursor at `pos`; `redraw` repaints their layer alone.
    void show_hover(const QPoint& pos, bool redraw);
    void hide_hover();
    // Puts the hover box beside `point` on the side that has room, whole within the plot, or
    // within the canvas when the plot is too small for it.
    void place_hover_box(const QPointF& point);
    // `text` with its lines broken between words where they are wider than the box may be.
    QString wrapped(const QString& text) const;

    QCustomPlot* canvas_;
    QCPGraph* graph_;
    Chart chart_;
    std::optional<QPoint> hover_pos_;
    QCPItemTracer* tracer_;
    QCPItemText* hover_label_;
    // What the label tells, before its lines are broken to fit.
    QString hover_text_;
};
