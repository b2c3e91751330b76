#pragma once

// On Windows the program is a GUI executable, which gets no console of its own. Started from a
// console, it attaches to that one, so that its diagnostic lines appear there; output that the
// console redirected (pelorin > run.log) keeps going where it was sent. Elsewhere, and when no
// console started it, it does nothing.
void attach_to_parent_console();
