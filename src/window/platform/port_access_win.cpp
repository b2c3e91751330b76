#include "window/platform/port_access.h"

PortAccessRule port_access_rule() {
    // Windows refuses a port only while another program has it open.
    return PortAccessRule::exclusive_open;
}
