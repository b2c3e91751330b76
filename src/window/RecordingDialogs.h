#pragma once

#include "acquisition/AcquisitionRow.h"
#include "acquisition/Journal.h"

#include <QString>
#include <cstddef>

class QWidget;

// The questions a recording can raise: where to save it, whether it may be thrown away, and
// what to do with one that a crash left behind. Each is a real modal dialog over the window.
class RecordingDialogs {
public:
    explicit RecordingDialogs(QWidget* parent);

    // The save dialog; an empty name when cancelled.
    QString ask_csv_file_name() const;
    // Offers the save dialog until `rows` are saved (true) or the operator cancels (false).
    bool save_with_dialog(const AcquisitionData& rows) const;
    // Asks whether a recording of `rows` that was not saved may be thrown away.
    bool confirm_discard(std::size_t rows) const;
    // Asks whether closing the window may stop the recording running since `since` (a clock
    // reading): true for "Stop and close".
    bool confirm_close_while_recording(double since, std::size_t rows) const;
    // Offers an unfinished recording for saving, keeping or discarding; removes its journal
    // once it is saved or discarded.
    void offer_unfinished(UnfinishedJournal& journal) const;

private:
    QWidget* parent_;
};
