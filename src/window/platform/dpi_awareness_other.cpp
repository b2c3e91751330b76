#include "window/platform/dpi_awareness.h"

// Only Windows scales windows of programs that do not declare themselves DPI-aware.
void declare_dpi_awareness() {}
