#include "acquisition/csv_writer.h"
#include "support/Rig.h"
#include "support/StdoutCapture.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/test_main.h"
#include "support/texts.h"
#include "window/dialogs/RecordingDialogs.h"
#include "window/dialogs/SaveFlow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// Saves run beside the window: the writing is a job on a thread of its own, nothing waits for
// it, and the operator's input goes wherever the operator puts it.
class TestSave : public QObject {
    Q_OBJECT

private slots:
    void box_raised_during_a_save_is_answered_and_the_save_ends();
    void cancelled_save_asks_and_leaves_the_file_as_it_was();
    void save_failure_fits_its_box();
    void stopped_recording_is_saved_while_the_next_one_runs();
};

namespace {

// Writes one row once released; until then it holds the job as a long save would, counting
// half of its rows done.
struct HeldWriter {
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};

    SaveJob::Writer writer() {
        return [this](const QString& path, SaveProgress* progress) {
            started.store(true);
            progress->total.store(100);
            progress->done.store(50);
            while (!release.load() && !progress->cancel.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            AcquisitionData data;
            data.append(FakeClock::default_start, 0.0, 7.5, Clogging::No, QStringLiteral("Water"));
            return save_csv(path, data, progress);
        };
    }
};

QProgressDialog* shown_progress() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* progress = qobject_cast<QProgressDialog*>(top); progress && progress->isVisible())
            return progress;
    return nullptr;
}

} // namespace

// A "Communication error" box that comes up while a long save runs takes the operator's keys,
// and the save still ends by itself and says so.
void TestSave::box_raised_during_a_save_is_answered_and_the_save_ends() {
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    Rig rig;
    const RecordingDialogs dialogs(&rig.window);
    HeldWriter held;
    SaveFlow flow(dialogs, SaveRequest{held.writer(), FakeClock::default_start, 1, true});
    QSignalSpy ended(&flow, &SaveFlow::ended);
    auto files = answer_in_turn({path});
    bool box_answered = false;
    ModalWatcher watcher([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // A real key press, as the operator gives it, through every filter of the program.
            QTimer::singleShot(0, box, [box, &box_answered] {
                QTest::keyClick(box, Qt::Key_Return);
                box_answered = !box->isVisible();
            });
            return;
        }
        files(modal);
    });
    int window_clicks = 0;
    QObject::connect(rig.window.button_fluid, &QPushButton::clicked, [&] { ++window_clicks; });
    StdoutCapture out;

    flow.start();
    QVERIFY(flow.running());
    QTRY_VERIFY(held.started.load());
    QTRY_VERIFY(shown_progress());
    // The window is not held: a click on it acts.
    rig.window.button_fluid->setEnabled(true);
    QTest::mouseClick(rig.window.button_fluid, Qt::LeftButton);
    QCOMPARE(window_clicks, 1);
    // The box runs its own loop; the save goes on beside it and ends while it is open.
    QTimer::singleShot(50, [&held] { held.release.store(true); });
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("Communication error"), QMessageBox::Ok, &rig.window);
    box.exec();
    QVERIFY(box_answered);
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    QVERIFY(!flow.running());
    QCOMPARE(rows_in(path), 1);
    QCOMPARE(out.lines(), QStringList{"Data saved to .csv"});
    QTRY_VERIFY(!shown_progress());
    QCOMPARE(watcher.seen(),
             (QStringList{texts::save_dialog, "QMessageBox|Error|Communication error"}));
}

// Cancel in the progress dialog stops the writing and leaves the file there as it was; the
// stopped recording is thrown away only by a confirmed discard, else the dialog comes again.
void TestSave::cancelled_save_asks_and_leaves_the_file_as_it_was() {
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    QVERIFY(write_file(path, "kept\r\n"));
    Rig rig;
    const RecordingDialogs dialogs(&rig.window);
    HeldWriter held;
    SaveFlow flow(dialogs, SaveRequest{held.writer(), FakeClock::default_start, 1, true});
    QSignalSpy ended(&flow, &SaveFlow::ended);
    // The file, the overwrite question (Yes), then after the cancel the discard question (Save),
    // the dialog again (cancelled), and the discard question (Discard).
    QStringList answers{"save", "discard"};
    auto files = answer_in_turn({path, QString()});
    ModalWatcher watcher([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box && box->button(QMessageBox::Discard)) {
            const QString answer = answers.takeFirst();
            QTimer::singleShot(0, box, [box, answer] {
                box->button(answer == "save" ? QMessageBox::Save : QMessageBox::Discard)->click();
            });
            return;
        }
        files(modal);
    });
    StdoutCapture out;

    flow.start();
    QTRY_VERIFY(shown_progress());
    QProgressDialog* progress = shown_progress();
    QCOMPARE(progress->windowModality(), Qt::NonModal);
    QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), false);
    QCOMPARE(read_file(path), QByteArray("kept\r\n"));
    QCOMPARE(out.lines(), QStringList());
    const QString discard_question =
        "QMessageBox|Discard recording?|The recording of 1 row has not been saved. Discard it?";
    QCOMPARE(watcher.count(), 5);
    QVERIFY2(watcher.seen().at(1).startsWith("QMessageBox|Save CSV File|"),
             qPrintable(watcher.seen().at(1)));
    QCOMPARE(watcher.seen().mid(2),
             (QStringList{discard_question, texts::save_dialog, discard_question}));
}

