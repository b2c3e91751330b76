/*
 * Turns the state of unfinished recordings' journals into the sentences an operator reads: list
 * cells, dialog texts, discard questions and lines that tell how each recovery ended. Everything
 * here is a pure function from facts to a string and keeps no state, so calls may come in any
 * order. The richest path is recovery_state_text, which picks one verdict on a journal and then
 * appends remarks, drawing on the smaller texts for errors, header problems and standing. Those
 * smaller texts return an empty string for their "nothing wrong" value. Rows, clock times and save
 * failures are worded by the operator texts, so both sets read alike.
 */
#include "window/texts/recovery_texts.h"

#include "window/texts/operator_texts.h"

#include <QDateTime>
#include <QDir>
#include <cmath>

namespace {

using Standing = UnfinishedJournal::Standing;
using journal_format::StopReason;

// The details name this many journals; the rest are counted.
constexpr int most_paths = 3;

// A path that a label may wrap after each separator; a long one then never widens the dialog.
QString wrappable_path(const QString& path) {
    // Separators are made native first, so that the replacement below, which looks for the native
    // one alone, also finds those that came in as forward slashes on Windows.
    QString native = QDir::toNativeSeparators(path);
    // U+200B is a zero-width space: invisible, but a place where a line may break. The result is
    // therefore for display only; a path carrying these characters no longer names the file.
    native.replace(QDir::separator(), QString(QDir::separator()) + QChar(0x200B));
    return native;
}

// Fixed notation with two decimals, so 2.5 gives "2.50 s" and a large value never turns into an
// exponent.
QString seconds_text(double s) {
    return QString::number(s, 'f', 2) + QStringLiteral(" s");
}

QString damage_text(const JournalScan& scan) {
    QString where;
    // NaN marks a side on which no time is known. With both sides NaN, no place is named and the
    // sentence closes up without a gap, since each fragment brings its own leading space or comma.
    if (!std::isnan(scan.damage_after_s) && !std::isnan(scan.damage_before_s))
        where = QStringLiteral(" between %1 and %2")
                    .arg(seconds_text(scan.damage_after_s), seconds_text(scan.damage_before_s));
    else if (!std::isnan(scan.damage_after_s))
        where = QStringLiteral(" after %1").arg(seconds_text(scan.damage_after_s));
    else if (!std::isnan(scan.damage_before_s))
        where = QStringLiteral(" before %1").arg(seconds_text(scan.damage_before_s));
    // The foreign and misplaced counts are told as shares of the skipped records ("of them"), not
    // as further damage on top of these.
    if (scan.foreign_records > 0)
        where += QStringLiteral(", %1 of them from another journal").arg(scan.foreign_records);
    if (scan.misplaced_records > 0)
        where += QStringLiteral(", %1 of them out of their place").arg(scan.misplaced_records);
    if (scan.damaged_tail_bytes > 0)
        where += QStringLiteral(", and %1 bytes after its last record that no crash leaves")
                     .arg(scan.damaged_tail_bytes);
    return QStringLiteral("Damaged: %1 skipped (%2 bytes)%3; the rows around it are recovered.")
        .arg(scan.damaged_records == 1 ? QStringLiteral("1 record")
                                       : QStringLiteral("%1 records").arg(scan.damaged_records))
        .arg(scan.damaged_bytes)
        .arg(where);
}

// What the operator should know of a journal read through, beyond its damage.
QStringList remarks(const UnfinishedJournal& journal, const JournalScan& scan) {
    // Each remark is a full sentence with its own period, because the caller joins them with
    // single spaces.
    QStringList said;
    // Told only when there are rows, as the time shown is the last row's stamp. Every stop reason
    // other than a full disk gets the general wording.
    if (scan.rows > 0 && journal.stop_reason() != StopReason::none)
        said << QStringLiteral("The journal stopped at %1: %2.")
                    .arg(clock_text(scan.last_stamp),
                         journal.stop_reason() == StopReason::disk_full
                             ? QStringLiteral("the disk was full")
                             : QStringLiteral("it could not be written"));
    if (scan.rows_without_liquid > 0)
        said << QStringLiteral("The liquid of %1 is unknown: its name was lost to damage.")
                    .arg(rows_text(scan.rows_without_liquid));
    // With no rows there is nothing to take a start and period from; recovery_state_text then
    // reports the header problem itself as the reason the journal cannot be read.
    if (scan.rows > 0 && journal.header_problem() != HeaderProblem::none)
        said << header_problem_text(journal.header_problem()) +
                    QStringLiteral(" Its start and period are taken from its rows.");
    return said;
}

QString cannot_be_read_text(const QString& why) {
    return QStringLiteral("Cannot be read: %1").arg(why);
}

} // namespace

