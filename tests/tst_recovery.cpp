#include "acquisition/csv_writer.h"
#include "acquisition/events_writer.h"
#include "acquisition/journal/Journal.h"
#include "acquisition/journal/JournalWriter.h"
#include "acquisition/journal/UnfinishedJournal.h"
#include "common/clock.h"
#include "common/numbers.h"
#include "support/FullDisk.h"
#include "support/OfferedRows.h"
#include "support/RecordingChild.h"
#include "support/Rig.h"
#include "support/UnwritablePlace.h"
#include "support/csv.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/journal_bytes.h"
#include "support/test_main.h"
#include "support/texts.h"
#include "window/dialogs/RecordingDialogs.h"
#include "window/dialogs/RecoveryDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <csignal>
#include <ctime>
#include <limits>
#include <memory>
#include <thread>

namespace {

const QString recovery_title = QStringLiteral("Unfinished recordings");
const QString offer_seen = QStringLiteral("RecoveryDialog|Unfinished recordings");
const QString not_protected = QStringLiteral("not protected against a crash");

QString started_text(double start_time) {
    return QDateTime::fromMSecsSinceEpoch(qint64(start_time * 1000), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// An entry of the offer's list as the operator reads it: start, rows, state.
QString entry_text(const QTreeWidgetItem* item) {
    return QStringList{item->text(0), item->text(1), item->text(2)}.join(QLatin1Char('|'));
}

bool read_through(const RecoveryDialog* offer) {
    for (int i = 0; i < offer->list_recordings->topLevelItemCount(); ++i)
        if (offer->list_recordings->topLevelItem(i)->text(2) == QStringLiteral("Reading\u2026"))
            return false;
    return true;
}

// Answers the offer of unfinished recordings with `actions` in turn, each a button of the offer
// ("Save…", "Keep for later", "Discard…", "Close"), pressed for the entry selected, or for all
// with the prefix "all " or for entry n with "#n ". The message boxes it raises are answered by
// pressing `buttons` in turn, the save dialogs with `names` in turn (an empty name cancels).
struct OfferOperator {
    explicit OfferOperator(QStringList actions_, QStringList buttons_ = {}, QStringList names_ = {})
        : actions(std::move(actions_))
        , buttons(std::move(buttons_))
        , names(std::move(names_)) {}

    QStringList actions;
    QStringList buttons;
    QStringList names;
    // The offer's entries as they stood before each action, once read through.
    QList<QStringList> listings;

    std::function<void(QWidget*)> answer() {
        return [this, files = answer_in_turn(names)](QWidget* modal) mutable {
            if (auto* offer = qobject_cast<RecoveryDialog*>(modal)) {
                drive(offer);
                return;
            }
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) {
                files(modal);
                return;
            }
            const QString wanted = buttons.isEmpty() ? QString() : buttons.takeFirst();
            QTimer::singleShot(0, box, [box, wanted] {
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text().remove(QLatin1Char('&')) == wanted) {
                        button->click();
                        return;
                    }
                }
                QTest::qFail(
                    qPrintable(
                        QStringLiteral("no button \"%1\" on \"%2\"").arg(wanted, box->text())),
                    __FILE__, __LINE__);
                box->reject();
            });
        };
    }

    // The offer stays open across several actions and the dialogs they raise: act whenever it
    // is the one in front and its entries are read through.
    void drive(RecoveryDialog* offer) {
        auto* timer = new QTimer(offer);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, offer, [this, offer, timer] {
            if (QApplication::activeModalWidget() != offer || !read_through(offer))
                return;
            QStringList listing;
            for (int i = 0; i < offer->list_recordings->topLevelItemCount(); ++i)
                listing << entry_text(offer->list_recordings->topLevelItem(i));
            listings << listing;
            if (actions.isEmpty()) {
                timer->stop();
                offer->reject();
                return;
            }
            QString action = actions.takeFirst();
            if (action.startsWith(QLatin1String("all "))) {
                offer->list_recordings->selectAll();
                action = action.mid(4);
            } else if (action.startsWith(QLatin1Char('#'))) {
                const int n = action.section(QLatin1Char(' '), 0, 0).mid(1).toInt();
                offer->list_recordings->clearSelection();
                offer->list_recordings->topLevelItem(n)->setSelected(true);
                action = action.section(QLatin1Char(' '), 1);
            }
            for (QPushButton* button : offer->findChildren<QPushButton*>()) {
                if (button->text() == action && button->isVisible()) {
                    if (!button->isEnabled())
                        QTest::qFail(qPrintable(action + " is disabled"), __FILE__, __LINE__);
                    // From the offer's own loop, so that what it raises is answered in turn.
                    QTimer::singleShot(0, button, &QPushButton::click);
                    return;
                }
            }
            QTest::qFail(qPrintable("no button " + action), __FILE__, __LINE__);
            offer->reject();
        });
        timer->start();
    }
};

// A window with no sensor on `folder`, for what its first show offers. The watcher answers
// with `answer`.
struct FirstShow {
    FirstShow(const QString& folder, std::function<void(QWidget*)> answer)
        : rig(ports({}), true, folder)
        , watcher(std::move(answer)) {}

