/*
 * Checks what the window tells its operator about a run by pressing the real buttons and reading
 * back labels, field marks, dialogs and printed lines. Each test builds its own rig, a window
 * joined to simulated sensors and a clock the test moves by hand, so expected texts can hold exact
 * times such as 10:19:09. The usual path is connect, start, step the clock to take rows, stop, and
 * answer the save dialog through a watcher set up beforehand. Polling goes on in real time, apart
 * from that clock, so tests that need a fresh reading for a row wait for new requests before
 * stepping.
 */
#include "common/numbers.h"
#include "support/OfferedRows.h"
#include "support/Rig.h"
#include "support/StdoutCapture.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/run_log.h"
#include "support/test_main.h"
#include "support/texts.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <ctime>
#include <qcustomplot.h>

// What the window tells the operator about the run, through the real widgets.
class TestFeedback : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds its tests among the private slots: initTestCase() runs once before the others,
    // and a slot ending in _data fills the table for the test of the same name, which then runs
    // once for each row.
    void initTestCase();
    void refused_input_is_marked_and_changes_nothing_data();
    void refused_input_is_marked_and_changes_nothing();
    void refused_restart_marks_the_fields_that_broke_the_rule_data();
    void refused_restart_marks_the_fields_that_broke_the_rule();
    void without_a_sensor_the_buttons_wait_and_the_way_out_is_said();
    void running_recording_counts_its_rows_and_keeps_its_period();
    void a_small_setting_during_a_recording_is_said();
    void a_period_beyond_a_day_is_said_in_the_running_line_data();
    void a_period_beyond_a_day_is_said_in_the_running_line();
    void row_count_keeps_up_without_readings_data();
    void row_count_keeps_up_without_readings();
    void rows_without_a_fresh_reading_are_told_after_the_stop();
    void a_clock_set_and_a_stopped_program_are_told_and_summed_up();
    void close_during_a_recording_asks_first_data();
    void close_during_a_recording_asks_first();
    void activity_names_the_port_tried_and_found();
    void liquid_in_use_and_a_failed_apply_are_shown();
    void liquid_in_use_changes_within_a_poll_of_the_frame();
    void keyboard_presses_buttons_and_keeps_the_focus();
    void save_dialog_proposes_a_name_in_the_folder_used_last();
};

// The expected texts hold times of day, so the zone is fixed before any window exists. tzset()
// makes the C library take up the changed variable; without both calls 10:19:09 would shift with
// the machine's own zone.
void TestFeedback::initTestCase() {
    qputenv("TZ", "UTC");
    tzset();
}

// The field column is an object name, which the test hands to findChild(), so renaming a widget in
// the window breaks these rows. The said column is the whole status text, not a part of it.
void TestFeedback::refused_input_is_marked_and_changes_nothing_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QString>("said");
    const QString period = QStringLiteral("Nothing was recorded. The period is a number of "
                                          "seconds from 0.01 up, written with a point (0.5).");
    // Each text fails in its own way: a decimal comma, letters, nothing at all, zero, a negative
    // number, 0.001 below the least period of 0.01, and a number followed by a unit.
    for (const char* text : {"0,5", "abc", "", "0", "-1", "0.001", "1 s"})
        QTest::newRow(qPrintable(QStringLiteral("period '%1'").arg(text)))
            << "selected_freq" << text << true << period;
    QTest::newRow("sampling time '0,5'")
        << "selected_display_freq"
        << "0,5" << true
        << "The chart was not restarted. The sampling time is a number of seconds from 0.1 up, "
           "below the display window, written with a point (0.5).";
    // 0.5 is a readable number and is refused only in relation to the other field: the sampling
    // time stands at 1.0, and the window has to be longer than that.
    QTest::newRow("display window below the sampling time")
        << "selected_display_time"
        << "0.5" << true
        << "The chart was not restarted. The display window is a number of seconds above the "
           "sampling time, written with a point (30).";
}