QString recovery_intro_text(const QString& set_aside_folder) {
    return QStringLiteral("These recordings were not saved. Select one or more of them: Save "
                          "writes each to a CSV file, Keep for later asks again at the next "
                          "start, Discard\u2026 throws them away. A journal with damaged or unread "
                          "parts is never deleted: it is set aside in %1.")
        .arg(wrappable_path(set_aside_folder));
}

QString recovery_close_tip() {
    return QStringLiteral("Keeps the recordings still listed for the next start");
}

QString recovery_started_text(const UnfinishedJournal& journal) {
    // Only a start checked before it is trusted, or one taken from the rows, is shown.
    const double start = journal.start_time();
    // Both checks must come before the conversion below: casting a NaN or a number beyond the
    // range of qint64 is undefined. The fixed 1.0 fills the second argument, so the outcome here
    // depends on the start alone.
    if (!std::isfinite(start) || !journal_format::header_values_trusted(start, 1.0))
        return QStringLiteral("unknown");
    // Seconds become whole milliseconds, so 1000.25 turns into 1000250, and are shown in local
    // time.
    return QDateTime::fromMSecsSinceEpoch(qint64(start * 1000))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString recovery_rows_estimate_text(std::size_t rows) {
    return QStringLiteral("about %1").arg(rows);
}

// The checks run from what prevents reading to what reading found, and the first three return at
// once: an error on the journal, a standing that keeps it from being read, and a scan not there
// yet. Only after them may the scan be used.
QString recovery_state_text(const UnfinishedJournal& journal) {
    if (!journal.error().none())
        return cannot_be_read_text(journal_unreadable_text(journal.error()));
    if (!journal.readable())
        return journal_standing_text(journal);
    // reading() is null until there is a scan, so this check guards the dereference below.
    if (!journal.reading())
        return QStringLiteral("Reading\u2026");
    const JournalScan& scan = *journal.reading();
    // Exactly one verdict is chosen, and the order matters: a failed scan outranks damage, and a
    // bad header counts as unreadable only when no row was found. With rows present, a bad header
    // is left to remarks(), and the verdict may still be "Intact".
    QString state;
    if (!scan.error.none())
        state = cannot_be_read_text(journal_unreadable_text(scan.error));
    else if (scan.rows == 0 && journal.header_problem() != HeaderProblem::none)
        state = cannot_be_read_text(header_problem_text(journal.header_problem()) +
                                    QStringLiteral(" No row of it could be found."));
    else if (scan.damaged())
        state = damage_text(scan);
    else
        state = QStringLiteral("Intact");
    const QStringList more = remarks(journal, scan);
    // Most verdicts end in a period, but "Intact" does not, so the joint supplies it: "Intact. The
    // journal stopped at 10:21:05: the disk was full."
    if (!more.isEmpty())
        state += (state.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) +
                 more.join(QLatin1Char(' '));
    if (journal.standing() == Standing::other_computer)
        state += QLatin1Char(' ') + journal_standing_text(journal);
    return state;
}

// Each text is a sentence closed by a period, which recovery_state_text relies on when it appends
// remarks. Only a failed opening carries a reason from outside.
QString journal_unreadable_text(const JournalUnreadable& unreadable) {
    using What = JournalUnreadable::What;
    switch (unreadable.what) {
    case What::not_opened:
        return QStringLiteral("It could not be opened: %1.").arg(unreadable.reason);
    case What::link:
        return QStringLiteral("It could not be opened: it is a link, which is not followed.");
    case What::not_plain:
        return QStringLiteral("It could not be opened: it is not a plain file.");
    case What::later_version:
        return QStringLiteral("It was written by another version of this program and cannot be "
                              "read.");
    case What::read_failed:
        return QStringLiteral("Reading it failed part way.");
    case What::none:
        break;
    }
    return QString();
}

QString header_problem_text(HeaderProblem problem) {
    switch (problem) {
    case HeaderProblem::damaged:
        return QStringLiteral("Its header is damaged.");
    case HeaderProblem::values_damaged:
        return QStringLiteral("Its start time or period is damaged.");
    case HeaderProblem::foreign:
        return QStringLiteral("Its header belongs to another journal.");
    case HeaderProblem::none:
        break;
    }
    return QString();
}

// Empty for a claimed journal, which has no obstacle to tell. A holder without a name is shown as
// "unnamed".
QString journal_standing_text(const UnfinishedJournal& journal) {
    // A lock that could not be read leaves its holder uncertain, so the text says that an instance
    // "may record" instead of "records", and a refused lock is named by its path.
    const bool lock_unread = !journal.unreadable_lock().isEmpty();
    switch (journal.standing()) {
    case Standing::in_use:
        return lock_unread ? QStringLiteral("A running instance of this program on this computer "
                                            "may record into it; it is left alone.")
                           : QStringLiteral("A running instance of this program on this computer "
                                            "records into it; it is left alone.");
    case Standing::other_computer:
        return QStringLiteral("It is held by another computer (%1), which may still be recording "
                              "into it; it is left there.")
            .arg(journal.holder().isEmpty() ? QStringLiteral("unnamed") : journal.holder());
    case Standing::disk_full:
        return QStringLiteral("The disk is full, so it cannot be taken up now; it is kept for "
                              "when there is room.");
    case Standing::lock_refused:
        return lock_unread ? QStringLiteral("Its lock %1 cannot be read or replaced; it is left "
                                            "alone.")
                                 .arg(QDir::toNativeSeparators(journal.unreadable_lock()))
                           : QStringLiteral("Its lock could not be made; it is left alone.");
    case Standing::claimed:
        break;
    }
    return QString();
}

// Both paths go into one arg() call, which replaces all markers in a single pass; in chained
// calls, a path that itself contains "%2" would be taken for a marker.
QString settle_problem_text(const UnfinishedJournal::SettleProblem& problem) {
    using What = UnfinishedJournal::SettleProblem::What;
    switch (problem.what) {
    case What::not_deleted:
        return QStringLiteral("The journal %1 could not be deleted.")
            .arg(QDir::toNativeSeparators(problem.path));
    case What::not_moved:
        return QStringLiteral("The journal %1 could not be moved to %2.")
            .arg(QDir::toNativeSeparators(problem.path), QDir::toNativeSeparators(problem.folder));
    case What::none:
        break;
    }
    return QString();
}

// Five paths give three "Journal:" lines and "and 2 more"; an empty list gives an empty string.
QString recovery_details_text(const QStringList& paths) {
    QStringList details;
    for (int i = 0; i < paths.size() && i < most_paths; ++i)
        details << QStringLiteral("Journal: %1").arg(wrappable_path(paths.at(i)));
    if (paths.size() > most_paths)
        details << QStringLiteral("and %1 more").arg(paths.size() - most_paths);
    return details.join(QLatin1Char('\n'));
}

QString discard_one_text(const QString& started, std::size_t rows) {
    return QStringLiteral("Discard the recording started at %1 with %2? It cannot be recovered "
                          "afterwards.")
        .arg(started, rows_text(rows));
}

// Worded for two or more; a single recording has its own question in discard_one_text, which can
// name its start and rows.
QString discard_many_text(std::size_t count) {
    return QStringLiteral("Discard the %1 selected recordings? They cannot be recovered "
                          "afterwards.")
        .arg(count);
}

QString discard_set_aside_text() {
    return QStringLiteral("Journals with damaged or unread parts are set aside instead of "
                          "deleted.");
}

namespace {

// Names a recording for the outcome lines below. It repeats the start check of
// recovery_started_text so that an unusable start gets a phrase of its own, instead of the word
// "unknown" where a date belongs. The journal's path is always included, which tells apart
// recordings whose starts are unknown.
QString recording_named(const UnfinishedJournal& journal) {
    const double start = journal.start_time();
    const QString journal_path = QDir::toNativeSeparators(journal.path());
    if (!std::isfinite(start) || !journal_format::header_values_trusted(start, 1.0))
        return QStringLiteral("The unfinished recording of an unknown start (journal %1)")
            .arg(journal_path);
    return QStringLiteral("The unfinished recording of %1 (journal %2)")
        .arg(recovery_started_text(journal), journal_path);
}

} // namespace

QString recovered_saved_text(const UnfinishedJournal& journal, std::size_t rows,
                             const QString& csv) {
    return QStringLiteral("%1: %2 saved to %3.")
        .arg(recording_named(journal), rows_text(rows), QDir::toNativeSeparators(csv));
}

QString recovered_discarded_text(const UnfinishedJournal& journal, std::size_t rows) {
    return QStringLiteral("%1: %2 discarded, not saved.")
        .arg(recording_named(journal), rows_text(rows));
}

// Meant for a save that failed: save_result_text is empty for one that succeeded, which would
// leave nothing after the colon.
QString recovered_not_saved_text(const UnfinishedJournal& journal, const QString& csv,
                                 const SaveResult& result) {
    return QStringLiteral("%1: saving to %2 failed: %3")
        .arg(recording_named(journal), QDir::toNativeSeparators(csv), save_result_text(result));
}
