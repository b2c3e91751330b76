#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/Journal.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <limits>

class QLabel;
class QWidget;
struct SaveProgress;

// The questions a recording can raise: where to save it, whether it may be thrown away, and
// what to do with those that a crash left behind. Each is a real modal dialog over the window.
class RecordingDialogs {
public:
    // Writes a CSV file at the path given and returns why it failed (empty on success); runs on
    // a thread of its own, reporting to and watching `progress`.
    using SaveJob = std::function<QString(const QString& path, SaveProgress* progress)>;

    explicit RecordingDialogs(QWidget* parent);

    // The save dialog; an empty name when cancelled. It proposes a name from the recording's
    // `started` (a clock reading; none if not finite) in the folder saved to last.
    QString ask_csv_file_name(double started = std::numeric_limits<double>::quiet_NaN()) const;
    // Offers the save dialog until `rows` are saved (true) or the operator cancels the dialog or
    // the writing (false). The writing runs off the window's thread with a progress dialog.
    bool save_with_dialog(const AcquisitionData& rows) const;
    bool save_with_dialog(const SaveJob& save,
                          double started = std::numeric_limits<double>::quiet_NaN()) const;
    // Asks whether a recording of `rows` that was not saved may be thrown away.
    bool confirm_discard(std::size_t rows) const;
    // Asks whether closing the window may stop the recording running since `since` (a clock
    // reading): true for "Stop and close".
    bool confirm_close_while_recording(double since, std::size_t rows) const;
    // Offers the save dialog for a stopped recording until it is saved (true) or its discard
    // is confirmed (false); returns false at once if it has no rows.
    bool save_recording(const AcquisitionData& rows) const;
    // Asks once, in one list, about every unfinished recording in `journal_folder`: each may be
    // saved, kept for later or discarded. Shows nothing if there are none.
    void offer_unfinished_recordings(const QString& journal_folder) const;

    // Runs `job` on a thread of its own while the window keeps answering; a progress dialog
    // shows if it takes long, and its Cancel sets `progress->cancel`. Returns the job's result.
    QString run_with_progress(const std::function<QString(SaveProgress*)>& job,
                              SaveProgress& progress) const;

private:
    QWidget* parent_;
    // Where the last save of this run went; the documents folder before the first. Nothing of
    // it outlives the run.
    mutable QString last_folder_;
};

class QMessageBox;

// Lets a message box grow to show all of its text once it has sized itself: its own sizing
// takes the label's width before the text is wrapped, which leaves a long text (a long path)
// cut at the top and bottom.
void fit_message_box(QMessageBox& box);