// Goes through one refusal from start to end: the bad text marks its field, the button that would
// use it changes nothing and gives the reason, and a good text takes away both the mark and the
// message.
void TestFeedback::refused_input_is_marked_and_changes_nothing() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, connect);
    QFETCH(QString, said);
    SensorRig rig;
    if (connect)
        QVERIFY(rig.connect());
    const FlowChart& chart = rig.window.chart();
    // Counted before the button is pressed, so that the comparison afterwards would show a chart
    // that was cleared or sampled anew.
    const std::size_t samples = chart.samples().x_data().size();
    QLineEdit* edit = field.isEmpty() ? nullptr : rig.window.findChild<QLineEdit*>(field);
    if (edit) {
        // An unset property reads as an invalid QVariant, which toBool() turns into false, so this
        // holds whether or not the window has already given the field the property.
        QVERIFY(!edit->property("refused").toBool());
        QTest::keyClicks(edit, QString()); // the field as the operator would leave it
        // setText() emits textChanged but not textEdited, so a window that checked its fields on
        // textEdited alone would fail the next assertion.
        edit->setText(text);
        // The sign shows at once, before any button is pressed.
        QVERIFY2(edit->property("refused").toBool(), qPrintable(edit->styleSheet()));
        QVERIFY(edit->styleSheet().contains(QLatin1String("border")));
        QVERIFY(!edit->toolTip().isEmpty());
    }
    StdoutCapture out;
    // Both chart fields have names beginning with selected_display and are read when the chart is
    // restarted; the period is read when a recording starts. The press has to match the field, or
    // the refusal would not be met.
    if (field.startsWith(QLatin1String("selected_display")))
        rig.window.reset_graph_btn->click();
    else
        rig.window.acqui_btn->click();
    QVERIFY(!rig.window.is_recording());
    QCOMPARE(rig.acqui_caption(), texts::start);
    QCOMPARE(chart.samples().x_data().size(), samples);
    QCOMPARE(chart.samples().display_freq_float(), 1.0);
    // A refusal is told in the window and leaves standard output empty.
    QCOMPARE(out.lines(), QStringList());
    QVERIFY2(rig.window.label_status->isVisible() && rig.window.label_status->text() == said,
             qPrintable(rig.window.label_status->text()));
    if (edit) {
        // 1 is a good period and a good sampling time, but as a display window it is not above the
        // sampling time of 1.0 and would stay refused. That field therefore gets 30 as well.
        edit->setText(QStringLiteral("1"));
        if (field == QLatin1String("selected_display_time"))
            edit->setText(QStringLiteral("30"));
        QVERIFY(!edit->property("refused").toBool());
        // The style sheet has to be empty again, not merely without a border, so the mark leaves
        // no styling of its own behind.
        QCOMPARE(edit->styleSheet(), QString());
        // What was said about the refused text goes with it.
        QVERIFY2(!rig.window.label_status->isVisible(),
                 qPrintable(rig.window.label_status->text()));
    }
}

void TestFeedback::refused_restart_marks_the_fields_that_broke_the_rule_data() {
    // Typed in this order, each a field and its text.
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<bool>("time_marked");
    QTest::addColumn<bool>("freq_marked");
    QTest::addColumn<QString>("said");
    const QString time_form = QStringLiteral(
        "The chart was not restarted. The display window is a number of seconds above the "
        "sampling time, written with a point (30).");
    const QString freq_form = QStringLiteral(
        "The chart was not restarted. The sampling time is a number of seconds from 0.1 up, "
        "below the display window, written with a point (0.5).");
    // T > F joins the fields: both are marked, whichever was typed.
    QTest::newRow("F typed equal to T") << QStringList{"F", "30"} << true << true << time_form;
    // 0.5 is typed against the sampling time of 1.0 that is already there, so the untouched field
    // is marked too.
    QTest::newRow("T typed below F") << QStringList{"T", "0.5"} << true << true << time_form;
    // 5 is accepted on its own, being above 1.0. The 8 typed next breaks the joint rule, and the
    // display window's message is given although the other field was typed last.
    QTest::newRow("F above T, typed last")
        << QStringList{"T", "5", "F", "8"} << true << true << time_form;
    // Each field breaking a rule of its own: both marked, and the one typed last is said.
    QTest::newRow("T unreadable, then F too short")
        << QStringList{"T", "abc", "F", "0.05"} << true << true << freq_form;
    QTest::newRow("F too short, then T unreadable")
        << QStringList{"F", "0.05", "T", "abc"} << true << true << time_form;
    // 0.05 is under the least sampling time of 0.1 but still below the display window, so the
    // joint rule holds and the other field stays unmarked.
    QTest::newRow("F alone too short") << QStringList{"F", "0.05"} << false << true << freq_form;
}

