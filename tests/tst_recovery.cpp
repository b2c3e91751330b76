#include "acquisition/Journal.h"
#include "acquisition/csv_writer.h"
#include "common/clock.h"
#include "support/FullDisk.h"
#include "support/Rig.h"
#include "support/UnwritablePlace.h"
#include "support/csv.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <ctime>
#include <memory>

namespace {

const QString recovery_title = QStringLiteral("Unfinished recording");
const QString not_protected = QStringLiteral("not protected against a crash");

// The offer as ModalWatcher::seen() lists it.
QString offer_text(double start_time, std::size_t rows) {
    return QStringLiteral("QMessageBox|%1|A recording started at %2 was not saved: %3 rows.")
        .arg(recovery_title, QDateTime::fromMSecsSinceEpoch(qint64(start_time * 1000), Qt::UTC)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        .arg(rows);
}

// Presses the buttons named in `buttons` on the message boxes in turn, and answers the save
// dialogs with `names` in turn (an empty name cancels).
std::function<void(QWidget*)> press_in_turn(QStringList buttons, QStringList names = {}) {
    std::function<void(QWidget*)> files = answer_in_turn(std::move(names));
    return [buttons, files](QWidget* modal) mutable {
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
                qPrintable(QStringLiteral("no button \"%1\" on \"%2\"").arg(wanted, box->text())),
                __FILE__, __LINE__);
            box->reject();
        });
    };
}

// A window with no sensor on `folder`, for what its first show offers. The watcher answers
// with `answer`.
struct FirstShow {
    FirstShow(const QString& folder, std::function<void(QWidget*)> answer)
        : rig(ports({}), true, folder)
        , watcher(std::move(answer)) {}

    // Until the offers of the first show are over; false if one is still open.
    bool settle() {
        // Queued behind the window's own offer, so it runs once that has begun: inside the
        // offer's dialogs if there are any, at once if the window offers nothing. The wait below
        // looks from this frame, where a begun offer is also over.
        bool reached = false;
        QTimer::singleShot(0, &rig.window, [&] { reached = true; });
        return QTest::qWaitFor([&] { return reached; }, 10000) &&
               QApplication::activeModalWidget() == nullptr;
    }

    Rig rig;
    ModalWatcher watcher;
};

// Leaves in `folder` the journal of a recording of three rows whose owner has gone, as a
// killed program leaves it. Its start time.
double leave_unfinished_journal(const QString& folder) {
    LiveValues live(QStringLiteral("Water"));
    live.set_reading(10.0, QStringLiteral("No Clogging"));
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

} // namespace

class TestRecovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killed_recording_is_offered_and_saved();
    void kept_and_discarded_journals_data();
    void kept_and_discarded_journals();
    void windows_recording_at_once_offer_nothing();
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
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--record-into"), folder});
    QVERIFY(child.waitForStarted());
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += child.readAllStandardOutput();
            return out.contains("recording\n") || child.state() == QProcess::NotRunning;
        },
        20000));
    QVERIFY2(out.contains("recording\n"), out.constData());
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
        recovered = claimed.front()->data();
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
        FirstShow next(folder, press_in_turn({QStringLiteral("Save")}, {saved}));
        QVERIFY(next.settle());
        QCOMPARE(next.watcher.seen(),
                 (QStringList{offer_text(start_time, rows), texts::save_dialog}));
    }
    QCOMPARE(rows_in(saved), int(rows));
    QCOMPARE(read_file(saved), csv_bytes(recovered));
    QCOMPARE(journals_in(folder), QStringList());

    FirstShow third(folder, press_in_turn({}));
    QVERIFY(third.settle());
    QCOMPARE(third.watcher.seen(), QStringList());
}

void TestRecovery::kept_and_discarded_journals_data() {
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QStringList>("names");  // for the save dialogs
    QTest::addColumn<QStringList>("titles"); // of the boxes and dialogs seen, in order
    QTest::addColumn<bool>("kept");

    const QString offer = recovery_title;
    const QString confirm = QStringLiteral("Discard recording?");
    const QString save_dialog = QStringLiteral("Save CSV File");
    QTest::newRow("kept for later")
        << QStringList{"Keep for later"} << QStringList() << QStringList{offer} << true;
    QTest::newRow("discard cancelled, then kept")
        << QStringList{"Discard\u2026", "Cancel", "Keep for later"} << QStringList()
        << QStringList{offer, confirm, offer} << true;
    QTest::newRow("save cancelled, then kept")
        << QStringList{"Save", "Keep for later"} << QStringList{QString()}
        << QStringList{offer, save_dialog, offer} << true;
    QTest::newRow("discard confirmed") << QStringList{"Discard\u2026", "Discard"} << QStringList()
                                       << QStringList{offer, confirm} << false;
}

