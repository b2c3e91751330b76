/*
 * Works in two passes on one thread: claiming gives each journal away to a handler and keeps a
 * copy of its file value if readable, then those copies are scanned in claim order. The
 * destructor's cancel flag is checked throughout both.
 */
#include "acquisition/journal/JournalRecovery.h"

#include "acquisition/csv_writer.h"
#include "common/platform_calls.h"

#include <utility>
#include <vector>

JournalRecovery::JournalRecovery(QString folder, Handlers handlers)
    : folder_(std::move(folder))
    , handlers_(std::move(handlers))
    , reading_(std::make_unique<SaveProgress>()) {}

JournalRecovery::~JournalRecovery() {
    reading_->cancel.store(true);
    // Not joinable if start() was never called; otherwise the thread must end before the members
    // it uses are destroyed.
    if (thread_.joinable())
        thread_.join();
}

void JournalRecovery::start() {
    if (!thread_.joinable())
        thread_ = std::thread(&JournalRecovery::run, this);
}

void JournalRecovery::run() {
    name_this_thread("recovery");
    // The files are values: they are read here while their journals are handed over.
    std::vector<std::pair<int, JournalFile>> to_read;
    int count = 0;
    const bool whole = claim_unfinished_journals(
        folder_, [this, &to_read, &count](std::unique_ptr<UnfinishedJournal> journal) {
            if (reading_->cancel.load())
                return false;
            const int id = count++;
            // Must come before the move below, which leaves `journal` null.
            if (journal->readable())
                to_read.emplace_back(id, journal->file());
            handlers_.claimed(id, std::move(journal));
            return true;
        });
    if (!whole || reading_->cancel.load())
        return;
    handlers_.all_claimed(count);
    // Reading through a 24-hour journal takes a while; the list answers meanwhile.
    for (const auto& [id, file] : to_read) {
        if (reading_->cancel.load())
            return;
        const JournalScan scan = file.scan({}, reading_.get());
        // A scan cut short by the cancel holds partial counts, so it is not reported.
        if (reading_->cancel.load())
            return;
        handlers_.read(id, scan);
    }
}