// Types the pairs in their given order, since the order decides which message is shown when both
// fields are wrong by themselves, and looks at the marks and the message after one press.
void TestFeedback::refused_restart_marks_the_fields_that_broke_the_rule() {
    QFETCH(QStringList, typed);
    QFETCH(bool, time_marked);
    QFETCH(bool, freq_marked);
    QFETCH(QString, said);
    SensorRig rig;
    QLineEdit* time = rig.window.selected_display_time;
    QLineEdit* freq = rig.window.selected_display_freq;
    // Takes two entries at a time: the letter picks the field and the next entry is its text. The
    // bound i + 1 keeps a list of odd length from being read past its end.
    for (int i = 0; i + 1 < typed.size(); i += 2)
        (typed[i] == QLatin1String("T") ? time : freq)->setText(typed[i + 1]);
    // No sensor is connected in this test. click() does nothing on a disabled button, so the
    // message expected below relies on this one being enabled without a sensor.
    rig.window.reset_graph_btn->click();
    QCOMPARE(time->property("refused").toBool(), time_marked);
    QCOMPARE(freq->property("refused").toBool(), freq_marked);
    QCOMPARE(rig.window.label_status->text(), said);
    QCOMPARE(rig.window.chart().samples().display_freq_float(), 1.0);
}

// Follows the two buttons that need a sensor through four states: before connecting, connected,
// disconnected while recording, and stopped. The recording button differs from Apply in the third,
// because stopping has to remain possible.
void TestFeedback::without_a_sensor_the_buttons_wait_and_the_way_out_is_said() {
    SensorRig rig;
    QVERIFY(!rig.window.acqui_btn->isEnabled());
    QVERIFY(!rig.window.button_fluid->isEnabled());
    QVERIFY(rig.connect());
    QVERIFY(rig.window.acqui_btn->isEnabled() && rig.window.button_fluid->isEnabled());
    QTemporaryDir dir;
    ModalWatcher watcher(answer_in_turn({dir.filePath(QStringLiteral("run.csv"))}));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.clock.step_to(0.0));
    QVERIFY(rig.disconnect());
    // Apply waits for a sensor; the recording button, which now stops, does not.
    QVERIFY(rig.window.acqui_btn->isEnabled());
    QVERIFY(!rig.window.button_fluid->isEnabled());
    const QString status = rig.window.label_status->text();
    QVERIFY2(status.contains(QLatin1String("the rows have no flow rate until it is connected "
                                           "again. Stop Acquisition ends the recording and saves "
                                           "it, with or without a sensor.")),
             qPrintable(status));
    // Stopped while still disconnected, to hold the window to the promise in its status text that
    // the recording can be saved without a sensor.
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(!rig.window.is_recording());
    QCOMPARE(rig.acqui_caption(), texts::start);
    // Exactly one dialog was seen: disconnecting by the button and stopping without a sensor bring
    // no error box.
    QCOMPARE(watcher.seen(), QStringList{texts::save_dialog});
    // The next start needs a sensor again.
    QVERIFY(!rig.window.acqui_btn->isEnabled());
    QVERIFY2(!rig.window.label_status->text().contains(QLatin1String("Recording without")),
             qPrintable(rig.window.label_status->text()));
    QVERIFY(rig.connect());
    QVERIFY(rig.window.acqui_btn->isEnabled());
}

// A clock set by less than a second has to be told both while the recording runs and in the
// summary after it.
void TestFeedback::a_small_setting_during_a_recording_is_said() {
    SensorRig rig(QString(), true);
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    ModalWatcher watcher(answer_in_turn({dir.filePath(QStringLiteral("run.csv"))}));
    // At 0.1 s a row, the setting of 0.45 s made below spans more than four periods.
    rig.window.selected_freq->setText(QStringLiteral("0.1"));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.clock.step_to(0.0));
    rig.clock.step_wall(-0.45);
    // The time given is the clock's reading after the setting, cut to the whole second: 10:19:09
    // less 0.45 s falls within 10:19:08.
    const QString set_back = QStringLiteral(
        "The computer's clock was set back by 0.45 s at 10:19:08; the rows' Time goes on "
        "without a jump, their Date follows the clock.");
    QTRY_VERIFY2(rig.window.label_status->text().contains(set_back),
                 qPrintable(rig.window.label_status->text()));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY2(ended_summary(rig.window).endsWith(set_back), qPrintable(ended_summary(rig.window)));
}

