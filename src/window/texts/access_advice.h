#pragma once

#include "sensor/Pelorin.h"

#include <QString>
#include <QStringList>
#include <vector>

// One line per candidate of a scan, in the order tried ("COM3 (/dev/pts/4): no reply"), with
// the names that had no port behind them gathered into one line ("COM1, COM2, COM4–COM20: no
// port") where the first of them stood.
QStringList scan_report_lines(const std::vector<Pelorin::ScanAttempt>& report);

// The informative text of the "Communication error" box: the scan's lines and, when a port
// refused access, what to do about it.
QString scan_advice(const std::vector<Pelorin::ScanAttempt>& report);
