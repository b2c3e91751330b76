#pragma once

#include "session/Alarms.h"

#include <vector>

class QCPItemRect;
class QCustomPlot;

// The spans in which alarms stood, as a red band along the top of the plot, from each alarm's
// call to its cause's end (to the edge while it lasts), placed by their time since the chart's
// origin as the shades are.
class ChartAlarmMarks {
public:
    // The band's height, as a part of the plot's.
    static constexpr double band_height = 0.04;

    explicit ChartAlarmMarks(QCustomPlot* canvas);

    // Takes these alarms; false when their spans are the ones already marked.
    bool set(std::vector<Alarm> alarms);
    const std::vector<Alarm>& alarms() const { return alarms_; }
    void place(double origin);

private:
    QCustomPlot* canvas_;
    std::vector<Alarm> alarms_;
    std::vector<QCPItemRect*> rects_;
};
