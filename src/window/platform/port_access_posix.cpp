/*
 * Tells callers that on POSIX systems group membership governs serial ports.
 */
#include "window/platform/port_access.h"

PortAccessRule port_access_rule() {
    return PortAccessRule::group_membership;
}
