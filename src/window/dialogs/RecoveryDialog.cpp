#include "window/dialogs/RecoveryDialog.h"

#include "acquisition/csv_writer.h"
#include "acquisition/events_writer.h"
#include "acquisition/journal/Journal.h"
#include "acquisition/journal/RecoveredEvents.h"
#include "common/thread_order.h"
#include "window/dialogs/RecordingDialogs.h"
#include "window/dialogs/SaveFlow.h"
#include "window/dialogs/open_dialog.h"
#include "window/fit_to_screen.h"
#include "window/texts/events_texts.h"
#include "window/texts/operator_texts.h"
#include "window/texts/recovery_texts.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

RecoveryDialog* RecoveryDialog::offer(const QString& journal_folder,
                                      const RecordingDialogs& dialogs, QWidget* parent) {
    auto* dialog = new RecoveryDialog(journal_folder, dialogs, parent);
    dialog->recovery_->start();
    return dialog;
}

RecoveryDialog::RecoveryDialog(const QString& journal_folder, const RecordingDialogs& dialogs,
                               QWidget* parent)
    : QDialog(parent)
    , dialogs_(dialogs) {
    setWindowTitle(QStringLiteral("Unfinished recordings"));
    setObjectName(QStringLiteral("RecoveryDialog"));
    auto* intro = new QLabel(recovery_intro_text(set_aside_folder(journal_folder)), this);
    intro->setWordWrap(true);
    list_recordings = new QTreeWidget(this);
    list_recordings->setObjectName(QStringLiteral("list_recordings"));
    list_recordings->setHeaderLabels(
        {QStringLiteral("Started"), QStringLiteral("Rows"), QStringLiteral("State")});
    list_recordings->setRootIsDecorated(false);
    list_recordings->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_recordings->setWordWrap(true);
    list_recordings->header()->setStretchLastSection(true);
    list_recordings->setMinimumWidth(640);
    label_details = new QLabel(this);
    label_details->setObjectName(QStringLiteral("label_details"));
    label_details->setWordWrap(true);
    label_details->setTextInteractionFlags(Qt::TextSelectableByMouse);

    button_save = new QPushButton(QStringLiteral("Save\u2026"), this);
    button_save->setObjectName(QStringLiteral("button_save"));
    button_keep = new QPushButton(QStringLiteral("Keep for later"), this);
    button_keep->setObjectName(QStringLiteral("button_keep"));
    button_discard = new QPushButton(QStringLiteral("Discard\u2026"), this);
    button_discard->setObjectName(QStringLiteral("button_discard"));
    button_close = new QPushButton(QStringLiteral("Close"), this);
    button_close->setObjectName(QStringLiteral("button_close"));
    button_close->setToolTip(recovery_close_tip());
    button_save->setAutoDefault(false);
    button_keep->setAutoDefault(false);
    button_discard->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(button_save);
    buttons->addWidget(button_keep);
    buttons->addWidget(button_discard);
    buttons->addStretch(1);
    buttons->addWidget(button_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(list_recordings, 1);
    layout->addWidget(label_details);
    layout->addLayout(buttons);

    connect(list_recordings, &QTreeWidget::itemSelectionChanged, this,
            &RecoveryDialog::selection_changed);
    connect(button_save, &QPushButton::clicked, this, &RecoveryDialog::save_selected);
    connect(button_keep, &QPushButton::clicked, this, &RecoveryDialog::keep_selected);
    connect(button_discard, &QPushButton::clicked, this, &RecoveryDialog::discard_selected);
    connect(button_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(this, &QDialog::finished, this, [this] {
        // A save under way was the operator's answer too: it ends, and settles its journal,
        // before the dialog goes.
        if (save_)
            connect(save_, &SaveFlow::ended, this, &QObject::deleteLater);
        else
            deleteLater();
    });
    setWindowModality(Qt::ApplicationModal);
    selection_changed();

    // The recovery's thread reports here; what it hands over after the dialog has gone is
    // dropped.
    JournalRecovery::Handlers handlers;
    handlers.claimed = [this](int id, std::unique_ptr<UnfinishedJournal> journal) {
        // Shared, so that a call dropped with the dialog still gives up its claim.
        std::shared_ptr<UnfinishedJournal> handed(std::move(journal));
        hand_over([this, id, handed] { claimed(id, handed); });
    };
    handlers.all_claimed = [this](int) {
        hand_over([this] { all_claimed(); });
    };
    handlers.read = [this](int id, const JournalScan& scan) {
        hand_over([this, id, scan] { scanned(id, scan); });
    };
    recovery_ = std::make_unique<JournalRecovery>(journal_folder, std::move(handlers));
}

RecoveryDialog::~RecoveryDialog() {
    recovery_.reset();
}

void RecoveryDialog::hand_over(std::function<void()> call) {
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(handed_mutex_);
        first = handed_.empty();
        handed_.push_back(std::move(call));
    }
    if (first)
        post_to(this, [this] { take_handed_over(); });
}

void RecoveryDialog::take_handed_over() {
    // The toolkit delivers every call posted meanwhile in one go; thousands of journals claimed
    // faster than the list takes them would hold the window that long. Taken a slice at a time,
    // the window answers in between.
    QElapsedTimer spent;
    spent.start();
    for (;;) {
        std::function<void()> call;
        {
            const std::lock_guard<std::mutex> lock(handed_mutex_);
            if (handed_.empty())
                return;
            if (spent.elapsed() >= hand_over_slice_ms) {
                post_to(this, [this] { take_handed_over(); });
                return;
            }
            call = std::move(handed_.front());
            handed_.pop_front();
        }
        call();
    }
}

void RecoveryDialog::claimed(int id, std::shared_ptr<UnfinishedJournal> journal) {
    auto entry = std::make_unique<Entry>();
    entry->id = id;
    entry->item = new QTreeWidgetItem(list_recordings);
    entry->item->setData(0, Qt::UserRole, entry->id);
    entry->journal = std::move(journal);
    describe(*entry);
    by_id_[id] = entry.get();
    entries_.push_back(std::move(entry));
    if (entries_.size() == 1) {
        // Selecting it tells the buttons.
        list_recordings->topLevelItem(0)->setSelected(true);
        // Shown with the first journal it can offer, so that a folder of many shows at once.
        fit_to_screen(this);
        show();
    }
}

void RecoveryDialog::all_claimed() {
    all_claimed_ = true;
    if (!entries_.empty())
        return;
    if (isVisible())
        accept();
    else
        deleteLater();
}

void RecoveryDialog::scanned(int id, const JournalScan& scan) {
    const auto found = by_id_.find(id);
    if (found == by_id_.end())
        return;
    Entry& entry = *found->second;
    entry.journal->set_reading(scan);
    describe(entry);
    // What may be done with it changes the buttons only if it is selected.
    if (entry.item->isSelected())
        selection_changed();
}

void RecoveryDialog::fit_columns(QTreeWidgetItem* item) {
    // Widened by the one entry that changed: measuring every entry at each of thousands of
    // journals made taking them up cost the square of their number.
    // As the item delegate measures a line of text: its advance and the focus frame's margins.
    const int margins = 2 * (list_recordings->style()->pixelMetric(QStyle::PM_FocusFrameHMargin,
                                                                   nullptr, list_recordings) +
                             1);
    for (int column = 0; column < 2; ++column) {
        const int text = list_recordings->fontMetrics().horizontalAdvance(item->text(column));
        const int wanted =
            std::max(text + margins, list_recordings->header()->sectionSizeHint(column));
        if (wanted > list_recordings->columnWidth(column) || !columns_fitted_)
            list_recordings->setColumnWidth(column, wanted);
    }
    columns_fitted_ = true;
}

void RecoveryDialog::describe(const Entry& entry) {
    const UnfinishedJournal& journal = *entry.journal;
    QTreeWidgetItem* item = entry.item;
    item->setText(0, recovery_started_text(journal));
    QString rows;
    if (journal.error().none() && journal.readable())
        rows = journal.reading() ? QString::number(journal.reading()->rows)
                                 : recovery_rows_estimate_text(journal.rows());
    const QString state = recovery_state_text(journal);
    item->setText(1, rows);
    item->setText(2, state);
    item->setToolTip(2, state);
    fit_columns(item);
}

std::vector<RecoveryDialog::Entry*> RecoveryDialog::selected_entries() {
    std::vector<Entry*> chosen;
    for (const std::unique_ptr<Entry>& entry : entries_)
        if (entry->item->isSelected())
            chosen.push_back(entry.get());
    return chosen;
}

void RecoveryDialog::selection_changed() {
    bool save = false;
    bool discard = false;
    const std::vector<Entry*> chosen = selected_entries();
    QStringList paths;
    for (Entry* entry : chosen) {
        save = save || entry->journal->can_save();
        discard = discard || entry->journal->can_discard();
        paths << entry->journal->path();
    }
    label_details->setText(recovery_details_text(paths));
    button_save->setEnabled(save);
    button_discard->setEnabled(discard);
    button_keep->setEnabled(!chosen.empty());
}

void RecoveryDialog::drop(Entry* entry) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->get() == entry) {
            by_id_.erase(entry->id);
            delete entry->item;
            entries_.erase(it);
            break;
        }
    }
    if (entries_.empty() && all_claimed_)
        accept();
    else
        selection_changed();
}

