#pragma once

#include "acquisition/csv_writer.h"
#include "acquisition/journal/JournalRecovery.h"

#include <QDialog>
#include <QPointer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class RecordingDialogs;
class SaveFlow;

// One question about all unfinished recordings: a list of them (start, rows, damage or why one
// is left alone), where each selected entry may be saved, kept for later or discarded. The
// journals are claimed and read through beside the window; the dialog shows itself as soon as
// the first one can be offered, fills in their rows and damage as they are read, and closes
// itself unseen if there is none.
class RecoveryDialog : public QDialog {
    Q_OBJECT
public:
    // Starts looking in `journal_folder`; the dialog deletes itself once it is answered or has
    // nothing to offer.
    static RecoveryDialog* offer(const QString& journal_folder, const RecordingDialogs& dialogs,
                                 QWidget* parent);
    // Stops the claiming and reading; journals still listed are kept for a later start.
    ~RecoveryDialog() override;

    QTreeWidget* list_recordings;
    QLabel* label_details;
    QPushButton* button_save;
    QPushButton* button_keep;
    QPushButton* button_discard;
    QPushButton* button_close;

private:
    struct Entry {
        int id;
        std::shared_ptr<UnfinishedJournal> journal;
        QTreeWidgetItem* item;
    };

    RecoveryDialog(const QString& journal_folder, const RecordingDialogs& dialogs, QWidget* parent);
    // Called on the recovery's thread: queues `call` for the window's.
    void hand_over(std::function<void()> call);
    void take_handed_over();
    void claimed(int id, std::shared_ptr<UnfinishedJournal> journal);
    void all_claimed();
    void scanned(int id, const JournalScan& scan);
    void describe(const Entry& entry);
    void fit_columns(QTreeWidgetItem* item);
    void selection_changed();
    // Saves the selected entries one after the other, each as a save beside the window; a save
    // the operator cancels ends the round.
    void save_selected();
    void save_next();
    void start_save(const Entry& entry);
    // The save of entry `id` to `csv` ended; `seen` is what it read of the journal.
    // `events`: where the recording's events went, told when their own name was taken.
    void save_ended(int id, bool saved, const JournalScan& seen, const QString& csv,
                    const SaveResult::Beside& events);
    Entry* entry_by_id(int id);
    void keep_selected();
    void discard_selected();
    // Discards the entries of these ids that are still listed, once the operator has confirmed.
    void discard(const std::vector<int>& ids);
    std::vector<Entry*> selected_entries();
    void drop(Entry* entry);
    // Says `text` in a box over the list; `closed` follows its answer.
    void warn(const QString& text, std::function<void()> closed = {});

    const RecordingDialogs& dialogs_;
    // The entries still to be saved in this round, and the save under way.
    std::deque<int> pending_saves_;
    QPointer<SaveFlow> save_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::map<int, Entry*> by_id_;
    // What the recovery's thread has handed over and the window has not yet taken.
    static constexpr qint64 hand_over_slice_ms = 10;
    std::mutex handed_mutex_;
    std::deque<std::function<void()>> handed_;
    bool columns_fitted_ = false;
    bool all_claimed_ = false;
    std::unique_ptr<JournalRecovery> recovery_;
};
