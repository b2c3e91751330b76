#pragma once

#include <functional>

class QDialog;
class QObject;

// Opens `dialog` with open() and returns at once: nothing waits for the operator, so every timer
// and port of the program goes on while the question stands. Once it is answered, `answered`
// gets its result (a message box's standard button, or QDialog::Accepted / Rejected) while the
// dialog can still be read, and the dialog goes. Nothing is called once `context` has gone.
void open_dialog(QDialog* dialog, const QObject* context,
                 std::function<void(int result)> answered = {});