// The limit itself is still allowed: 86400 brings no extra sentence, while 86400.01 does. The
// number is written with as many decimals as it needs, hence 86400.0 beside 86400.01.
void TestFeedback::a_period_beyond_a_day_is_said_in_the_running_line_data() {
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("line");
    const QString beyond = QStringLiteral(" One row only: the period is longer than one day.");
    QTest::newRow("one day") << "86400"
                             << "Recording since 10:19:09, every 86400.0 s: 1 row.";
    QTest::newRow("a day and a hundredth")
        << "86400.01"
        << "Recording since 10:19:09, every 86400.01 s: 1 row." + beyond;
    QTest::newRow("1e20") << "1e20"
                          << "Recording since 10:19:09, every 1e+20 s: 1 row." + beyond;
    QTest::newRow("inf") << "inf"
                         << "Recording since 10:19:09, every inf s: 1 row." + beyond;
    // 400 nines lie far beyond the largest double, about 1.8e308, so this period is expected to
    // behave as if inf had been typed, and not to be refused.
    QTest::newRow("400 digits") << QString(400, QLatin1Char('9'))
                                << "Recording since 10:19:09, every inf s: 1 row." + beyond;
}

// These periods are long but not invalid, so the recording must start, take its first row at the
// start instant and say in the running line that no more will come.
void TestFeedback::a_period_beyond_a_day_is_said_in_the_running_line() {
    QFETCH(QString, period);
    QFETCH(QString, line);
    SensorRig rig;
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    ModalWatcher watcher(answer_in_turn({dir.filePath(QStringLiteral("run.csv"))}));
    rig.window.selected_freq->setText(period);
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.window.is_recording());
    QVERIFY(rig.clock.step_to(0.0));
    QTRY_COMPARE(rig.window.label_recording->text(), line);
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
}

// Follows the running line from hidden, through one row and three, to the summary after the stop.
// The period field is locked meanwhile, since the line and the rows rest on the period the
// recording began with.
void TestFeedback::running_recording_counts_its_rows_and_keeps_its_period() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    ModalWatcher watcher(answer_in_turn({dir.filePath(QStringLiteral("run.csv"))}));
    QVERIFY(!rig.window.label_recording->isVisible());
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.window.is_recording());
    QVERIFY(rig.window.selected_freq->isReadOnly());
    QVERIFY(rig.clock.step_to(0.0));
    QTRY_COMPARE(rig.window.label_recording->text(),
                 QStringLiteral("Recording since 10:19:09, every 1.0 s: 1 row."));
    // The count moves on with the readout's once-a-second refresh. Each row with a reading of
    // its own, so that the summary has no repeated rows to tell.
    for (double at : {1.0, 2.0}) {
        // Polls go on in real time while the clock stands still. Waiting for three more requests,
        // from 5 to 8 for example, lets exchanges begun after this point finish, so the next row
        // has a new reading.
        const int polled = rig.sensor.request_count();
        QTRY_VERIFY(rig.sensor.request_count() >= polled + 3);
        QVERIFY(rig.clock.step_to(at));
    }
    QTRY_COMPARE(rig.window.label_recording->text(),
                 QStringLiteral("Recording since 10:19:09, every 1.0 s: 3 rows."));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(!rig.window.selected_freq->isReadOnly());
    // The rows at 0.0, 1.0 and 2.0 make the three. The text is compared whole, so a second line
    // about missing or repeated readings would fail here.
    QCOMPARE(rig.window.label_recording->text(),
             QStringLiteral("The last recording, 3 rows from 10:19:09, was saved."));
}

// Readings can stop in two ways: the operator disconnects, or the sensor stays connected and no
// longer answers.
void TestFeedback::row_count_keeps_up_without_readings_data() {
    QTest::addColumn<bool>("quiet");
    QTest::newRow("disconnected") << false;
    QTest::newRow("quiet") << true;
}

