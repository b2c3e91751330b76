#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <optional>

class FlowChart;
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
    ChartInteraction(FlowChart& chart, QCustomPlot* canvas);

    // Time and flow of the sample nearest the cursor, empty when nothing is shown.
    QString hover_text() const;
    // Places the value under the cursor again after the points changed; the next replot
    // shows it.
    void refresh_hover();
    void show_menu(const QPoint& pos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handle_key(const QKeyEvent& key);
    void zoom_keys(double factor);
    void pan(Qt::Orientation orientation, double fraction);
    // Places the tracer and label for the cursor at `pos`; `redraw` repaints their layer alone.
    void show_hover(const QPoint& pos, bool redraw);
    void hide_hover();

    FlowChart& chart_;
    QCustomPlot* canvas_;
    std::optional<QPoint> hover_pos_;
    QCPItemTracer* tracer_;
    QCPItemText* hover_label_;
};
