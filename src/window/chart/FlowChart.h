#pragma once

#include "session/Alarms.h"
#include "session/SensorEpisode.h"
#include "window/chart/ChartAlarmMarks.h"
#include "window/chart/ChartSamples.h"
#include "window/chart/ChartShades.h"
#include "window/chart/ChartStatistics.h"

#include <QObject>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class ChartEdgeMarks;
class ChartInteraction;
class QCPGraph;
class QCPItemText;
class QCustomPlot;

// The flow-rate chart as the operator sees it. Following, it draws the newest samples of a
// full window, autoscaled; once zoomed or panned it stays where the operator put it and can
// reach every sample since the restart. Whatever the view, the samples drawn are thinned to
// the pixels that show them, a strip below the plot tells the statistics of what is shown, and
// samples beyond the flow axis are marked at the edge they leave by.
class FlowChart : public QObject {
    Q_OBJECT
public:
    explicit FlowChart(QCustomPlot* canvas);
    ~FlowChart() override;

    // Appends `count` samples of `flowrate` (a gap when missing or not finite), then redraws
    // once. `measuring` is false while the sensor says its flow is no measurement.
    void add_samples(std::optional<double> flowrate, std::size_t count = 1, bool measuring = true);
    // Starts again with T, F and one sample at position 0, taken at `now`; draws nothing.
    void restart(double display_time, double display_freq, std::optional<double> flowrate,
                 double now, bool measuring = true);
    void set_origin(double now) { samples_.set_origin(now); }
    // What an accepted Reset Graph does to the view: following again, autoscaled, with
    // the flow axis's options off.
    void return_to_following();
    const ChartSamples& samples() const { return samples_; }

    // Following, the axes autoscale to the newest samples; a zoom, a pan or a pause stops it.
    bool following() const { return following_ && !paused_; }
    void follow();
    // Paused, the picture stands still while samples go on being taken; resuming follows again.
    bool paused() const { return paused_; }
    void set_paused(bool paused);
    // Keeps the flow axis where it is while the chart goes on following in time.
    bool fixed_flow_range() const { return fixed_flow_range_; }
    void set_fixed_flow_range(bool fixed);
    // Autoscaling keeps zero within the flow axis.
    bool include_zero() const { return include_zero_; }
    void set_include_zero(bool include);

    // The samples whose statistics the corner shows: the drawn ones while following, those in
    // the visible time span otherwise.
    SampleSummary shown_statistics() const;
    // Shades the spans of these episodes behind the line, redrawing only when they changed.
    void set_marks(std::vector<SensorEpisode> marks);
    const std::vector<SensorEpisode>& marks() const { return shades_.episodes(); }
    // Marks the spans of these alarms along the top, redrawing only when they changed.
    void set_alarm_marks(std::vector<Alarm> alarms);
    const std::vector<Alarm>& alarm_marks() const { return alarm_marks_.alarms(); }
    // What the shaded spans at chart position `x` (seconds) are, one a line; empty for none.
    QString marks_at(double x) const;
    // What the hover label shows: time and flow of the sample nearest the cursor, empty when
    // nothing is shown.
    QString hover_text() const;
    // Where the hover box stands on the canvas; empty while none is shown.
    QRectF hover_box() const;
    // The mark over the plot: "Paused", "Not following" while zoomed or panned, else empty.
    QString mark_text() const;
    // Gives the chart the keyboard, for a shortcut of the window: it stays out of the Tab order.
    void take_focus() const;
    // The local date and time ("yyyy-MM-dd HH:mm:ss") of the newest sample in view, as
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

private:
    struct Drawn {
        std::size_t restarts = 0;
        std::size_t from = 0;
        std::size_t to = 0;
        // The graph holds the samples themselves, not a thinned set of them.
        bool exact = false;
        std::optional<double> time0;
    };

    void draw();
    // Hands the graph what the view shows, adding the new samples alone where it can.
    void hand_points();
    void autoscale();
    // Sets the flow axis to these values (found: there are some), zero included when asked.
    void fit_flow(bool found, QCPRange values);
    // Fits the flow axis to the samples in the time axis's view.
    void fit_flow_to_view();
    void view_moved(bool time);
    // Runs before every replot, the operator's zooms and a resize included.
    void prepare_replot();
    void update_mark();
    void update_statistics();
    // The samples the graph may show: all of them, or those taken before a pause.
    std::size_t drawable() const;
    void replot();

    ChartSamples samples_;
    Drawn drawn_;
    bool points_stale_ = false;
    bool following_ = true;
    bool paused_ = false;
    std::size_t paused_at_ = 0;
    bool fixed_flow_range_ = false;
    bool include_zero_ = false;
    // Set while the chart moves its own axes, so that only the operator's moves stop following.
    bool steering_ = false;
    // Which axes the operator moved since the last replot.
    bool time_moved_ = false;
    bool flow_moved_ = false;
    // The canvas size the plot's layout was last made for.
    QSize laid_out_for_;
    // Shows the mark_text(); the picture's time stamp takes its place in a saved picture.
    QCPItemText* paused_label_;
    QCPItemText* stamp_label_;
    ChartStatistics* statistics_;
    ChartEdgeMarks* edge_marks_;
    ChartShades shades_;
    ChartAlarmMarks alarm_marks_;
    std::unique_ptr<ChartInteraction> interaction_;
};