void TestFeedback::row_count_keeps_up_without_readings() {
    QFETCH(bool, quiet);
    SensorRig rig;
    QVERIFY(rig.connect());
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.clock.step_to(0.0));
    if (quiet) {
        rig.sensor.set_silent(true);
        // An unanswered poll lasts a whole read time-out before it counts as failed, so the change
        // to quiet needs a wait in seconds.
        QTRY_COMPARE_WITH_TIMEOUT(rig.window.monitor().state().connection,
                                  MonitorState::Connection::quiet, 5000);
    } else {
        QVERIFY(rig.disconnect());
    }
    // No reading moves the readout on, yet the rows go on being taken and counted.
    QVERIFY(rig.clock.step_to(2.0));
    QVERIFY(rig.clock.step_to(4.0));
    QVERIFY(rig.clock.step_to(5.0));
    // With a period of 1.0 s the rows at 0, 1, 2, 3, 4 and 5 make six, although the steps above
    // name only 0, 2, 4 and 5.
    QTRY_COMPARE(rig.window.label_recording->text(),
                 QStringLiteral("Recording since 10:19:09, every 1.0 s: 6 rows."));

    // The close question and the recording line give the same count, the one just taken.
    QVERIFY(rig.clock.step_to(7.0));
    QString asked;
    QString shown;
    // The label is read while the question is open, so both counts belong to the same moment.
    // Afterwards the label could have moved on.
    ModalWatcher watcher([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            asked = box->informativeText();
            shown = rig.window.label_recording->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == QLatin1String("Keep recording"))
                    button->click();
        }
    });
    // close() returns false because the close event is not accepted. The question may come up
    // after that, which is why its text is waited for. Rows 0 to 7 make the 8 it names.
    QVERIFY(!rig.window.close());
    QTRY_COMPARE(asked, QStringLiteral("It has been running since 10:19:09 and holds 8 rows."));
    QCOMPARE(shown, QStringLiteral("Recording since 10:19:09, every 1.0 s: 8 rows."));
    QVERIFY(rig.window.is_recording());
}

// Takes one row with the sensor, three without and one after connecting again; the summary must
// count the middle three and give the times of the first and last of them.
void TestFeedback::rows_without_a_fresh_reading_are_told_after_the_stop() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    ModalWatcher watcher(answer_in_turn({dir.filePath(QStringLiteral("run.csv"))}));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.clock.step_to(0.0));
    // The rows taken without the sensor have no reading, not even the last one before it went.
    const int first_polled = rig.sensor.request_count();
    QTRY_VERIFY(rig.sensor.request_count() >= first_polled + 3);
    QVERIFY(rig.disconnect());
    QVERIFY(rig.window.label_status->text().contains(QLatin1String("Recording without a sensor")));
    QVERIFY(rig.clock.step_to(1.0));
    QVERIFY(rig.clock.step_to(2.0));
    QVERIFY(rig.clock.step_to(3.0));
    // Connected again, the rows carry fresh readings from the first poll on.
    const int polled = rig.sensor.request_count();
    QVERIFY(rig.Rig::connect());
    // Without this wait the row at 4.0 could be taken before a reading has arrived and be counted
    // as a fourth row without a flow rate.
    QTRY_VERIFY(rig.sensor.request_count() >= polled + 3);
    QVERIFY(rig.clock.step_to(4.0));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(rig.window.data().size(), std::size_t(5));
    // The rows at 1.0, 2.0 and 3.0 after 10:19:09 give the range 10:19:10 to 10:19:12, written
    // with an en dash.
    QCOMPARE(ended_summary(rig.window),
             QStringLiteral("The last recording, 5 rows from 10:19:09, was saved.\n3 rows taken "
                            "while the sensor was quiet or disconnected have no flow rate "
                            "(10:19:10\u201310:19:12)."));
}

