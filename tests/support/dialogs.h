#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class QFileDialog;
class QMessageBox;
class QWidget;

// Modal dialogs run an event loop of their own, so a test answers them from a timer that keeps
// looking for the active modal widget while the code under test is blocked in the dialog.
class ModalWatcher : public QObject {
public:
    // `answer` gets each new modal widget once; it must close it (accept, reject, or press a
    // button).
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
// (rejected when empty); an overwrite question with Yes.
std::function<void(QWidget*)> answer_with_file(const QString& file_name);
