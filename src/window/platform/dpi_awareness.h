#pragma once

// Declares the process system-DPI-aware on Windows 8.1 and later, before any window exists, so
// that the window is drawn sharp on scaled displays. Elsewhere, and where the system lacks the
// call, it does nothing.
void declare_dpi_awareness();
