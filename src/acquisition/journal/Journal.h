#pragma once

#include <QString>

// Where a recording's journals live. A journal is the safety copy of one running recording on
// disk (written by JournalWriter); one left behind by a process that has gone is an
// UnfinishedJournal, which the next start offers for saving.

// The folder of this program's journals: <AppLocalDataLocation>/journals (on Linux it follows
// XDG_DATA_HOME).
QString default_journal_folder();
// Where journals with damaged or unread parts go instead of being deleted: a folder of its own
// inside the journal folder, which is not searched for unfinished recordings.
QString set_aside_folder(const QString& journal_folder);

// A journal's file name ends so, and its lock's is the journal's with this added.
extern const QString journal_suffix;
extern const QString lock_suffix;