    // Until the offers of the first show are over; false if one is still open.
    bool settle() {
        // Queued behind the window's own offer, so it runs once that has begun. The offer takes
        // the journals up beside the window and goes once it is answered, or unseen once it
        // finds nothing to offer.
        bool reached = false;
        QTimer::singleShot(0, &rig.window, [&] { reached = true; });
        return QTest::qWaitFor([&] { return reached; }, 10000) &&
               QTest::qWaitFor(
                   [&] {
                       return rig.window.findChild<RecoveryDialog*>() == nullptr &&
                              QApplication::activeModalWidget() == nullptr;
                   },
                   20000) &&
               QApplication::activeModalWidget() == nullptr;
    }

    Rig rig;
    ModalWatcher watcher;
};

// Leaves in `folder` the journal of a recording of three rows whose owner has gone, as a
// killed program leaves it. Its start time.
double leave_unfinished_journal(const QString& folder) {
    LiveValues live(QStringLiteral("Water"));
    live.set_reading(10.0, Clogging::No, 1);
    FakeClock clock;
    Recorder recorder(live, clock.function());
    recorder.start(1.0, FakeClock::default_start, folder);
    if (!clock.step_to(0.0) || !clock.step_to(1.0) || !clock.step_to(2.0))
        return 0;
    recorder.request_stop();
    recorder.join();
    return FakeClock::default_start;
} // the recorder ends: the journal stays, its lock goes

QStringList journals_in(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.journal")}, QDir::Files);
}

// A journal of `rows` rows at 0.01 s whose flow is the row's number, with one bit flipped in the
// row `damaged_row` (none if negative). Its path.
QString write_journal(const QString& folder, int rows, int damaged_row, AcquisitionData* kept) {
    JournalWriter writer;
    if (!writer.open(folder, FakeClock::default_start, 0.01, nullptr))
        return QString();
    AcquisitionData data;
    for (int i = 0; i < rows; ++i) {
        data.append(FakeClock::default_start + 0.01 * i, round_decimal(0.01 * i, 2), double(i),
                    Clogging::No, QStringLiteral("Water"));
        writer.append(data.rows.back(), QStringLiteral("Water"));
    }
    writer.finish();
    const QString path = writer.path();
    if (damaged_row >= 0) {
        data.rows.erase(data.rows.begin() + damaged_row);
        QByteArray bytes = read_file(path);
        // After the header and the name, each row is one record.
        const int at = journal_bytes::record_at(1 + damaged_row) + 13;
        bytes[at] = char(bytes[at] ^ 0x10);
        write_file(path, bytes);
    }
    if (kept)
        *kept = data;
    return path;
}

} // namespace

class TestRecovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killed_recording_is_offered_and_saved();
    void killed_recording_keeps_its_events();
    void kept_and_discarded_journals_data();
    void kept_and_discarded_journals();
    void a_recovered_recording_is_logged_data();
    void a_recovered_recording_is_logged();
    void windows_recording_at_once_offer_nothing();
    void damaged_journal_is_saved_and_set_aside();
    void recovered_csv_has_the_events_its_journal_tells();
    void a_lost_liquid_is_told();
    void one_offer_lists_every_journal();
    void removed_journal_is_said_and_replaced();
    void unwritable_journal_data();
    void unwritable_journal();
};

void TestRecovery::initTestCase() {
    // Children inherit it: the start time in the offer is then UTC as the test forms it.
    qputenv("TZ", "UTC");
    tzset();
}