// Tells two disturbances apart: a clock set back, which leaves the rows' Time untouched, and a
// stretch when the program did not run, which leaves a hole in the rows.
void TestFeedback::a_clock_set_and_a_stopped_program_are_told_and_summed_up() {
    SensorRig rig(QString(), true);
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    OfferedRows offered(rig.window);
    ModalWatcher watcher(
        offered.answering(answer_in_turn({dir.filePath(QStringLiteral("run.csv"))})));
    // Each row on a reading of its own, so that none is told as a repeat.
    const auto step_to = [&rig](double elapsed_s) {
        const int polled = rig.sensor.request_count();
        // QVERIFY returns without a value and cannot stand in a lambda that returns bool. A failed
        // wait gives false instead, skips the step and fails the QVERIFY at the caller.
        return QTest::qWaitFor([&] { return rig.sensor.request_count() >= polled + 2; }, 2000) &&
               rig.clock.step_to(elapsed_s);
    };
    rig.window.acqui_btn->click();
    QVERIFY(step_to(0.0));
    QVERIFY(step_to(1.0));
    // Moves the time of day alone; elapsed time stays at 1.0, so the next row is still due at 2.0.
    // The clock goes from 10:19:10 to 09:19:10.
    rig.clock.step_wall(-3600.0);
    const QString set_back = QStringLiteral(
        "The computer's clock was set back by 1 h 0 min 0 s at 09:19:10; the rows' Time goes on "
        "without a jump, their Date follows the clock.");
    QTRY_VERIFY2(rig.window.label_status->text().contains(set_back),
                 qPrintable(rig.window.label_status->text()));
    QVERIFY(step_to(2.0));
    // An hour stopped: both clocks move on meanwhile.
    QVERIFY(step_to(3602.5));
    // Both ends are in the time of day after the setting: the row at 2.0 falls at 09:19:11, and
    // 3600.5 s later the clock is within 10:19:11.
    const QString stopped = QStringLiteral("No rows from 09:19:11 to 10:19:11: the program was not "
                                           "running (the computer slept or the program was "
                                           "stopped)");
    QTRY_VERIFY2(rig.window.label_status->text().contains(stopped),
                 qPrintable(rig.window.label_status->text()));
    QVERIFY(step_to(3603.0));
    // The chart drew the hour as one gap, not one sample a second.
    QVERIFY2(rig.window.chart().samples().x_data().size() < 20,
             qPrintable(QString::number(rig.window.chart().samples().x_data().size())));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVector<double> times;
    for (const AcquisitionRow& row : offered.rows().rows)
        times << row.time;
    // The first row after the gap carries the instant at which it was really taken, 3602.5, and
    // the next is back on the whole-second grid at 3603.0. No rows are made up for the hour.
    QCOMPARE(times, (QVector<double>{0.0, 1.0, 2.0, 3602.5, 3603.0}));
    // The summary has its own order: the missing rows come before the clock setting, although the
    // clock was set first.
    QCOMPARE(ended_summary(rig.window),
             QStringLiteral("The last recording, 5 rows from 10:19:09, was saved.\n") + stopped +
                 QLatin1Char('\n') + set_back);
}

void TestFeedback::close_during_a_recording_asks_first_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Keep recording") << "Keep recording" << false;
    QTest::newRow("Stop and close") << "Stop and close" << true;
}

// Answers the close question in both ways. Keeping must leave everything as it was; stopping must
// save, release the port and only then let the window go.
void TestFeedback::close_during_a_recording_asks_first() {
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    SensorRig rig;
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    QString default_button;
    ModalWatcher watcher([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            default_button = box->defaultButton()->text();
            // Pressing Escape or Return without reading must not end a recording, so both lead to
            // the same button. A failure here returns from the lambda only, yet still marks the
            // test as failed.
            QVERIFY(box->escapeButton() == box->defaultButton());
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer)
                    button->click();
        } else {
            // The answering function is made anew for each dialog, so it starts again at its first
            // answer, the path.
            answer_in_turn({path})(modal);
        }
    });
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.clock.step_to(0.0));
    // Begun after the recording started, so that it holds just the lines printed from the close
    // onwards.
    StdoutCapture out;
    // False for both answers: even when the recording is to be stopped, the window closes later,
    // after the save dialog has been answered.
    QVERIFY(!rig.window.close());
    // value(0) gives an empty string while no dialog has been seen, so the comparison can be
    // repeated until the question appears.
    QTRY_COMPARE(watcher.seen().value(0), texts::close_question);
    QCOMPARE(default_button, QStringLiteral("Keep recording"));
    if (!closes) {
        QCOMPARE(watcher.count(), 1);
        QVERIFY(rig.window.is_recording());
        // A close set off by mistake could come late, so the window is given time to vanish before
        // it is checked.
        QTest::qWait(300);
        QVERIFY(rig.window.isVisible());
        QCOMPARE(out.lines(), QStringList());
        return;
    }
    // Then exactly as a close always went: the save dialog, the delay, the port released.
    QTRY_COMPARE(watcher.seen(), (QStringList{texts::close_question, texts::save_dialog}));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window.isVisible(), 2000);
    // The order matters as well as the text: the end of the recording, the saved file, and last
    // the port. The end time is the stepped clock's present value, not the computer's.
    QCOMPARE(out.lines(), (QStringList{"end time record " + number_text(rig.clock()),
                                       "Data saved to .csv", "serial comm closed"}));
    QVERIFY(rows_in(path) >= 1);
}

