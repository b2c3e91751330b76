#pragma once

#include <QString>
#include <QStringList>

// The system's meaning of COM1 … COM20. On Windows a COM name is the device's own name. Elsewhere
// COMn is the n-th serial device present, USB adapters (ttyUSB*, ttyACM*) first and then the
// others, each group in natural order (ttyS2 before ttyS10); a COMn beyond them is empty.
QString system_port_for(const QString& com_name);

// The ordering above, applied to device names such as "ttyS10" or "/dev/ttyUSB0".
QStringList order_serial_devices(QStringList devices);