void TestRecovery::killed_recording_is_offered_and_saved() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    QProcess child;
    QByteArray out;
    QVERIFY2(start_recording_child(child, folder, out), out.constData());
    // "start time record <clock reading>", the window's own line.
    double printed_start = 0;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("start time record "))
            printed_start = line.mid(18).toDouble();
    QVERIFY2(printed_start > 0, out.constData());

    // A few seconds of recording, then the kill.
    QVERIFY(QTest::qWaitFor([&] { return wall_clock_seconds() >= printed_start + 3.0; }, 10000));
    const double killed_at = wall_clock_seconds();
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());

    // The rows as the journal holds them, and what the writer makes of them.
    AcquisitionData recovered;
    double start_time = 0;
    {
        auto claimed = claim_unfinished_journals(folder);
        QCOMPARE(claimed.size(), std::size_t(1));
        recovered = claimed.front()->load();
        start_time = claimed.front()->start_time();
    }
    QVERIFY(qAbs(start_time - printed_start) < 0.01);
    const std::size_t rows = recovered.size();
    // Every row up to a second before the kill, none after it, each on the next grid instant.
    QVERIFY2(double(rows) >= (killed_at - 1.0 - start_time) / 0.01,
             qPrintable(QStringLiteral("%1 rows in %2 s").arg(rows).arg(killed_at - start_time)));
    QVERIFY(double(rows) <= (killed_at + 0.1 - start_time) / 0.01 + 1);
    const double last = recovered.rows.back().stamp_seconds;
    QVERIFY2(killed_at - last <= 1.0 && last <= killed_at + 0.1,
             qPrintable(QString::number(killed_at - last)));
    for (std::size_t i = 0; i < rows; ++i) {
        const AcquisitionRow& row = recovered.rows[i];
        // Taken at or after its grid instant and soon after it: a repeated row puts every later
        // one before its instant, skipped rows put them after it.
        QVERIFY2(row.time >= 0.01 * double(i) - 0.0051 && row.time <= 0.01 * double(i) + 1.0,
                 qPrintable(QStringLiteral("row %1 at %2 s").arg(i).arg(row.time)));
        if (i > 0)
            QVERIFY(row.time >= recovered.rows[i - 1].time &&
                    row.stamp_seconds >= recovered.rows[i - 1].stamp_seconds);
        QVERIFY(row.has_flow_rate);
    }

    const QString saved = dir.filePath(QStringLiteral("recovered.csv"));
    {
        OfferOperator op{{QStringLiteral("Save\u2026")}, {}, {saved}};
        FirstShow next(folder, op.answer());
        QVERIFY(next.settle());
        QCOMPARE(next.watcher.seen(), (QStringList{offer_seen, texts::save_dialog}));
        QCOMPARE(
            op.listings.value(0),
            QStringList{QStringLiteral("%1|%2|Intact").arg(started_text(start_time)).arg(rows)});
    }
    QCOMPARE(rows_in(saved), int(rows));
    QCOMPARE(read_file(saved), csv_bytes(recovered));
    QCOMPARE(journals_in(folder), QStringList());

    FirstShow third(folder, answer_in_turn({}));
    QVERIFY(third.settle());
    QCOMPARE(third.watcher.seen(), QStringList());
    QVERIFY(!QFileInfo::exists(set_aside_folder(folder)));
}

namespace {

// The child of killed_recording_keeps_its_events numbers its replies in the flow, so that a row
// tells which reply it carries; these replies say partial clogging and HALT.
constexpr int partial_from = 100, partial_to = 180;
constexpr int halt_from = 220, halt_to = 280;
// From this long after the start of its recording, its sensor is silent until the kill.
constexpr int silent_after_ms = 3500;

int events_rows(const QStringList& lines, const QString& event) {
    int rows = 0;
    for (const QString& line : lines)
        if (line.startsWith(event + QLatin1Char(',')))
            rows += line.section(QLatin1Char(','), 3, 3).toInt();
    return rows;
}

} // namespace

// A recording killed during its episodes and outage: the events file saved from its journal
// tells them with the rows that carry them, as the CSV saved beside it shows those rows.
void TestRecovery::killed_recording_keeps_its_events() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    QProcess child;
    QByteArray out;
    QVERIFY2(start_recording_child(child, folder, out, QStringLiteral("--record-episodes-into")),
             out.constData());
    double printed_start = 0;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("start time record "))
            printed_start = line.mid(18).toDouble();
    QVERIFY2(printed_start > 0, out.constData());
    // Past the silence's two seconds, after which the rows have no flow rate.
    QVERIFY(QTest::qWaitFor(
        [&] { return wall_clock_seconds() >= printed_start + silent_after_ms / 1000.0 + 3.0; },
        20000));
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());

    const QString saved = dir.filePath(QStringLiteral("recovered.csv"));
    {
        OfferOperator op{{QStringLiteral("Save\u2026")}, {}, {saved}};
        FirstShow next(folder, op.answer());
        QVERIFY(next.settle());
        QCOMPARE(next.watcher.seen(), (QStringList{offer_seen, texts::save_dialog}));
    }
    // What the CSV's rows show: the replies they carry, their verdicts, their missing flows.
    int rows = 0, without_flow = 0, partial = 0, halted = 0;
    const QStringList lines = QString::fromLatin1(read_file(saved)).split(QStringLiteral("\r\n"));
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(QLatin1Char(','));
        if (fields.size() < 5)
            continue;
        ++rows;
        if (fields[2].isEmpty()) {
            ++without_flow;
            continue;
        }
        const int reply = int(fields[2].toDouble());
        partial += fields[3] == QLatin1String("Partial");
        QCOMPARE(fields[3] == QLatin1String("Partial"),
                 reply >= partial_from && reply < partial_to);
        halted += reply >= halt_from && reply < halt_to;
    }
    QVERIFY2(rows > 300 && without_flow > 0 && partial > 0 && halted > 0,
             qPrintable(QStringLiteral("%1 rows, %2 without flow, %3 partial, %4 halted")
                            .arg(rows)
                            .arg(without_flow)
                            .arg(partial)
                            .arg(halted)));
    const QStringList events = QString::fromLatin1(read_file(events_path(saved)))
                                   .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QString said = events.join(QLatin1Char('\n'));
    QCOMPARE(events.value(0), QStringLiteral("Event,Start,End,Rows,Detail"));
    QVERIFY2(events.contains(QStringLiteral("Rows,,,%1,").arg(rows)), qPrintable(said));
    QVERIFY2(events.contains(QStringLiteral("Rows without flow rate,,,%1,").arg(without_flow)),
             qPrintable(said));
    QCOMPARE(events.filter(QRegularExpression(QStringLiteral("^Clogging,.*,Partial$"))).size(), 1);
    QCOMPARE(events_rows(events, QStringLiteral("Clogging")), partial);
    QCOMPARE(events.filter(QRegularExpression(QStringLiteral("^Sensor state,.*,HALT$"))).size(), 1);
    QCOMPARE(events_rows(events, QStringLiteral("Sensor state")), halted);
    // The silence is one outage to the last row, which has no flow rate.
    const QStringList outages = events.filter(QRegularExpression(
        QStringLiteral("^Outage,.*,\"%1 without flow rate, \\d+ repeating a reading\"$")
            .arg(without_flow)));
    QCOMPARE(outages.size(), 1);
    QCOMPARE(outages[0].section(QLatin1Char(','), 2, 2),
             lines[rows].section(QLatin1Char(','), 0, 0));
}

