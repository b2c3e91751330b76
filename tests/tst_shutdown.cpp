#include "common/numbers.h"
#include "support/Rig.h"
#include "support/StdoutCapture.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/test_main.h"
#include "support/texts.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <functional>
#include <thread>

namespace {

using texts::save_dialog;

// The instant, on `clock`, at which the watched widget was first hidden; -1 while it is shown.
// Taken from the hide itself, so a busy machine that wakes the test late cannot move it.
class HideWatch : public QObject {
public:
    HideWatch(QWidget& widget, const QElapsedTimer& clock)
        : clock_(clock) {
        widget.installEventFilter(this);
    }
    qint64 hidden_at = -1;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide && hidden_at < 0)
            hidden_at = clock_.elapsed();
        return false;
    }

private:
    const QElapsedTimer& clock_;
};

// Starts a recording at its default period of 1 s and lets the clock run to 4 s, so that it
// holds 5 rows.
bool record_five_rows(Rig& rig) {
    rig.window.acqui_btn->click();
    if (!QTest::qWaitFor([&] { return !rig.window.saving(); }))
        return false;
    for (int k = 1; k <= 4; ++k)
        if (!rig.clock.step_to(k))
            return false;
    return true;
}

void click_stop_and_close(QMessageBox* box) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QLatin1String("Stop and close"))
            button->click();
}

// Hands the question asked on closing during a recording to `ask`, and answers the save
// dialogs that follow it with `path`.
std::function<void(QWidget*)> on_close_question(const QString& path,
                                                std::function<void(QMessageBox*)> ask) {
    std::function<void(QWidget*)> save = answer_in_turn({path});
    return [save = std::move(save), ask = std::move(ask)](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box && box->windowTitle() == QLatin1String("Recording in progress"))
            ask(box);
        else
            save(modal);
    };
}

} // namespace

class TestShutdown : public QObject {
    Q_OBJECT
private slots:
    void idle_close_waits_then_closes_the_port();
    void close_during_acquisition_offers_the_save_first();
    void the_close_question_counts_as_the_window_does();
    void the_close_question_holds_nothing_while_it_stands();
    void stop_and_close_stops_at_the_count_the_question_shows();
    void cancelled_save_at_close_asks_before_discarding_data();
    void cancelled_save_at_close_asks_before_discarding();
    void second_close_request_closes_at_once();
    void late_second_close_still_releases_the_port();
    void acquisition_started_during_the_delay_is_stopped_by_the_final_close();
};

void TestShutdown::idle_close_waits_then_closes_the_port() {
    Rig rig;
    StdoutCapture out;
    QElapsedTimer elapsed;
    HideWatch hide(rig.window, elapsed);
    elapsed.start();
    QVERIFY(!rig.window.close());
    QVERIFY(rig.window.isVisible());
    QCOMPARE(out.lines(), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window.isVisible(), 2000);
    // 200 ms on a coarse timer, which may fire up to 5 % early.
    QVERIFY2(hide.hidden_at >= 190, qPrintable(QString::number(hide.hidden_at)));
    QCOMPARE(out.lines(), QStringList{"serial comm closed"});
}

void TestShutdown::close_during_acquisition_offers_the_save_first() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    SlowOperator op{400, {path}};
    ModalWatcher watcher(op.answer());
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.window.is_recording());
    rig.clock.advance(1.0);
    QTest::qWait(50); // the worker takes its first row within a pass of 2 ms
    StdoutCapture out;

    QElapsedTimer elapsed;
    HideWatch hide(rig.window, elapsed);
    elapsed.start();
    // The close request returns at once; the question and the save dialog follow, and the delay
    // starts from the save dialog's answer.
    qint64 answered = -1;
    op.on_answer = [&] {
        if (watcher.count() == 2)
            answered = elapsed.elapsed();
    };
    QVERIFY(!rig.window.close());
    QTRY_VERIFY_WITH_TIMEOUT(answered >= 0, 5000);
    QVERIFY2(answered >= 400, qPrintable(QString::number(answered)));
    QCOMPARE(watcher.seen(), (QStringList{texts::close_question, save_dialog}));
    QVERIFY(!rig.window.is_recording());
    QCOMPARE(rig.window.acqui_btn->text(), texts::stop);
    QTRY_VERIFY(rows_in(path) >= 1);
    QVERIFY(rig.window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window.isVisible(), 2000);
    QVERIFY2(hide.hidden_at - answered >= 190, qPrintable(QString::number(hide.hidden_at)));
    QCOMPARE(out.lines(), (QStringList{"end time record " + number_text(rig.clock()),
                                       "Data saved to .csv", "serial comm closed"}));
    QTRY_COMPARE(descriptors_on(sensor.device_path()), 1);
}

