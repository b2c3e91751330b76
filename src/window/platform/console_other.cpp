#include "window/platform/console.h"

// Only Windows starts a GUI executable without the console it was started from.
void attach_to_parent_console() {}