void TestRecovery::kept_and_discarded_journals_data() {
    QTest::addColumn<QStringList>("actions"); // on the offer
    QTest::addColumn<QStringList>("buttons"); // of the boxes it raises
    QTest::addColumn<QStringList>("names");   // for the save dialogs
    QTest::addColumn<QStringList>("titles");  // of the boxes and dialogs seen, in order
    QTest::addColumn<bool>("kept");

    const QString offer = recovery_title;
    const QString confirm = QStringLiteral("Discard recording?");
    const QString save_dialog = QStringLiteral("Save CSV File");
    QTest::newRow("kept for later") << QStringList{"Keep for later"} << QStringList()
                                    << QStringList() << QStringList{offer} << true;
    QTest::newRow("closed") << QStringList{"Close"} << QStringList() << QStringList()
                            << QStringList{offer} << true;
    QTest::newRow("discard cancelled, then kept")
        << QStringList{"Discard\u2026", "Keep for later"} << QStringList{"Cancel"} << QStringList()
        << QStringList{offer, confirm} << true;
    QTest::newRow("save cancelled, then kept")
        << QStringList{"Save\u2026", "Keep for later"} << QStringList() << QStringList{QString()}
        << QStringList{offer, save_dialog} << true;
    QTest::newRow("discard confirmed") << QStringList{"Discard\u2026"} << QStringList{"Discard"}
                                       << QStringList() << QStringList{offer, confirm} << false;
}

void TestRecovery::kept_and_discarded_journals() {
    QFETCH(QStringList, actions);
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, names);
    QFETCH(QStringList, titles);
    QFETCH(bool, kept);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    const double start = leave_unfinished_journal(folder);
    QVERIFY(start > 0);
    const QStringList journals = journals_in(folder);
    QCOMPARE(journals.size(), 1);
    const QString entry = QStringLiteral("%1|3|Intact").arg(started_text(start));

    {
        OfferOperator op{actions, buttons, names};
        FirstShow first(folder, op.answer());
        QVERIFY(first.settle());
        QStringList seen_titles;
        for (const QString& seen : first.watcher.seen())
            seen_titles << seen.section(QLatin1Char('|'), 1, 1);
        QCOMPARE(seen_titles, titles);
        QCOMPARE(op.listings.value(0), QStringList{entry});
        // The window works behind and after the offer.
        QCOMPARE(first.rig.caption(), texts::connect);
    }
    QCOMPARE(journals_in(folder), kept ? journals : QStringList());
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.csv")}, QDir::Files), QStringList());

    if (kept) {
        OfferOperator op{{"Discard\u2026"}, {"Discard"}};
        FirstShow next(folder, op.answer());
        QVERIFY(next.settle());
        QCOMPARE(op.listings.value(0), QStringList{entry});
        QCOMPARE(next.watcher.count(), 2);
        QCOMPARE(journals_in(folder), QStringList());
    }
    FirstShow last(folder, answer_in_turn({}));
    QVERIFY(last.settle());
    QCOMPARE(last.watcher.seen(), QStringList());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestRecovery::a_recovered_recording_is_logged_data() {
    QTest::addColumn<QStringList>("actions"); // on the offer
    QTest::addColumn<QStringList>("buttons"); // of the boxes it raises
    QTest::addColumn<QString>("name");        // for the save dialog, in the test's folder
    // %1 the journal, %2 the CSV; a * stands for any text
    QTest::addColumn<QString>("wanted");
    const QString recording =
        "10:19:09 The unfinished recording of 2023-07-12 10:19:09 (journal %1)";
    QTest::newRow("saved") << QStringList{"Save\u2026"} << QStringList() << "recovered.csv"
                           << recording + ": 3 rows saved to %2.";
    QTest::newRow("discarded") << QStringList{"Discard\u2026"} << QStringList{"Discard"}
                               << QString() << recording + ": 3 rows discarded, not saved.";
    // Its folder is a file, which the dialog resolves its own way; the dialog that follows is
    // cancelled and the journal kept.
    QTest::newRow("not written") << QStringList{"Save\u2026", "Keep for later"} << QStringList{"OK"}
                                 << "plain/run.csv"
                                 << recording + ": saving to */plain/run.csv failed: The file "
                                                "could not be created (*).*";
}