void RecoveryDialog::save_selected() {
    // One save at a time: those chosen while one runs follow it.
    for (const Entry* entry : selected_entries())
        if (entry->journal->can_save() && std::find(pending_saves_.begin(), pending_saves_.end(),
                                                    entry->id) == pending_saves_.end())
            pending_saves_.push_back(entry->id);
    if (!save_)
        save_next();
}

RecoveryDialog::Entry* RecoveryDialog::entry_by_id(int id) {
    for (const std::unique_ptr<Entry>& entry : entries_)
        if (entry->id == id)
            return entry.get();
    return nullptr;
}

void RecoveryDialog::save_next() {
    while (!pending_saves_.empty()) {
        const Entry* entry = entry_by_id(pending_saves_.front());
        pending_saves_.pop_front();
        if (entry && entry->journal->can_save()) {
            start_save(*entry);
            return;
        }
    }
    selection_changed();
}

void RecoveryDialog::start_save(const Entry& entry) {
    // The job writes from a copy of the journal's file and reports what it read into a scan it
    // shares with this dialog, which reads it once the job has ended.
    auto seen = std::make_shared<JournalScan>();
    // The events the journal can tell are gathered from the same reading as the rows.
    SaveJob::Writer writer = [file = entry.journal->file(), seen,
                              period = entry.journal->period_s()](const QString& path,
                                                                  SaveProgress* progress) {
        JournalRowEvents row_events(period);
        const bool replaced = QFileInfo::exists(path);
        const SaveResult csv = save_csv_from(
            path,
            [&file, &seen, &row_events](CsvRowWriter& out, SaveProgress* p, SaveResult* why) {
                bool written = true;
                *seen = file.scan(
                    [&out, &written, &row_events](const AcquisitionRow& row,
                                                  const QStringList& liquids) {
                        row_events.row(row, liquids);
                        written = out.row(row, liquids);
                        return written;
                    },
                    p,
                    [&row_events](const journal_format::Record& record) {
                        row_events.record(record);
                    });
                if (written && !seen->error.none())
                    *why = SaveResult{SaveResult::Outcome::journal_unreadable,
                                      {},
                                      journal_unreadable_text(seen->error)};
                return written && seen->complete;
            },
            progress);
        return save_events_beside(csv, path, recovered_events(file, *seen, row_events), replaced,
                                  events_words());
    };
    // Beside the window, not in this dialog: a close meanwhile leaves the save to end by itself.
    auto* flow = new SaveFlow(dialogs_, SaveRequest{std::move(writer), entry.journal->start_time()},
                              parentWidget());
    save_ = flow;
    const std::shared_ptr<UnfinishedJournal> journal = entry.journal;
    connect(flow, &SaveFlow::write_failed, this,
            [this, journal](const QString& path, const SaveResult& result) {
                dialogs_.log(recovered_not_saved_text(*journal, path, result));
            });
    connect(flow, &SaveFlow::ended, flow, &QObject::deleteLater);
    connect(flow, &SaveFlow::ended, this, [this, id = entry.id, seen, flow](bool saved) {
        save_ended(id, saved, *seen, flow->path(), flow->result().events);
    });
    flow->start();
}