// The box that says why a save failed shows all its text, however long the path.
void TestSave::save_failure_fits_its_box() {
    QTemporaryDir dir;
    QVERIFY(write_file(dir.filePath(QStringLiteral("plain")), "plain"));
    const QString bad = dir.filePath(QStringLiteral("plain/") + QString(120, QLatin1Char('x')) +
                                     QStringLiteral("/a folder with a long name/run.csv"));
    auto data = std::make_shared<AcquisitionData>();
    data->append(FakeClock::default_start, 0.0, 1.0, Clogging::No, QStringLiteral("Water"));
    Rig rig;
    const RecordingDialogs dialogs(&rig.window);
    QString fit;
    auto files = answer_in_turn({bad, QString()});
    ModalWatcher watcher([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            files(modal);
            return;
        }
        // Looked at until its layout has settled (a loaded machine lays it out late), and for
        // a few seconds at most: a box that never shows its whole text is clipped.
        auto* look = new QTimer(box);
        auto tries = std::make_shared<int>(0);
        QObject::connect(look, &QTimer::timeout, box, [box, &fit, tries] {
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            const QRect screen = box->screen()->availableGeometry();
            fit = QStringLiteral("label %1x%2 needs %3; box %4 wide on %5")
                      .arg(label->width())
                      .arg(label->height())
                      .arg(label->heightForWidth(label->width()))
                      .arg(box->width())
                      .arg(screen.width());
            const bool clipped = label->height() < label->heightForWidth(label->width()) ||
                                 box->width() > screen.width();
            if (clipped && ++*tries < 200)
                return;
            if (clipped)
                fit.prepend(QStringLiteral("clipped: "));
            box->accept();
        });
        look->start(50);
    });
    SaveFlow flow(dialogs, SaveRequest{[data](const QString& path, SaveProgress* progress) {
                                           return save_csv(path, *data, progress);
                                       },
                                       FakeClock::default_start});
    QSignalSpy ended(&flow, &SaveFlow::ended);
    flow.start();
    QTRY_COMPARE(ended.count(), 1);
    QVERIFY(!ended.at(0).at(0).toBool());
    QCOMPARE(watcher.count(), 3);
    QVERIFY2(watcher.seen().at(1).startsWith("QMessageBox|Save failed|"),
             qPrintable(watcher.seen().at(1)));
    QVERIFY2(!fit.isEmpty() && !fit.startsWith("clipped"), qPrintable(fit));
}

// Stop hands the rows to their save: the next recording may start before that save has ended,
// and each file holds its own recording's rows, saved one after the other.
void TestSave::stopped_recording_is_saved_while_the_next_one_runs() {
    QTemporaryDir dir;
    const QString first = dir.filePath("first.csv");
    const QString second = dir.filePath("second.csv");
    SensorRig rig;
    AnotherWindow2& w = rig.window;
    QVERIFY(rig.connect());
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.flow = 1.0f; });
    QTRY_COMPARE(w.flowrate().value_or(0), 1.0);
    ModalWatcher watcher(answer_in_turn({first, second}));
    w.acqui_btn->click();
    QVERIFY(w.is_recording());
    w.acqui_btn->click();
    QVERIFY(!w.is_recording());
    QCOMPARE(w.acqui_btn->text(), texts::start);
    // The first file is being written on its own thread; the next recording starts at once.
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.flow = 2.0f; });
    QTRY_COMPARE(w.flowrate().value_or(0), 2.0);
    w.acqui_btn->click();
    QVERIFY(w.is_recording());
    w.acqui_btn->click();
    QTRY_VERIFY(!w.saving());
    QCOMPARE(watcher.seen(), (QStringList{texts::save_dialog, texts::save_dialog}));
    const auto rows = [](const QString& path) {
        return QString::fromLatin1(read_file(path)).split(QStringLiteral("\r\n")).mid(1, 1);
    };
    QCOMPARE(rows(first).value(0).section(',', 2, 2), QStringLiteral("1.0"));
    QCOMPARE(rows(second).value(0).section(',', 2, 2), QStringLiteral("2.0"));
    QCOMPARE(rows_in(first), 1);
    QCOMPARE(rows_in(second), 1);
}

PELORIN_TEST_MAIN(TestSave)

#include "tst_save.moc"
