#pragma once

#include "acquisition/journal/UnfinishedJournal.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Takes up the unfinished journals of a folder on a thread of its own, so that however many
// there are, the window goes on answering: first it claims them one by one, handing each over
// as it is claimed, then it reads each readable one through. The handlers are called on that
// thread, in this order: `claimed` for each journal, `all_claimed` once, `read` for each
// readable journal by the number `claimed` gave it.
class JournalRecovery {
public:
    struct Handlers {
        std::function<void(int id, std::unique_ptr<UnfinishedJournal> journal)> claimed;
        std::function<void(int journals)> all_claimed;
        std::function<void(int id, const JournalScan& scan)> read;
    };

    JournalRecovery(QString folder, Handlers handlers);
    // Stops the thread at the next journal or within a read, and waits for it.
    ~JournalRecovery();
    JournalRecovery(const JournalRecovery&) = delete;
    JournalRecovery& operator=(const JournalRecovery&) = delete;

    void start();

private:
    void run();

    const QString folder_;
    const Handlers handlers_;
    std::unique_ptr<SaveProgress> reading_; // its cancel stops the thread
    std::thread thread_;
};
