#pragma once

#include "session/SensorEpisode.h"

#include <QString>
#include <vector>

class QCPItemRect;
class QCustomPlot;

// The spans the chart shades behind the line: the sensor's episodes as the session keeps them,
// placed by their time since the chart's origin.
class ChartShades {
public:
    explicit ChartShades(QCustomPlot* canvas);

    // Takes these episodes; false when they are the ones already shaded, so that the caller
    // redraws only for a change.
    bool set(std::vector<SensorEpisode> episodes);
    const std::vector<SensorEpisode>& episodes() const { return episodes_; }
    // Places the shades on the time axis's view as it is now, for a chart whose position 0 is
    // the wall-clock `origin`.
    void place(double origin);
    // What the shaded spans at chart position `x` (seconds) are, one a line; empty for none.
    QString at(double origin, double x) const;

private:
    QCustomPlot* canvas_;
    std::vector<SensorEpisode> episodes_;
    std::vector<QCPItemRect*> rects_;
};
