#include "sensor/port_names.h"

#include <QRegularExpression>
#include <QSerialPortInfo>

// COMn is the n-th serial device in order_serial_devices's order: the system's names (ttyS0)
// mean nothing to an operator who was told "COM3".
QString system_port_for(const QString& com_name) {
    static const QRegularExpression com_pattern(QStringLiteral("^COM([1-9]\\d*)$"));
    const auto match = com_pattern.match(com_name);
    if (!match.hasMatch())
        return {};
    const int index = match.captured(1).toInt() - 1;
    QStringList devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        devices << info.systemLocation();
    devices = order_serial_devices(devices);
    return index < devices.size() ? devices.at(index) : QString();
}