void RecoveryDialog::save_ended(int id, bool saved, const JournalScan& seen, const QString& csv,
                                const SaveResult::Beside& events) {
    save_.clear();
    if (!saved) {
        // The operator cancelled: the rest stays selected.
        pending_saves_.clear();
        selection_changed();
        return;
    }
    // A dialog closed during the save asks for no further file.
    const auto go_on = [this] {
        if (isVisible())
            save_next();
        else
            pending_saves_.clear();
    };
    if (Entry* entry = entry_by_id(id)) {
        // What the save itself read decides, as the file may have changed since the list.
        entry->journal->set_reading(seen);
        dialogs_.log(recovered_saved_text(*entry->journal, seen.rows, csv));
        if (!events.taken.isEmpty())
            dialogs_.log(events_moved_text(events.taken, events.path));
        UnfinishedJournal::SettleProblem problem;
        const bool settled = !entry->journal->can_discard() || entry->journal->settle(&problem);
        drop(entry);
        if (!settled) {
            dialogs_.log(settle_problem_text(problem));
            // The next file is asked for once the operator has read why this one stays.
            if (isVisible()) {
                warn(settle_problem_text(problem), go_on);
                return;
            }
            warn(settle_problem_text(problem));
        }
    }
    go_on();
}

void RecoveryDialog::warn(const QString& text, std::function<void()> closed) {
    if (!isVisible()) {
        // Over the window once this list has closed, as the list goes when its save has ended;
        // nothing of the list follows it.
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok,
                                    parentWidget());
        fit_message_box(*box);
        open_dialog(box, parentWidget());
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    fit_message_box(*box);
    open_dialog(box, this, [closed = std::move(closed)](int) {
        if (closed)
            closed();
    });
}