void TestRecovery::kept_and_discarded_journals() {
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

    {
        FirstShow first(folder, press_in_turn(buttons, names));
        QVERIFY(first.settle());
        QStringList seen_titles;
        for (const QString& seen : first.watcher.seen())
            seen_titles << seen.section(QLatin1Char('|'), 1, 1);
        QCOMPARE(seen_titles, titles);
        QCOMPARE(first.watcher.seen().value(0), offer_text(start, 3));
        // The window works behind and after the offer.
        QCOMPARE(first.rig.caption(), texts::connect);
    }
    QCOMPARE(journals_in(folder), kept ? journals : QStringList());
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.csv")}, QDir::Files), QStringList());

    if (kept) {
        FirstShow next(folder, press_in_turn({"Discard\u2026", "Discard"}));
        QVERIFY(next.settle());
        QCOMPARE(next.watcher.seen().value(0), offer_text(start, 3));
        QCOMPARE(next.watcher.count(), 2);
        QCOMPARE(journals_in(folder), QStringList());
    }
    FirstShow last(folder, press_in_turn({}));
    QVERIFY(last.settle());
    QCOMPARE(last.watcher.seen(), QStringList());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestRecovery::windows_recording_at_once_offer_nothing() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    const QString first_csv = dir.filePath(QStringLiteral("first.csv"));
    const QString second_csv = dir.filePath(QStringLiteral("second.csv"));
    SensorRig first(folder);
    SensorRig second(folder);
    ModalWatcher watcher(answer_in_turn({first_csv, second_csv}));
    QVERIFY(first.connect());
    QVERIFY(second.connect());
    first.window.acqui_btn->click();
    second.window.acqui_btn->click();
    QVERIFY(first.window.is_recording() && second.window.is_recording());
    QVERIFY(first.clock.step_to(1.0));
    QVERIFY(second.clock.step_to(2.0));
    QCOMPARE(journals_in(folder).size(), 2);

    {
        FirstShow third(folder, press_in_turn({}));
        QVERIFY(third.settle());
        QCOMPARE(third.watcher.seen(), QStringList());
    }
    QCOMPARE(watcher.count(), 0);

    first.window.acqui_btn->click();
    second.window.acqui_btn->click();
    QCOMPARE(watcher.seen(), (QStringList{texts::save_dialog, texts::save_dialog}));
    QCOMPARE(read_file(first_csv), csv_bytes(first.window.data()));
    QCOMPARE(read_file(second_csv), csv_bytes(second.window.data()));
    QCOMPARE(rows_in(first_csv), 2);
    QCOMPARE(rows_in(second_csv), 3);
    QCOMPARE(journals_in(folder), QStringList());

    FirstShow after(folder, press_in_turn({}));
    QVERIFY(after.settle());
    QCOMPARE(after.watcher.seen(), QStringList());
}

void TestRecovery::unwritable_journal_data() {
    QTest::addColumn<QString>("place");
    QTest::newRow("folder under a file") << "under-file";
    QTest::newRow("disk full at the start") << "full-at-start";
    QTest::newRow("disk fills during the recording") << "fills-later";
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
    QVERIFY(rig.window.is_recording());
    QVERIFY(rig.clock.step_to(0.0));
    if (place == "fills-later")
        QVERIFY(unwritable.fill());
    // 300 rows caught up, far beyond a page the journal may still have had; between two grid
    // instants, as the grid is a sum of periods.
    rig.clock.set(FakeClock::default_start + 3.005);
    QVERIFY(rig.clock.wait_for_worker_reads(2 * 320));
    const auto warnings = [&] {
        return rig.window.label_status->text().split(QLatin1Char('\n')).filter(not_protected);
    };
    QTRY_COMPARE(warnings().size(), 1);
    QVERIFY(rig.window.label_status->isVisible());
    QVERIFY(rig.window.is_recording());

    rig.window.acqui_btn->click();
    QCOMPARE(watcher.seen(), QStringList{texts::save_dialog});
    QCOMPARE(int(rig.window.data().size()), 301);
    QCOMPARE(rows_in(saved), 301);
    QCOMPARE(read_file(saved), csv_bytes(rig.window.data()));
    QCOMPARE(warnings().size(), 0);
}

// The child of killed_recording_is_offered_and_saved: the window on the real clock, recording
// at 0.01 s from the simulator into the journal folder `argv[2]` until it is killed.
static int record_until_killed(int argc, char** argv) {
    QApplication app(argc, argv);
    SimulatedSensor sensor;
    Pelorin serialp(QStringLiteral("COM1"), ports({{QStringLiteral("COM1"), &sensor}}));
    AnotherWindow2 window(serialp, nullptr, wall_clock_seconds, QString::fromLocal8Bit(argv[2]));
    window.show();
    window.button_connect->click();
    if (!QTest::qWaitFor([&] { return window.connected() && window.flowrate().has_value(); },
                         10000))
        return 2;
    window.selected_freq->setText(QStringLiteral("0.01"));
    window.acqui_btn->click();
    if (!window.is_recording())
        return 3;
    std::fputs("recording\n", stdout);
    std::fflush(stdout);
    // A child the test has lost ends by itself.
    QTimer::singleShot(60000, &app, [] { std::_Exit(4); });
    return app.exec();
}

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--record-into") == 0)
        return record_until_killed(argc, argv);
    QApplication app(argc, argv);
    TestRecovery test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recovery.moc"
