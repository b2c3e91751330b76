/*
 * Puts serial device names into the order by which COM numbers are counted. USB adapters form the
 * first group, and natural_less decides within a group.
 */
#include "sensor/port_names.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

bool is_usb_adapter(const QString& name) {
    return name.contains(QLatin1String("ttyUSB")) || name.contains(QLatin1String("ttyACM"));
}

// "ttyS10" sorts after "ttyS2": compare the text before the trailing number, then the number.
bool natural_less(const QString& a, const QString& b) {
    // The lazy prefix leaves the whole run of digits to the second group: "ttyS10" splits into
    // "ttyS" and 10, not "ttyS1" and 0.
    static const QRegularExpression trailing_number(QStringLiteral("^(.*?)(\\d+)$"));
    const auto ma = trailing_number.match(a);
    const auto mb = trailing_number.match(b);
    if (ma.hasMatch() && mb.hasMatch() && ma.captured(1) == mb.captured(1))
        return ma.captured(2).toULongLong() < mb.captured(2).toULongLong();
    return a < b;
}

} // namespace

QStringList order_serial_devices(QStringList devices) {
    std::stable_sort(devices.begin(), devices.end(), [](const QString& a, const QString& b) {
        const bool usb_a = is_usb_adapter(a);
        const bool usb_b = is_usb_adapter(b);
        if (usb_a != usb_b)
            return usb_a;
        return natural_less(a, b);
    });
    return devices;
}
