#pragma once

#include <optional>

// Reads the program's own options (--help, --version) before any window or display is needed,
// so that both work on a machine without one. The toolkit's own options (-platform, -style, ...)
// are left for the application to take, as they always were. Returns the exit status when the
// program ends here; without arguments it prints nothing and lets the program start.
std::optional<int> handle_command_line(int argc, char** argv);
