#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/SaveJob.h"
#include "acquisition/journal/Journal.h"

#include <QPointer>
#include <QString>
#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

class QDialog;
class QLabel;
class QMessageBox;
class QObject;
class QWidget;

// The questions a recording can raise: where to save it, whether it may be thrown away, and
// what to do with those that a crash left behind. Each is a real modal dialog over the window,
// opened without waiting: each call returns at once, and its answer comes to the function given,
// unless `context` has gone by then.
class RecordingDialogs {
public:
    explicit RecordingDialogs(QWidget* parent);

    // The save dialog; `answered` gets an empty name when it is cancelled. It proposes a name
    // from the recording's `started` (a clock reading; none if not finite) in the folder saved
    // to last.
    void ask_csv_file_name(double started, const QObject* context,
                           std::function<void(const QString& path)> answered) const;
    // Says why the save to `path` failed; the operator may then choose another file, once the
    // box is closed (`closed`).
    void tell_save_failed(const QString& path, const SaveResult& result, const QObject* context,
                          std::function<void()> closed) const;
    // Says that the CSV at `path` was saved but the file of its events was not.
    void tell_events_not_saved(const QString& path, const SaveResult& result,
                               const QObject* context, std::function<void()> closed) const;
    // Asks whether a recording of `rows` that was not saved may be thrown away.
    void confirm_discard(std::size_t rows, const QObject* context,
                         std::function<void(bool discard)> answered) const;
    // Asks whether closing the window may stop the recording running since `since` (a clock
    // reading): true for "Stop and close", which calls `stop` before the question goes and
    // shows the count it returns, the recording's last.
    void confirm_close_while_recording(double since, std::size_t rows,
                                       std::function<std::size_t()> stop, const QObject* context,
                                       std::function<void(bool stop_and_close)> answered) const;
    // Whether the close question stands.
    bool close_question_open() const { return !close_question_.isNull(); }
    // The recording goes on while that question waits: its count follows the window's, given
    // here whenever the window tells it, so that both say one number. Nothing while none waits.
    void recount_close_question(std::size_t rows) const;
    // Asks once, in one list, about every unfinished recording in `journal_folder`: each may be
    // saved, kept for later or discarded. Shows nothing if there are none. Returns at once: the
    // journals are claimed beside the window, and the list shows when the first one is.
    void offer_unfinished_recordings(const QString& journal_folder) const;

    // From now on every question is answered at once as cancelled, and no new one is shown:
    // the program is ending. The questions standing are cancelled now.
    void end_questions();
    bool questions_ended() const { return ended_; }

    // The window the dialogs stand over.
    QWidget* parent_widget() const { return parent_; }

    // Where what the dialogs did goes in the run's log (a recovered recording saved or
    // discarded, a save that failed): the window's log, said at the window's now.
    void set_log(std::function<void(const QString& text)> log) { log_ = std::move(log); }
    void log(const QString& text) const {
        if (log_)
            log_(text);
    }

private:
    // A box of `icon` (a QMessageBox::Icon) with only OK; `closed` follows its answer.
    void tell(int icon, const QString& title, const QString& text, const QObject* context,
              std::function<void()> closed) const;
    // Opens `dialog` as one of this run's questions.
    void open_question(QDialog* dialog, const QObject* context,
                       std::function<void(int result)> answered) const;

    QWidget* parent_;
    mutable std::vector<QPointer<QDialog>> open_;
    // Where the last save of this run went; the documents folder before the first. Nothing of
    // it outlives the run.
    mutable QString last_folder_;
    // The close question while it waits, and the start it names.
    mutable QPointer<QMessageBox> close_question_;
    mutable double close_since_ = 0;
    bool ended_ = false;
    std::function<void(const QString& text)> log_;
};