// The log is there when the list shows at the first show, and keeps what became of the rows.
void TestRecovery::a_recovered_recording_is_logged() {
    QFETCH(QStringList, actions);
    QFETCH(QStringList, buttons);
    QFETCH(QString, name);
    QFETCH(QString, wanted);
    QTemporaryDir dir;
    QVERIFY(write_file(dir.filePath(QStringLiteral("plain")), "plain"));
    const QString folder = dir.filePath(QStringLiteral("journals"));
    QVERIFY(leave_unfinished_journal(folder) > 0);
    const QString journal = QDir(folder).filePath(journals_in(folder).value(0));
    const QString csv = name.isEmpty() ? QString() : dir.filePath(name);
    OfferOperator op{actions, buttons, {csv, QString()}};
    FirstShow first(folder, op.answer());
    QVERIFY(first.settle());
    const QStringList log =
        first.rig.window.log_Run->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString line = QString(wanted)
                             .replace(QStringLiteral("%1"), QDir::toNativeSeparators(journal))
                             .replace(QStringLiteral("%2"), QDir::toNativeSeparators(csv));
    const QRegularExpression pattern(
        QLatin1Char('^') +
        QRegularExpression::escape(line).replace(QStringLiteral("\\*"), QStringLiteral(".*")) +
        QLatin1Char('$'));
    QVERIFY2(log.size() == 1 && pattern.match(log.first()).hasMatch(),
             qPrintable(QStringLiteral("wanted: ") + line + QStringLiteral("\nlog:\n") +
                        log.join(QLatin1Char('\n'))));
}

void TestRecovery::windows_recording_at_once_offer_nothing() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    const QString first_csv = dir.filePath(QStringLiteral("first.csv"));
    const QString second_csv = dir.filePath(QStringLiteral("second.csv"));
    SensorRig first(folder);
    SensorRig second(folder);
    OfferedRows offered{&first.window, &second.window};
    ModalWatcher watcher(offered.answering(answer_in_turn({first_csv, second_csv})));
    QVERIFY(first.connect());
    QVERIFY(second.connect());
    first.window.acqui_btn->click();
    QTRY_VERIFY(!first.window.saving());
    second.window.acqui_btn->click();
    QTRY_VERIFY(!second.window.saving());
    QVERIFY(first.window.is_recording() && second.window.is_recording());
    QVERIFY(first.clock.step_to(1.0));
    QVERIFY(second.clock.step_to(2.0));
    QCOMPARE(journals_in(folder).size(), 2);

    {
        FirstShow third(folder, answer_in_turn({}));
        QVERIFY(third.settle());
        QCOMPARE(third.watcher.seen(), QStringList());
    }
    QCOMPARE(watcher.count(), 0);

    first.window.acqui_btn->click();
    QTRY_VERIFY(!first.window.saving());
    second.window.acqui_btn->click();
    QTRY_VERIFY(!second.window.saving());
    QCOMPARE(watcher.seen(), (QStringList{texts::save_dialog, texts::save_dialog}));
    QCOMPARE(read_file(first_csv), csv_bytes(offered.of(first.window)));
    QCOMPARE(read_file(second_csv), csv_bytes(offered.of(second.window)));
    QCOMPARE(rows_in(first_csv), 2);
    QCOMPARE(rows_in(second_csv), 3);
    QCOMPARE(journals_in(folder), QStringList());

    FirstShow after(folder, answer_in_turn({}));
    QVERIFY(after.settle());
    QCOMPARE(after.watcher.seen(), QStringList());
}

// One flipped bit at row 1 000 of 100 000: the offer names the rows kept and the damage, the
// save holds every other row, and the journal is set aside instead of deleted.
void TestRecovery::damaged_journal_is_saved_and_set_aside() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    AcquisitionData kept;
    const QString path = write_journal(folder, 100000, 1000, &kept);
    QVERIFY(!path.isEmpty());
    const QString saved = dir.filePath(QStringLiteral("recovered.csv"));
    {
        OfferOperator op{{QStringLiteral("Save\u2026")}, {}, {saved}};
        FirstShow first(folder, op.answer());
        QVERIFY(first.settle());
        QCOMPARE(first.watcher.seen(), (QStringList{offer_seen, texts::save_dialog}));
        QCOMPARE(op.listings.value(0),
                 QStringList{QStringLiteral("%1|99999|Damaged: 1 record skipped (%2 bytes) "
                                            "between 9.99 s and 10.01 s; the rows around it are "
                                            "recovered.")
                                 .arg(started_text(FakeClock::default_start))
                                 .arg(journal_bytes::record_size())});
    }
    QCOMPARE(rows_in(saved), 99999);
    QCOMPARE(read_file(saved), csv_bytes(kept));
    const QString aside = QDir(set_aside_folder(folder)).filePath(QFileInfo(path).fileName());
    QVERIFY2(QFile::exists(aside), qPrintable(aside));
    QCOMPARE(journals_in(folder), QStringList());

    FirstShow next(folder, answer_in_turn({}));
    QVERIFY(next.settle());
    QCOMPARE(next.watcher.seen(), QStringList());
}