void TestFeedback::activity_names_the_port_tried_and_found() {
    // Both sensors are declared before the rig, so they are there when its driver starts and are
    // destroyed after it.
    SimulatedSensor silent;
    SimulatedSensor sensor;
    silent.set_silent(true);
    Rig rig({{QStringLiteral("COM2"), &silent}, {QStringLiteral("COM3"), &sensor}});
    QCOMPARE(rig.window.label_activity->text(), QStringLiteral("Not connected."));
    rig.window.button_connect->click();
    // COM2 costs three read time-outs: long enough to be seen.
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.label_activity->text(),
                              QStringLiteral("Looking for the sensor on COM2\u2026"), 3000);
    QVERIFY(rig.connect(10000) || rig.caption() == texts::disconnect);
    // The activity line has to name the port on which the sensor answered and the device behind
    // it, not the port tried first.
    QTRY_COMPARE(rig.window.label_activity->text(),
                 QStringLiteral("Connected to the sensor on COM3 (%1).").arg(sensor.device_path()));
}

// Keeps the liquid chosen in the list apart from the one in use: the label follows a successful
// Apply, not the choice, and a failed Apply leaves it at Isopropanol, which the rows go on
// recording.
void TestFeedback::liquid_in_use_and_a_failed_apply_are_shown() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QCOMPARE(rig.window.label_liquid_in_use->text(), QStringLiteral("In use: Water"));
    rig.window.fluids_combobox->setCurrentText(QStringLiteral("Isopropanol"));
    QCOMPARE(rig.window.label_liquid_in_use->text(), QStringLiteral("In use: Water"));
    rig.window.button_fluid->click();
    QTRY_COMPARE(rig.window.label_liquid_in_use->text(), QStringLiteral("In use: Isopropanol"));

    // Set up before the sensor vanishes, so that an error box raised by the loss is dealt with and
    // cannot hold up the test.
    ModalWatcher watcher(answer_in_turn({}));
    StdoutCapture out;
    rig.window.fluids_combobox->setCurrentText(QStringLiteral("Ethanol 70%"));
    rig.sensor.vanish();
    rig.window.button_fluid->click();
    QTRY_VERIFY(out.lines().contains(QStringLiteral("Fluid update failed")));
    QTRY_VERIFY(rig.window.label_status->text().contains(
        QStringLiteral("Ethanol 70% could not be sent to the sensor; the rows go on recording "
                       "Isopropanol.")));
    QCOMPARE(rig.window.label_liquid_in_use->text(), QStringLiteral("In use: Isopropanol"));
}

