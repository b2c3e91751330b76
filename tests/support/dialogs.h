#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class QFileDialog;
class QWidget;

// Modal dialogs run an event loop of their own, so a test answers them from a timer that keeps
// looking for the active modal widget while the code under test is blocked in the dialog.
class ModalWatcher : public QObject {
public:
    // `answer` gets each new modal widget once; it must close it (accept, reject, or press a
    // button). A save's progress is not a question: it is left to end by itself.
    explicit ModalWatcher(std::function<void(QWidget*)> answer);

    // What the watcher has answered so far, one entry per dialog: its class, window title and
    // text (a message box's text, a file dialog's name filters).
    const QStringList& seen() const { return seen_; }
    int count() const { return seen_.size(); }

private:
    void poll();

    std::function<void(QWidget*)> answer_;
    QTimer timer_;
    QStringList seen_;
};

// Answers: a message box with its default (or only) button; a save dialog with `file_name`
// (rejected when empty); an overwrite question with Yes; the question whether to discard a
// recording that was not saved with `unsaved` (Discard or Save).
std::function<void(QWidget*)>
answer_with_file(const QString& file_name,
                 QMessageBox::StandardButton unsaved = QMessageBox::Discard);

// Answers the save dialogs with the given names in turn (an empty name cancels) and every
// message box as answer_with_file does. The answer is given from the dialog's own event loop, so
// that a question the dialog asks while accepting (replace the file?) is answered in turn.
std::function<void(QWidget*)>
answer_in_turn(QStringList names, QMessageBox::StandardButton unsaved = QMessageBox::Discard);

// Holds each save dialog open for `hold_ms` before answering it with the next name (an empty
// name cancels); `on_shown` runs when a dialog appears and `on_answer` just before it is
// answered.
struct SlowOperator {
    int hold_ms = 0;
    QStringList names;
    QMessageBox::StandardButton unsaved = QMessageBox::Discard;
    std::function<void()> on_shown = [] {
    };
    std::function<void()> on_answer = [] {
    };

    std::function<void(QWidget*)> answer();
};
