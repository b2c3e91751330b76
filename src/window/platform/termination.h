#pragma once

#include <QObject>
#include <functional>

// Runs `handler` on the thread of `context`, once, when the system asks the program to end: on
// POSIX systems the signals SIGTERM (shutdown), SIGHUP (the terminal or the session went) and
// SIGINT (Ctrl+C); on Windows a console's Ctrl+C or Ctrl+Break, its closing, the logoff and the
// shutdown. Without it each of these ends the process at once, in the middle of a recording.
// Call once, from the thread of `context`, after the application object exists.
void on_termination_request(QObject* context, std::function<void()> handler);

// Once the event loop has ended and the journal is safe: if the request to end was a signal,
// ends the process by that signal with its default action, so that whoever started it (a service
// manager, a shell) sees the program ended by it rather than by itself; otherwise returns.
void end_by_termination_signal();
