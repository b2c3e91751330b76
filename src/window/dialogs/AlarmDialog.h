#pragma once

#include "session/Alarms.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QDoubleSpinBox;

// Sets which alarms are on, after how long, and the flow band. The window opens it with open()
// and takes settings() when it is accepted.
class AlarmDialog : public QDialog {
    Q_OBJECT
public:
    AlarmDialog(const AlarmSettings& settings, QWidget* parent);

    // The alarms as the dialog shows them now.
    AlarmSettings settings() const;

    QCheckBox* check_lost;
    QCheckBox* check_quiet;
    QCheckBox* check_not_measuring;
    QDoubleSpinBox* spin_sensor_after;
    QCheckBox* check_clogging;
    QCheckBox* check_flow_band;
    QDoubleSpinBox* spin_low;
    QDoubleSpinBox* spin_high;
    QDoubleSpinBox* spin_band_after;
    QDialogButtonBox* buttons;

private:
    // A band whose low end lies above its high end would hold no flow: OK waits for a band.
    void check_band();
};