void RecoveryDialog::keep_selected() {
    for (Entry* entry : selected_entries())
        drop(entry);
}

void RecoveryDialog::discard_selected() {
    std::vector<Entry*> chosen;
    bool any_set_aside = false;
    for (Entry* entry : selected_entries()) {
        if (!entry->journal->can_discard())
            continue;
        chosen.push_back(entry);
        any_set_aside = any_set_aside || !entry->journal->sound();
    }
    if (chosen.empty())
        return;
    QString question;
    if (chosen.size() == 1) {
        const Entry& entry = *chosen.front();
        const std::size_t rows = entry.journal->rows();
        question = discard_one_text(recovery_started_text(*entry.journal), rows);
    } else {
        question = discard_many_text(chosen.size());
    }
    auto* confirm = new QMessageBox(QMessageBox::Warning, QStringLiteral("Discard recording?"),
                                    question, QMessageBox::Discard | QMessageBox::Cancel, this);
    if (any_set_aside)
        confirm->setInformativeText(discard_set_aside_text());
    confirm->setDefaultButton(QMessageBox::Cancel);
    fit_message_box(*confirm);
    // By their ids: an entry may have gone while the question stood.
    std::vector<int> ids;
    for (const Entry* entry : chosen)
        ids.push_back(entry->id);
    open_dialog(confirm, this, [this, ids](int result) {
        if (result == QMessageBox::Discard)
            discard(ids);
    });
}

void RecoveryDialog::discard(const std::vector<int>& ids) {
    QStringList errors;
    for (const int id : ids) {
        Entry* const entry = entry_by_id(id);
        if (!entry)
            continue;
        UnfinishedJournal::SettleProblem problem;
        // Named as the list showed it, before a damaged journal is set aside.
        const QString discarded = recovered_discarded_text(*entry->journal, entry->journal->rows());
        if (entry->journal->settle(&problem)) {
            dialogs_.log(discarded);
        } else {
            errors << settle_problem_text(problem);
            dialogs_.log(errors.back());
        }
        drop(entry);
    }
    if (!errors.isEmpty())
        warn(errors.join(QLatin1Char('\n')));
}