namespace {

// The journal in `folder` of rows at 1 s of Water, then Isopropanol, with a span of 5 s the grid
// skipped before the last, its record `damaged` flipped: the Water name, then the rows, the
// Isopropanol name before the fourth row.
QString journal_of_two_liquids(const QString& folder, int damaged) {
    QString journal;
    {
        JournalWriter writer;
        if (!writer.open(folder, FakeClock::default_start, 1.0, nullptr))
            return QString();
        const double times[] = {0.0, 1.0, 2.0, 3.0, 4.0, 10.0};
        for (double time : times) {
            const QString liquid =
                time < 3.0 ? QStringLiteral("Water") : QStringLiteral("Isopropanol");
            writer.append(
                AcquisitionRow{FakeClock::default_start + time, time, 5.0, true, Clogging::No, 0},
                liquid);
        }
        writer.finish();
        journal = writer.path();
    }
    QByteArray bytes = read_file(journal);
    const int at = journal_bytes::record_at(damaged) + 13;
    bytes[at] = char(bytes[at] ^ 0x10);
    return write_file(journal, bytes) ? journal : QString();
}

} // namespace

// The third row damaged: the events file beside the recovered CSV says what the journal can.
void TestRecovery::recovered_csv_has_the_events_its_journal_tells() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    QVERIFY(!journal_of_two_liquids(folder, 3).isEmpty());

    const QString saved = dir.filePath(QStringLiteral("recovered.csv"));
    {
        OfferOperator op{{QStringLiteral("Save\u2026")}, {}, {saved}};
        FirstShow first(folder, op.answer());
        QVERIFY(first.settle());
        QCOMPARE(first.watcher.seen(), (QStringList{offer_seen, texts::save_dialog}));
    }
    QCOMPARE(rows_in(saved), 5);
    QCOMPARE(QString::fromLatin1(read_file(dir.filePath(QStringLiteral("recovered.events.csv"))))
                 .split(QStringLiteral("\r\n")),
             (QStringList{
                 "Event,Start,End,Rows,Detail",
                 "Period,,,,1.0",
                 "Start,23/07/12_10:19:09.25,,,",
                 "End as found,23/07/12_10:19:19.25,,,",
                 "Rows,,,5,",
                 "Damage,,,1,between 1.0 s and 3.0 s",
                 "Liquid,23/07/12_10:19:09.25,23/07/12_10:19:10.25,2,Water",
                 "Liquid,23/07/12_10:19:12.25,23/07/12_10:19:19.25,3,Isopropanol",
                 "Gap,23/07/12_10:19:13.25,23/07/12_10:19:19.25,,",
                 "",
             }));
}

// The Water name's record damaged: its three rows are saved with the Liquid field empty, as the
// CSV has no word for an unknown liquid, and the list and the events file say it is unknown.
void TestRecovery::a_lost_liquid_is_told() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    QVERIFY(!journal_of_two_liquids(folder, 0).isEmpty());
    const QString saved = dir.filePath(QStringLiteral("recovered.csv"));
    {
        OfferOperator op{{QStringLiteral("Save\u2026")}, {}, {saved}};
        FirstShow first(folder, op.answer());
        QVERIFY(first.settle());
        QCOMPARE(op.listings.value(0),
                 QStringList{QStringLiteral("%1|6|Damaged: 1 record skipped (%2 bytes) before "
                                            "0.00 s; the rows around it are recovered. The "
                                            "liquid of 3 rows is unknown: its name was lost to "
                                            "damage.")
                                 .arg(started_text(FakeClock::default_start))
                                 .arg(journal_bytes::record_size())});
    }
    const QStringList csv = QString::fromLatin1(read_file(saved)).split(QStringLiteral("\r\n"));
    QCOMPARE(csv.size(), 8);
    for (int row = 1; row <= 6; ++row)
        QVERIFY2(csv.at(row).endsWith(row <= 3 ? QStringLiteral(",No,")
                                               : QStringLiteral(",No,Isopropanol")),
                 qPrintable(csv.at(row)));
    const QStringList events =
        QString::fromLatin1(read_file(dir.filePath(QStringLiteral("recovered.events.csv"))))
            .split(QStringLiteral("\r\n"));
    QVERIFY2(events.contains(QStringLiteral("Liquid,23/07/12_10:19:09.25,23/07/12_10:19:11.25,3,"
                                            "unknown: its name was lost to damage")),
             qPrintable(events.join('\n')));
    QVERIFY2(events.contains(
                 QStringLiteral("Liquid,23/07/12_10:19:12.25,23/07/12_10:19:19.25,3,Isopropanol")),
             qPrintable(events.join('\n')));
}