void TestShutdown::the_close_question_counts_as_the_window_does() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    QVERIFY(record_five_rows(rig));
    QTRY_COMPARE(rig.window.label_recording->text(),
                 QStringLiteral("Recording since 10:19:09, every 1.0 s: 5 rows."));
    QString asked_first;
    QString asked_later;
    QString shown_later;
    bool stepped = false;
    ModalWatcher watcher(on_close_question(path, [&](QMessageBox* box) {
        asked_first = box->informativeText();
        // The recording goes on while the question waits, and so does the window's count.
        stepped =
            rig.clock.step_to(5.0) &&
            QTest::qWaitFor(
                [&] {
                    return rig.window.label_recording->text().contains(QLatin1String("6 rows"));
                },
                5000);
        shown_later = rig.window.label_recording->text();
        asked_later = box->informativeText();
        click_stop_and_close(box);
    }));
    QVERIFY(!rig.window.close());
    QTRY_VERIFY_WITH_TIMEOUT(stepped, 10000);
    QCOMPARE(asked_first, QStringLiteral("It has been running since 10:19:09 and holds 5 rows."));
    QCOMPARE(shown_later, QStringLiteral("Recording since 10:19:09, every 1.0 s: 6 rows."));
    QCOMPARE(asked_later, QStringLiteral("It has been running since 10:19:09 and holds 6 rows."));
    // The summary after the stop and the file hold the rows the question last named.
    QTRY_COMPARE(rows_in(path), 6);
    QTRY_COMPARE(rig.window.label_recording->text().section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("The last recording, 6 rows from 10:19:09, was saved."));
}

// The close request returns with the question standing: the window goes on meanwhile, and a
// second request asks nothing more.
void TestShutdown::the_close_question_holds_nothing_while_it_stands() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    QVERIFY(record_five_rows(rig));
    QTRY_COMPARE(rig.window.monitor().rows_recorded(), std::size_t(5));
    QVERIFY(!rig.window.close());
    auto* const question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(question && question->isVisible());
    QCOMPARE(question->windowTitle(), QStringLiteral("Recording in progress"));
    QVERIFY(!rig.window.close());
    QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(question));
    QVERIFY(rig.clock.step_to(5.0));
    QTRY_COMPARE(rig.window.label_recording->text(),
                 QStringLiteral("Recording since 10:19:09, every 1.0 s: 6 rows."));
    for (QAbstractButton* button : question->buttons())
        if (button->text() == QLatin1String("Keep recording"))
            button->click();
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(rig.window.is_recording());
    QVERIFY(rig.window.isVisible());
}

// A row taken after the question last counted, and before the answer: the answer stops the
// recording while the question stands, which then shows the count the summary, the log and
// both files tell.
void TestShutdown::stop_and_close_stops_at_the_count_the_question_shows() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    QVERIFY(record_five_rows(rig));
    QTRY_COMPARE(rig.window.monitor().rows_recorded(), std::size_t(5));
    QString asked;
    QString asked_at_stop;
    std::size_t taken_unseen = 0;
    bool stopped_at_answer = false;
    ModalWatcher watcher(on_close_question(path, [&](QMessageBox* box) {
        asked = box->informativeText();
        // The recorder takes the row due at 5 s while the window, held here, counts nothing.
        rig.clock.advance(1.0);
        QDeadlineTimer bound(5000);
        while (rig.window.monitor().rows_recorded() < 6 && !bound.hasExpired())
            std::this_thread::yield();
        taken_unseen = rig.window.monitor().rows_recorded();
        click_stop_and_close(box);
        // Stopped by the answer itself, before the question has gone: no row can follow.
        stopped_at_answer = !rig.window.is_recording() && box->isHidden();
        asked_at_stop = box->informativeText();
    }));
    QVERIFY(!rig.window.close());
    QTRY_COMPARE(asked, QStringLiteral("It has been running since 10:19:09 and holds 5 rows."));
    QCOMPARE(taken_unseen, std::size_t(6));
    QVERIFY(stopped_at_answer);
    QCOMPARE(asked_at_stop, QStringLiteral("It has been running since 10:19:09 and holds 6 rows."));
    QTRY_COMPARE(rows_in(path), 6);
    QTRY_COMPARE(rig.window.label_recording->text().section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("The last recording, 6 rows from 10:19:09, was saved."));
    // Some of the rows may repeat a reading, which the line then adds.
    const QString log = rig.window.log_Run->toPlainText();
    QVERIFY2(
        log.contains(QRegularExpression(QStringLiteral("^10:19:14 Recording stopped: 6 rows[.,]"),
                                        QRegularExpression::MultilineOption)),
        qPrintable(log));
    QVERIFY(read_file(dir.filePath("run.events.csv")).contains("\r\nRows,,,6,\r\n"));
}

void TestShutdown::cancelled_save_at_close_asks_before_discarding_data() {
    QTest::addColumn<bool>("keep");
    QTest::newRow("discard") << false;
    QTest::newRow("save after all") << true;
}