void TestFeedback::liquid_in_use_changes_within_a_poll_of_the_frame() {
    SensorRig rig;
    QVERIFY(rig.connect());
    // A quiet sensor makes every poll last the whole read time-out, so a label that waits for
    // the poll after the frame is a second late.
    rig.sensor.set_silent(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.monitor().state().connection,
                              MonitorState::Connection::quiet, 5000);
    rig.window.fluids_combobox->setCurrentText(QStringLiteral("Isopropanol"));
    rig.window.button_fluid->click();
    const QString applied = QStringLiteral("In use: Isopropanol");
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.label_liquid_in_use->text(), applied, 5000);
    // Read straight after the label changed, before the request list is copied, so that the time
    // does not include the work below.
    const double shown_at = SimulatedSensor::steady_seconds();
    // The polls that followed the frame, and whether the first of them had ended by then.
    const QVector<SimulatedSensor::Request> requests = rig.sensor.requests();
    int frame = -1;
    // Keeps the index of the last request beginning with #W, the one sent by Apply; -1 means that
    // none was sent.
    for (int i = 0; i < requests.size(); ++i)
        if (requests[i].bytes.startsWith("#W"))
            frame = i;
    QVERIFY(frame >= 0);
    QVERIFY2(frame + 1 < requests.size(), "no poll followed the frame");
    // The silent sensor lets the poll run its full time-out, divided by 1000 to give seconds. With
    // a time-out of one second, a poll received at 100.0 ends at 101.0: a label changed at 100.2
    // passes, one changed at 101.1 has waited for the poll.
    const double first_poll_ends =
        requests[frame + 1].received_at + Pelorin::read_timeout_ms / 1000.0;
    QVERIFY2(shown_at < first_poll_ends,
             qPrintable(QStringLiteral("shown %1 s after the first poll after the frame began")
                            .arg(shown_at - requests[frame + 1].received_at)));
}

// Works the window by keys alone. It has to be the active window first, since hasFocus() is false
// for widgets of an inactive one.
void TestFeedback::keyboard_presses_buttons_and_keeps_the_focus() {
    SensorRig rig;
    rig.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    rig.window.button_connect->setFocus();
    QTest::keyClick(rig.window.button_connect, Qt::Key_Return);
    QTRY_COMPARE(rig.caption(), texts::disconnect);
    // The scan disabled the button for a while; the focus is back on it, not on the next control.
    QTRY_VERIFY(rig.window.button_connect->hasFocus());
    rig.window.acqui_btn->setFocus();
    // Key_Enter is the key on the number pad and Key_Return the main one; Qt treats them as
    // different keys, so the test uses both.
    QTest::keyClick(rig.window.acqui_btn, Qt::Key_Enter);
    QVERIFY(rig.window.is_recording());
    QTemporaryDir dir;
    ModalWatcher watcher(answer_in_turn({dir.filePath(QStringLiteral("keys.csv"))}));
    QTest::keyClick(rig.window.acqui_btn, Qt::Key_Return);
    // The recording has ended by the time keyClick() returns, while saving goes on in the event
    // loop.
    QVERIFY(!rig.window.is_recording());
    // The save dialog stands over the window until it is answered.
    QTRY_VERIFY(!rig.window.saving());
    // The chart is reached by its shortcut, never by Tab.
    rig.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    rig.window.selected_freq->setFocus();
    // Sent to a text field, where a letter would normally be typed, to show that the shortcut also
    // works from there.
    QTest::keyClick(rig.window.selected_freq, Qt::Key_G, Qt::AltModifier);
    QTRY_VERIFY(rig.window.canvas->hasFocus());
}

void TestFeedback::save_dialog_proposes_a_name_in_the_folder_used_last() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.csv"));
    QStringList proposed;
    // Kept in a variable, because the function has to remember which answer comes next from one
    // dialog to the other.
    auto answer = answer_in_turn({first, QString()});
    ModalWatcher watcher([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            const auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // The folder and the name are noted as one string before the dialog is answered, as
            // answering changes the name field.
            proposed << dialog->directory().absolutePath() + QLatin1Char('|') +
                            (name ? name->text() : QString());
        }
        answer(modal);
    });
    for (int run = 0; run < 2; ++run) {
        // Starts the second run a minute after the first, so that the minute in the proposed name
        // changes from 1019 to 1020. The step below counts from the same default start, hence 60.0
        // for that run.
        rig.clock.set(FakeClock::default_start + 60.0 * run);
        rig.window.acqui_btn->click();
        QTRY_VERIFY(!rig.window.saving());
        QVERIFY(rig.clock.step_to(60.0 * run));
        rig.window.acqui_btn->click();
        QTRY_VERIFY(!rig.window.saving());
    }
    // The documents folder does not exist in the scratch home, so the first offer is the home.
    QCOMPARE(proposed, (QStringList{QDir::homePath() + "|flow_2023-07-12_1019.csv",
                                    dir.path() + "|flow_2023-07-12_1020.csv"}));
}

// A class with Q_OBJECT defined in a .cpp file needs the moc output included after it, which the
// next line does.
PELORIN_TEST_MAIN(TestFeedback)
#include "tst_feedback.moc"
