#include "sensor/port_names.h"

// The system's own names are the COM names.
QString system_port_for(const QString& com_name) {
    return com_name;
}
