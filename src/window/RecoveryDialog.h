#pragma once

#include "acquisition/Journal.h"

#include <QDialog>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class RecordingDialogs;
struct SaveProgress;

// One question about all unfinished recordings: a list of them (start, rows, damage or why one
// is left alone), where each selected entry may be saved, kept for later or discarded. The list
// shows at once from the journals' headers; a thread of the dialog's own reads them through and
// fills in their rows and damage.
class RecoveryDialog : public QDialog {
    Q_OBJECT
public:
    RecoveryDialog(std::vector<std::unique_ptr<UnfinishedJournal>> journals,
                   const QString& journal_folder, const RecordingDialogs& dialogs, QWidget* parent);
    // Stops the reading thread; journals still listed are kept for a later start.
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
        std::unique_ptr<UnfinishedJournal> journal;
        std::optional<JournalScan> scan;
        QTreeWidgetItem* item;
    };

    void scanned(int id, const JournalScan& scan);
    void describe(const Entry& entry);
    void selection_changed();
    void save_selected();
    void keep_selected();
    void discard_selected();
    std::vector<Entry*> selected_entries();
    // Deletes a journal read whole and found sound; sets any other aside.
    bool dispose(Entry& entry, QString* error);
    void drop(Entry* entry);
    void warn(const QString& text);

    const RecordingDialogs& dialogs_;
    QString set_aside_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::unique_ptr<SaveProgress> reading_; // cancels the reading thread
    std::thread reader_;
};