void TestShutdown::cancelled_save_at_close_asks_before_discarding() {
    QFETCH(bool, keep);
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.csv");
    SlowOperator op{0, {QString(), path}};
    op.unsaved = keep ? QMessageBox::Save : QMessageBox::Discard;
    ModalWatcher watcher(op.answer());
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.clock.step_to(0.0));
    StdoutCapture out;
    QVERIFY(!rig.window.close());
    QStringList dialogs{texts::close_question, save_dialog, texts::discard_question(1)};
    QStringList lines{"end time record " + number_text(rig.clock())};
    if (keep) {
        dialogs << save_dialog;
        lines << "Data saved to .csv";
    }
    QTRY_COMPARE(watcher.seen(), dialogs);
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(rows_in(path), keep ? 1 : -1);
    // Either way the close goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window.isVisible(), 2000);
    QCOMPARE(out.lines(), lines << "serial comm closed");
}

void TestShutdown::second_close_request_closes_at_once() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    StdoutCapture out;
    QVERIFY(!rig.window.close());
    QTest::qWait(50);
    QVERIFY(rig.window.close());
    QVERIFY(!rig.window.isVisible());
    QTest::qWait(500);
    QCOMPARE(out.lines(), QStringList());
    // The deferred close never ran: the port is still held until the program ends.
    QCOMPARE(descriptors_on(sensor.device_path()), 2);
}

void TestShutdown::late_second_close_still_releases_the_port() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    // A silent sensor holds the sensor thread in its exchange for up to a second, so the
    // release asked for after the delay waits behind it.
    sensor.set_silent(true);
    QTest::qWait(50);
    StdoutCapture out;
    QVERIFY(!rig.window.close());
    QTRY_COMPARE(rig.window.monitor().state().closing, MonitorState::Closing::releasing);
    QVERIFY(!rig.window.close());
    QVERIFY(rig.window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window.isVisible(), 3000);
    QCOMPARE(out.lines(), QStringList{"serial comm closed"});
    QCOMPARE(descriptors_on(sensor.device_path()), 1);
}

void TestShutdown::acquisition_started_during_the_delay_is_stopped_by_the_final_close() {
    SimulatedSensor sensor;
    Rig rig({{"COM1", &sensor}});
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString first = dir.filePath("first.csv");
    const QString second = dir.filePath("second.csv");
    int dialogs = 0;
    int descriptors_at_final_dialog = -1;
    int polls_at_final_dialog = -1;
    int polls_at_final_answer = -1;
    SlowOperator op{0, {first, second}};
    // The save dialogs; the question before the first close is not one of them.
    op.on_shown = [&] {
        if (qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) && ++dialogs == 2) {
            descriptors_at_final_dialog = descriptors_on(sensor.device_path());
            polls_at_final_dialog = sensor.request_count();
        }
    };
    op.on_answer = [&] {
        if (dialogs == 2)
            polls_at_final_answer = sensor.request_count();
    };
    ModalWatcher watcher(op.answer());
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QTest::qWait(50); // the worker takes its first row within a pass of 2 ms
    StdoutCapture out;

    QVERIFY(!rig.window.close());
    QTRY_COMPARE(dialogs, 1);
    // The save goes on beside the window; the delay starts once it has ended.
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(rows_in(first), 1);
    // The caption still offers to stop; pressing it while connected starts a new recording.
    QCOMPARE(rig.window.acqui_btn->text(), texts::stop);
    const int polls_at_close = sensor.request_count();
    op.hold_ms = 300;
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.window.is_recording());
    rig.clock.advance(1.0);
    QTest::qWait(50);

    QTRY_VERIFY_WITH_TIMEOUT(!rig.window.isVisible(), 3000);
    QCOMPARE(dialogs, 2);
    QCOMPARE(watcher.seen(), (QStringList{texts::close_question, save_dialog, save_dialog}));
    QVERIFY(!rig.window.is_recording());
    QVERIFY(rows_in(second) >= 1);
    // Polls went on during the delay and stopped with the port, before the final dialog.
    QVERIFY(polls_at_final_dialog > polls_at_close);
    QCOMPARE(descriptors_at_final_dialog, 1);
    QCOMPARE(polls_at_final_answer, polls_at_final_dialog);
    const int polls = sensor.request_count();
    QTest::qWait(100);
    QCOMPARE(sensor.request_count(), polls);

    const QString start = "start time record " + number_text(rig.clock() - 1.0);
    const QString end = "end time record " + number_text(rig.clock());
    QCOMPARE(out.lines(),
             (QStringList{"end time record " + number_text(rig.clock() - 1.0), "Data saved to .csv",
                          start, "serial comm closed", end, "Data saved to .csv"}));
}

PELORIN_TEST_MAIN(TestShutdown)
#include "tst_shutdown.moc"
