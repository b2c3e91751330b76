#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <optional>
#include <vector>

class QCPGraph;
class QCPItemText;
class QCPItemTracer;
class QCustomPlot;
class QIODevice;
class QKeyEvent;
class QMouseEvent;

// The scrolling flow-rate chart. It is handed its samples, taken on a grid of period F, and once
// they span more than the display window T it draws only the newest. The operator may zoom,
// pan, pause, read a value under the cursor and save a picture; none of that changes which
// samples are taken.
class FlowChart : public QObject {
    Q_OBJECT
public:
    explicit FlowChart(QCustomPlot* canvas);

    // Appends `count` samples of `flowrate` (a gap when missing), then redraws once.
    void add_samples(std::optional<double> flowrate, std::size_t count = 1);
    // Starts again with T, F and one sample at position 0, taken at `now`; draws nothing.
    void restart(double display_time, double display_freq, std::optional<double> flowrate,
                 double now);
    void set_origin(double now) { time0_graph = now; }
    // What Reset Graph does to the view, accepted or not: back to following the newest samples.
    void return_to_following();

    // Following, the axes autoscale to the newest samples; a zoom, a pan or a pause stops it.
    bool following() const { return following_ && !paused_; }
    void follow();
    // Paused, the picture stands still while samples go on being taken; resuming follows again.
    bool paused() const { return paused_; }
    void set_paused(bool paused);
    // What the hover label shows: time and flow of the sample nearest the cursor, empty when
    // nothing is shown.
    QString hover_text() const;
    // The mark over the plot: "Paused", "Not following" while zoomed or panned, else empty.
    QString mark_text() const;
    // Gives the chart the keyboard, for a shortcut of the window: it stays out of the Tab order.
    void take_focus() const;
    // The local date and time ("yyyy-MM-dd HH:mm:ss") of the newest sample the graph holds, as
    // a saved picture carries it; empty while it holds none.
    QString picture_stamp() const;
    // Asks for a file and writes the chart as shown, as PNG or PDF.
    void save_picture();
    // Writes the chart as shown to `file_name`, PDF for a ".pdf" name and PNG otherwise; the
    // reason when it fails, empty on success. A failure leaves no file behind. The picture
    // carries the local date and time of its newest sample instead of the mark.
    QString write_picture(const QString& file_name) const;

    QCustomPlot* canvas;
    QCPGraph* ligneF;
    // Positions in seconds and flow rates; a missing or not-a-number rate is NaN, a gap.
    std::vector<double> x_data;
    std::vector<double> y_flow_data;
    std::optional<double> time0_graph;
    double display_time_float = 30.0;
    double display_freq_float = 1.0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void draw();
    void hand_points();
    void autoscale();
    void show_menu(const QPoint& pos);
    void update_mark();
    bool handle_key(const QKeyEvent& key);
    void zoom_keys(double factor);
    void pan(Qt::Orientation orientation, double fraction);
    QString draw_picture(QIODevice& out, int width, int height, bool pdf) const;
    // Places the tracer and label for the cursor at `pos`; `redraw` repaints their layer alone.
    void show_hover(const QPoint& pos, bool redraw = true);
    void hide_hover();
    void view_moved();

    // The graph holds the samples x_data[drawn_from_, drawn_to_) while `graph_in_step_`, so that
    // a new sample is added and the oldest dropped instead of handing over the whole window.
    bool graph_in_step_ = false;
    std::size_t drawn_from_ = 0;
    std::size_t drawn_to_ = 0;
    // The origin of the positions the graph holds, which a restart replaces before they go.
    std::optional<double> drawn_time0_;

    bool following_ = true;
    bool paused_ = false;
    // Set while the chart moves its own axes, so that only the operator's moves stop following.
    bool steering_ = false;
    std::optional<QPoint> hover_pos_;
    // Shows the mark_text(); the picture's time stamp takes its place in a saved picture.
    QCPItemText* paused_label_;
    QCPItemText* stamp_label_;
    QCPItemTracer* tracer_;
    QCPItemText* hover_label_;
};
