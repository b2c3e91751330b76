#pragma once

#include <QString>

// The folder of the run's log files: the user's state folder for this program (on Linux
// $XDG_STATE_HOME/pelorin, by default ~/.local/state/pelorin), named after the application,
// so that the demo keeps its own apart. Read each time: a test points it elsewhere.
QString default_run_log_folder();
