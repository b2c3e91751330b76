#pragma once

#include <QString>

// Why a recording's journal could not be started, as facts for the window to put in words.
struct JournalStartFailure {
    enum class Cause {
        none,                // started, or no cause the journal can name
        disk_full,           // the disk that holds the folder has no room
        folder_not_writable, // the folder cannot be made, or nothing may be made in it
    };
    Cause cause = Cause::none;
    QString folder;
};