// Every journal in one list, each accounted for; answered together.
void TestRecovery::one_offer_lists_every_journal() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    const double start = leave_unfinished_journal(folder);
    QVERIFY(start > 0);
    QVERIFY(QDir().mkpath(folder));
    const QDir journals(folder);
    // Killed in its first half second: nothing in it, nothing asked.
    const QString empty =
        journals.filePath(QStringLiteral("recording-20230712-101908-1-0.journal"));
    QVERIFY(write_file(empty, journal_bytes::header(2, start, 1.0)));
    // A header that passes its check with a start time no window writes.
    const QString nonsense =
        journals.filePath(QStringLiteral("recording-20230712-101910-1-0.journal"));
    QVERIFY(write_file(nonsense,
                       journal_bytes::header(2, std::numeric_limits<double>::quiet_NaN(), 1.0) +
                           journal_bytes::row(start, 0.0, 1.0, 0)));
    const QString elsewhere =
        journals.filePath(QStringLiteral("recording-20230712-101911-1-0.journal"));
    QVERIFY(write_file(elsewhere, journal_bytes::header(2, start, 1.0) +
                                      journal_bytes::row(start, 0.0, 1.0, 0)));
    QVERIFY(write_file(elsewhere + QStringLiteral(".lock"), "77\npelorin\nfar-away-host\n\n\n"));
    const QString garbled_lock =
        journals.filePath(QStringLiteral("recording-20230712-101912-1-0.journal"));
    QVERIFY(write_file(garbled_lock, journal_bytes::header(2, start, 1.0) +
                                         journal_bytes::row(start, 0.0, 1.0, 0)));
    QVERIFY(write_file(garbled_lock + QStringLiteral(".lock"), ""));
    // Its writer marked it when the disk filled, and was killed before there was room again.
    const QString cut_short =
        journals.filePath(QStringLiteral("recording-20230712-101913-1-0.journal"));
    const quint32 id = 7;
    QVERIFY(write_file(
        cut_short, journal_bytes::header(3, start, 1.0, id, journal_format::StopReason::disk_full) +
                       journal_format::encode_name(3, 0, QStringLiteral("Water"), 0, id) +
                       journal_format::encode_row(
                           3, AcquisitionRow{start, 0.0, 1.0, true, Clogging::No, 0}, 1, id)));

    OfferOperator op{{QStringLiteral("all Discard\u2026")}, {QStringLiteral("Discard")}};
    {
        FirstShow first(folder, op.answer());
        QVERIFY(first.settle());
        QCOMPARE(first.watcher.count(), 2);
    }
    const QStringList listing = op.listings.value(0);
    QCOMPARE(listing.size(), 5);
    QCOMPARE(listing.at(0), QStringLiteral("%1|3|Intact").arg(started_text(start)));
    // A header that cannot be true costs the header only: the row is recovered, and its start.
    QCOMPARE(listing.at(1), QStringLiteral("%1|1|Intact. Its start time or period is damaged. Its "
                                           "start and period are taken from its rows.")
                                .arg(started_text(start)));
    QVERIFY2(listing.at(2).contains("held by another computer (far-away-host)"),
             qPrintable(listing.at(2)));
    QCOMPARE(listing.at(3), QStringLiteral("%1|1|Intact").arg(started_text(start)));
    QCOMPARE(listing.at(4), QStringLiteral("%1|1|Intact. The journal stopped at %2: the disk was "
                                           "full.")
                                .arg(started_text(start), started_text(start).mid(11)));
    QVERIFY(!QFile::exists(empty));
    // Discarded: the sound ones deleted, the damaged one set aside, the other computer's left.
    QCOMPARE(journals_in(folder), QStringList{QFileInfo(elsewhere).fileName()});
    QCOMPARE(QDir(set_aside_folder(folder)).entryList(QDir::Files),
             QStringList{QFileInfo(nonsense).fileName()});
}

// A journal deleted under a running recording is said in the status line, and replaced.
void TestRecovery::removed_journal_is_said_and_replaced() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    const QString saved = dir.filePath(QStringLiteral("run.csv"));
    SensorRig rig(folder);
    ModalWatcher watcher(answer_in_turn({saved}));
    QVERIFY(rig.connect());
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.clock.step_to(0.0));
    QVERIFY(rig.clock.step_to(1.0));
    QTRY_COMPARE(journals_in(folder).size(), 1);
    QVERIFY(QDir(folder).removeRecursively());
    QTRY_VERIFY2(rig.window.label_status->text().contains("was removed during the recording"),
                 qPrintable(rig.window.label_status->text()));
    QVERIFY(rig.window.label_status->isVisible());
    QVERIFY(!rig.window.label_status->text().contains(not_protected));
    QTRY_COMPARE(journals_in(folder).size(), 1);
    // A crash now loses nothing: the new journal holds the rows from the start.
    {
        auto claimed = claim_unfinished_journals(folder);
        QVERIFY(claimed.empty()); // still this window's own
    }
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(watcher.seen(), QStringList{texts::save_dialog});
    QCOMPARE(rows_in(saved), 2);
    QCOMPARE(journals_in(folder), QStringList());
}

void TestRecovery::unwritable_journal_data() {
    QTest::addColumn<QString>("place");
    QTest::newRow("folder under a file") << "under-file";
    QTest::newRow("disk full at the start") << "full-at-start";
    QTest::newRow("disk fills during the recording") << "fills-later";
    QTest::newRow("disk fills, then has room again") << "fills-then-frees";
}

