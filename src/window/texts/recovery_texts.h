#pragma once

#include "acquisition/SaveJob.h"
#include "acquisition/journal/JournalRecovery.h"

#include <QString>
#include <QStringList>
#include <cstddef>

// The words of the list of unfinished recordings, from what the journals' reading found.

// What the list is and what its buttons do; damaged journals go to `set_aside_folder`.
QString recovery_intro_text(const QString& set_aside_folder);
QString recovery_close_tip();
// A journal's start as the list shows it; "unknown" for one that is not trusted.
QString recovery_started_text(const UnfinishedJournal& journal);
// The rows column while the journal is still read: an estimate.
QString recovery_rows_estimate_text(std::size_t rows);
// The state column: why it cannot be read, that it is read, its damage and remarks, or intact.
QString recovery_state_text(const UnfinishedJournal& journal);
// Why a journal cannot be read at all: "It could not be opened: …." and the like.
QString journal_unreadable_text(const JournalUnreadable& unreadable);
// Why a journal's header is not trusted; empty for one that is.
QString header_problem_text(HeaderProblem problem);
// Why a journal that is not claimed is left alone; empty for a claimed one.
QString journal_standing_text(const UnfinishedJournal& journal);
// Why a journal could not be deleted or set aside.
QString settle_problem_text(const UnfinishedJournal::SettleProblem& problem);
// The details line of the selected journals: the first few paths and how many more.
QString recovery_details_text(const QStringList& paths);
// The question before discarding: one journal started at `started` with `rows`, or `count`.
QString discard_one_text(const QString& started, std::size_t rows);
QString discard_many_text(std::size_t count);
QString discard_set_aside_text();

// What the run's log keeps of an unfinished recording of the list, named by its start and its
// journal: its `rows` saved to `csv`, discarded, or why the save to `csv` failed.
QString recovered_saved_text(const UnfinishedJournal& journal, std::size_t rows,
                             const QString& csv);
QString recovered_discarded_text(const UnfinishedJournal& journal, std::size_t rows);
QString recovered_not_saved_text(const UnfinishedJournal& journal, const QString& csv,
                                 const SaveResult& result);