void TestRecovery::unwritable_journal() {
    QFETCH(QString, place);
    UnwritablePlace unwritable;
    const bool ready = unwritable.prepare(place);
    if (unwritable.mount_refused)
        QSKIP("a small file system cannot be mounted here");
    QVERIFY(ready);
    const QTemporaryDir& dir = unwritable.dir;
    const QString& folder = unwritable.folder;
    const QString saved = dir.filePath(QStringLiteral("run.csv"));
    SensorRig rig(folder);
    ModalWatcher watcher(answer_in_turn({saved}));
    QVERIFY(rig.connect());
    rig.window.selected_freq->setText(QStringLiteral("0.01"));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.window.is_recording());
    QVERIFY(rig.clock.step_to(0.0));
    if (place == "fills-later" || place == "fills-then-frees")
        QVERIFY(unwritable.fill());
    // 300 rows caught up, far beyond a page the journal may still have had; between two grid
    // instants, as the grid is a sum of periods.
    // In two strides, each short enough to be caught up rather than skipped as a sleep.
    rig.clock.set(FakeClock::default_start + 1.505);
    QVERIFY(rig.clock.wait_for_worker_reads(2 * 170));
    rig.clock.set(FakeClock::default_start + 3.005);
    QVERIFY(rig.clock.wait_for_worker_reads(2 * 170));
    const auto warnings = [&] {
        return rig.window.label_status->text().split(QLatin1Char('\n')).filter(not_protected);
    };
    QTRY_COMPARE(warnings().size(), 1);
    // A disk full from the start is named, not taken for a folder that cannot be written.
    if (place == "full-at-start")
        QVERIFY2(warnings().front().contains("is full"), qPrintable(warnings().front()));
    QVERIFY(rig.window.label_status->isVisible());
    QVERIFY(rig.window.is_recording());
    // Each stride's rows are caught up on passes at its one clock reading: row 0 at the start,
    // then 150 rows at each later reading.
    std::vector<double> strides{1.505, 3.005};
    if (place == "fills-then-frees") {
        // The rows kept meanwhile go to the journal, which then holds them all, and memory
        // gives them back; the rows after that go to the journal alone.
        QVERIFY(unwritable.free());
        QTRY_COMPARE_WITH_TIMEOUT(warnings().size(), 0, JournalWriter::retry_interval_ms + 20000);
        strides.push_back(4.505);
        rig.clock.set(FakeClock::default_start + 4.505);
        QVERIFY(rig.clock.wait_for_worker_reads(2 * 170));
    }
    AcquisitionData expected;
    expected.append(FakeClock::default_start, 0.0, 10.0, Clogging::No, QStringLiteral("Water"));
    for (double at : strides) {
        const double reading = FakeClock::default_start + at;
        for (int i = 0; i < 150; ++i)
            expected.append(reading, round_decimal(reading - FakeClock::default_start, 2), 10.0,
                            Clogging::No, QStringLiteral("Water"));
    }

    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(watcher.seen(), QStringList{texts::save_dialog});
    QCOMPARE(rig.window.data().size(), expected.size());
    QCOMPARE(rows_in(saved), int(expected.size()));
    QCOMPARE(read_file(saved), csv_bytes(expected));
    QCOMPARE(warnings().size(), 0);
}

// The child of killed_recording_is_offered_and_saved: the window on the real clock, recording
// at 0.01 s from the simulator into the journal folder `argv[2]` until it is killed.
static int record_until_killed(int argc, char** argv) {
    QApplication app(argc, argv);
    SimulatedSensor sensor;
    Pelorin serialp(QStringLiteral("COM1"), ports({{QStringLiteral("COM1"), &sensor}}));
    AnotherWindow2 window(serialp, nullptr, wall_clock_seconds, QString::fromLocal8Bit(argv[2]));
    if (const int failed = begin_recording_in_child(window))
        return failed;
    return app.exec();
}

// The child of killed_recording_keeps_its_events: as record_until_killed, with a sensor whose
// replies are numbered in their flow, clog partly and halt for a while, and then go silent.
static int record_episodes_until_killed(int argc, char** argv) {
    QApplication app(argc, argv);
    SimulatedSensor sensor;
    int replies = 0; // the sensor thread's alone
    sensor.set_signal([&replies](SimulatedSensor::Registers& r) {
        ++replies;
        r.flow = float(replies);
        r.clogging_code = replies >= partial_from && replies < partial_to ? 2 : 0;
        r.state_code = replies >= halt_from && replies < halt_to ? 0 : 4;
    });
    Pelorin serialp(QStringLiteral("COM1"), ports({{QStringLiteral("COM1"), &sensor}}));
    AnotherWindow2 window(serialp, nullptr, wall_clock_seconds, QString::fromLocal8Bit(argv[2]));
    if (const int failed = begin_recording_in_child(window))
        return failed;
    QTimer::singleShot(silent_after_ms, &app, [&sensor] { sensor.set_silent(true); });
    return app.exec();
}

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--record-into") == 0)
        return record_until_killed(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--record-episodes-into") == 0)
        return record_episodes_until_killed(argc, argv);
    QApplication app(argc, argv);
    TestRecovery test;
    QTEST_SET_MAIN_SOURCE_PATH
    return exec_reporting_on_stderr(&test, argc, argv);
}

#include "tst_recovery.moc"
