/*
 * Drives the real window against a simulated sensor and a hand-moved clock, and checks what a
 * recording leaves behind: its rows, the saved CSV file, the dialogs shown and the lines printed.
 * A test usually connects the rig, sets a watcher to answer the coming dialogs, clicks the
 * acquisition button, steps the clock and clicks again to stop and save. The watcher must exist
 * before the stopping click, since that click brings up the save dialog. Sensor changes take
 * effect through polling, so tests wait for the window to show them before stepping on.
 */
#include "acquisition/csv_writer.h"
#include "common/numbers.h"
#include "support/OfferedRows.h"
#include "support/Rig.h"
#include "support/StdoutCapture.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/test_main.h"
#include "support/texts.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <ctime>
#include <functional>

namespace {

// What the program prints for the frame below: the doubled backslashes leave the escapes as
// readable text, not as bytes.
const QString dmem_frame_line = QStringLiteral("b'#W\\x0e\\x02\\x00\\x00\\x00'");
// QByteArrayLiteral takes its length from the literal, so all 7 bytes are kept; built from a plain
// C string, the array would end before the first zero byte, after 4.
const QByteArray dmem_frame = QByteArrayLiteral("#W\x0e\x02\x00\x00\x00");

// Joins the row times into one string, so a single comparison covers their number, order and
// value, and a failure shows the whole list.
QString times_text(const AcquisitionData& data) {
    QStringList texts;
    for (const AcquisitionRow& row : data.rows)
        texts << number_text(row.time);
    return texts.join(QLatin1Char(' '));
}

// A row holds only an index into the recording's list of liquids, so the name is looked up there.
// Names may contain spaces themselves, so the joined text is for comparing, not for splitting
// again.
QString liquids_text(const AcquisitionData& data) {
    QStringList texts;
    for (const AcquisitionRow& row : data.rows)
        texts << data.liquids.at(row.liquid);
    return texts.join(QLatin1Char(' '));
}

using texts::csv_header;
using texts::save_dialog;

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data is not a
// test: it fills the table for the slot of the same name, which then runs once for each row.
class TestAcquisition : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void records_on_the_period_and_saves_the_exact_file();
    void start_checks_the_period_data();
    void start_checks_the_period();
    void a_start_needs_a_sensor_a_stop_does_not();
    void cancelled_save_asks_before_discarding_data();
    void cancelled_save_asks_before_discarding();
    void unwritable_target_asks_again_data();
    void unwritable_target_asks_again();
    void applied_fluid_reaches_the_sensor_and_the_rows();
    void apply_while_disconnected_sends_nothing();
    void failed_apply_keeps_the_previous_fluid();
    void name_without_extension_gets_csv();
    void every_clogging_code_is_shown_and_recorded_data();
    void every_clogging_code_is_shown_and_recorded();
};

void TestAcquisition::initTestCase() {
    qputenv("TZ", "UTC");
    tzset();
}

// The flows are chosen for their rounding to three decimals, and the steps to fall on, between and
// just short of the one-second period.
void TestAcquisition::records_on_the_period_and_saves_the_exact_file() {
    SensorRig b;
    b.sensor.update([](SimulatedSensor::Registers& r) {
        r.flow = 12.3456f;
        r.clogging_code = 2;
    });
    QVERIFY(b.connect());
    // The first row takes the reading the window holds at that moment, so the sensor's value must
    // have arrived before the start: 12.3456 shows as 12.346.
    QTRY_COMPARE(b.window.flowrate().value_or(0), 12.346);
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    // A longer file already there must not leave a tail behind.
    QVERIFY(write_file(path, QByteArray(5000, 'x') + "\r\n"));
    ModalWatcher watcher(answer_in_turn({path}));
    // Capturing begins after the connection, so whatever connecting prints stays out of the lines
    // compared at the end.
    StdoutCapture out;

    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QCOMPARE(b.acqui_caption(), texts::stop);
    QVERIFY(b.window.is_recording());
    QVERIFY(b.clock.step_to(0.0));
    b.sensor.update([](SimulatedSensor::Registers& r) {
        r.flow = -0.0001f;
        r.clogging_code = 1;
    });
    // Without this wait the row at 1.0 could still carry the earlier reading. The clogging state
    // is watched because it changes in the same update as the flow.
    QTRY_VERIFY(b.window.clog() == Clogging::Yes);
    // Half a period after the first row: no row is due, so the new reading is first recorded at
    // 1.0.
    QVERIFY(b.clock.step_to(0.5));
    QVERIFY(b.clock.step_to(1.0));
    b.sensor.update([](SimulatedSensor::Registers& r) {
        r.flow = 1.0005f;
        r.clogging_code = 0;
    });
    QTRY_VERIFY(b.window.clog() == Clogging::No);
    // One millisecond short of the period, which must not round up into a row; the third row comes
    // at 2.0.
    QVERIFY(b.clock.step_to(1.999));
    QVERIFY(b.clock.step_to(2.0));
    // Adds no row, but moves the clock on, so the end time differs from the time of the last row.
    QVERIFY(b.clock.step_to(2.5));
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());

    QCOMPARE(b.acqui_caption(), texts::start);
    QVERIFY(!b.window.is_recording());
    QCOMPARE(watcher.seen().value(0), save_dialog);
    // The dialog's own question about replacing the file, answered Yes.
    QCOMPARE(watcher.count(), 2);
    QVERIFY2(watcher.seen().at(1).startsWith("QMessageBox|Save CSV File|"),
             qPrintable(watcher.seen().at(1)));
    // The small negative flow keeps its sign when rounded, giving -0.0. The float nearest 1.0005
    // lies just below it, so it rounds down to 1.0.
    QCOMPARE(read_file(path), csv_header + "23/07/12_10:19:09.25,0.0,12.346,Partial,Water\r\n"
                                           "23/07/12_10:19:10.25,1.0,-0.0,Yes,Water\r\n"
                                           "23/07/12_10:19:11.25,2.0,1.0,No,Water\r\n");
    // The end time is that of the stop: 1689157149.25 + 2.5 = 1689157151.75, not the last row's
    // 2.0.
    QCOMPARE(out.lines(), (QStringList{"start time record 1689157149.25",
                                       "end time record 1689157151.75", "Data saved to .csv"}));
}

// Each step moves the clock to the given time since the start and lets the worker run at it.
void TestAcquisition::start_checks_the_period_data() {
    QTest::addColumn<QString>("period");
    QTest::addColumn<QVector<double>>("steps");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QString>("times");
    // The step at 0.004 comes before the first period is over and gives no row; those at 0.012 and
    // 0.0225 are recorded as 0.01 and 0.02.
    QTest::newRow("0.01") << "0.01" << QVector<double>{0.0, 0.004, 0.012, 0.0225} << true
                          << "0.0 0.01 0.02";
    QTest::newRow("stop within one period")
        << "1" << QVector<double>{0.0, 0.5, 0.99} << true << "0.0";
    // An infinite period is accepted: the row at the start is recorded, and the next never falls
    // due.
    QTest::newRow("inf records its first row only")
        << "inf" << QVector<double>{0.0, 10.0, 1e6} << true << "0.0";
    // The shortest period accepted is 0.01, so 0.00999 is refused although it is close. Refused
    // cases have no steps, as nothing runs.
    QTest::newRow("0.005") << "0.005" << QVector<double>{} << false << "";
    QTest::newRow("0.00999") << "0.00999" << QVector<double>{} << false << "";
    QTest::newRow("abc") << "abc" << QVector<double>{} << false << "";
    QTest::newRow("nan") << "nan" << QVector<double>{} << false << "";
    QTest::newRow("empty") << "" << QVector<double>{} << false << "";
}

void TestAcquisition::start_checks_the_period() {
    QFETCH(QString, period);
    QFETCH(QVector<double>, steps);
    QFETCH(bool, starts);
    QFETCH(QString, times);
    SensorRig b;
    QVERIFY(b.connect());
    // The rows themselves are read from this object after the stop; the window is asked only how
    // many it holds.
    OfferedRows offered(b.window);
    ModalWatcher watcher(offered.answering(answer_in_turn({})));
    // An earlier acquisition whose rows are still held.
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QVERIFY(b.clock.step_to(0.0));
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QCOMPARE(b.window.data().size(), std::size_t(1));

    // Started only now, so the start and end lines of the earlier acquisition do not count against
    // a refused start.
    StdoutCapture out;
    b.window.selected_freq->setText(period);
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QCOMPARE(b.window.is_recording(), starts);
    // A refused start still drops the rows of the earlier acquisition, prints nothing and leaves
    // the button offering a start.
    if (!starts) {
        QCOMPARE(b.acqui_caption(), texts::start);
        QVERIFY(b.window.data().empty());
        QCOMPARE(out.lines(), QStringList());
        return;
    }
    QCOMPARE(b.acqui_caption(), texts::stop);
    for (double elapsed : steps)
        QVERIFY(b.clock.step_to(elapsed));
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QVERIFY(!b.window.is_recording());
    // The expected times are separated by single spaces, so their number is one more than the
    // spaces: "0.0 0.01 0.02" means 3 rows.
    QCOMPARE(b.window.data().size(), std::size_t(times.count(' ') + 1));
    QCOMPARE(times_text(offered.rows()), times);
}

// Covers both halves in one rig: a click before connecting starts nothing, and a recording whose
// sensor vanishes can still be stopped and saved.
void TestAcquisition::a_start_needs_a_sensor_a_stop_does_not() {
    SensorRig b;
    StdoutCapture out;
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QVERIFY(!b.window.is_recording());
    QCOMPARE(b.acqui_caption(), texts::start);
    QCOMPARE(out.lines(), QStringList());

    QVERIFY(b.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    OfferedRows offered(b.window);
    ModalWatcher watcher(offered.answering(answer_in_turn({path})));
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QVERIFY(b.clock.step_to(0.0));
    // The adapter pulled during the recording: the recording goes on, its rows without a
    // reading, and its button still stops it.
    b.sensor.vanish();
    // The clock moves on only once the loss is noticed, within three seconds; otherwise the row at
    // 1.0 could still hold the last good reading.
    QTRY_COMPARE_WITH_TIMEOUT(b.window.monitor().state().connection, MonitorState::Connection::lost,
                              3000);
    QVERIFY(b.clock.step_to(1.0));
    QVERIFY(b.clock.step_to(2.0));
    QVERIFY(b.window.is_recording());
    QVERIFY(b.window.acqui_btn->isEnabled());
    QCOMPARE(b.acqui_caption(), texts::stop);
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QVERIFY(!b.window.is_recording());
    QCOMPARE(b.acqui_caption(), texts::start);
    // Once the operator stops the search for it, a new start needs a sensor again.
    b.window.button_connect->click();
    QCOMPARE(b.caption(), texts::connect);
    QVERIFY(!b.window.acqui_btn->isEnabled());
    // The order matters: the loss is reported during the recording, before the stop asks for a
    // file name.
    QCOMPARE(watcher.seen(), (QStringList{texts::communication_error, save_dialog}));
    QCOMPARE(times_text(offered.rows()), QStringLiteral("0.0 1.0 2.0"));
    QStringList flows;
    // The flow value means something only when has_flow_rate is set, so a row without one is shown
    // as a dash.
    for (const AcquisitionRow& row : offered.rows().rows)
        flows << (row.has_flow_rate ? number_text(row.flow_rate) : QStringLiteral("-"));
    QCOMPARE(flows.join(' '), QStringLiteral("10.0 - -"));
    // Splitting at the line feed gives 5 pieces: the header, three rows and an empty one after the
    // last line end. Each line keeps its carriage return, which the checks below include.
    QList<QByteArray> records = read_file(path).split('\n');
    QCOMPARE(records.size(), 5);
    // A missing flow leaves its field empty, while the clogging and liquid fields are still
    // filled.
    QVERIFY2(records[2].endsWith(",1.0,,No,Water\r"), records[2].constData());
    QVERIFY2(records[3].endsWith(",2.0,,No,Water\r"), records[3].constData());
}

void TestAcquisition::cancelled_save_asks_before_discarding_data() {
    QTest::addColumn<bool>("keep");
    QTest::newRow("discard") << false;
    QTest::newRow("save after all") << true;
}

void TestAcquisition::cancelled_save_asks_before_discarding() {
    QFETCH(bool, keep);
    SensorRig b;
    QVERIFY(b.connect());
    QTemporaryDir dir;
    // A file written under a relative name would land in this folder too, where the check that it
    // is empty finds it.
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString path = dir.filePath("kept.csv");
    // Cancels the first save dialog, answers the question, then saves if asked again.
    OfferedRows offered(b.window);
    ModalWatcher watcher(offered.answering(
        answer_in_turn({QString(), path}, keep ? QMessageBox::Save : QMessageBox::Discard)));
    StdoutCapture out;
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QVERIFY(b.clock.step_to(0.0));
    QVERIFY(b.clock.step_to(1.0));
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    // Leaves the temporary folder before it is removed at the end of the test.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
    QCOMPARE(b.acqui_caption(), texts::start);
    QStringList dialogs{save_dialog, texts::discard_question(2)};
    QStringList lines{"start time record 1689157149.25", "end time record 1689157150.25"};
    // Choosing to save after all brings the save dialog back with the same two rows; discarding
    // ends there, with no file and no "Data saved" line.
    if (keep) {
        dialogs << save_dialog;
        lines << "Data saved to .csv";
        QCOMPARE(read_file(path), csv_header + "23/07/12_10:19:09.25,0.0,10.0,No,Water\r\n"
                                               "23/07/12_10:19:10.25,1.0,10.0,No,Water\r\n");
    } else {
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }
    QCOMPARE(watcher.seen(), dialogs);
    QCOMPARE(out.lines(), lines);
    // Their count stays until the next start, and the rows are not offered again.
    QCOMPARE(times_text(offered.rows()), QStringLiteral("0.0 1.0"));
    QCOMPARE(b.window.data().size(), std::size_t(2));
    // Gives a dialog that comes late the time to appear, since nothing else would signal it.
    QTest::qWait(100);
    QCOMPARE(watcher.seen(), dialogs);
}

void TestAcquisition::unwritable_target_asks_again_data() {
    QTest::addColumn<QString>("bad_target"); // inside the test's folder
    QTest::addColumn<bool>("then_save");
    // Both targets fail because their folder cannot hold a file: in one it does not exist, in the
    // other a plain file stands in its place.
    QTest::newRow("folder missing, then a good file") << "missing/run.csv" << true;
    QTest::newRow("parent is a file, then cancelled") << "plain.txt/run.csv" << false;
}

void TestAcquisition::unwritable_target_asks_again() {
    QFETCH(QString, bad_target);
    QFETCH(bool, then_save);
    SensorRig b;
    QVERIFY(b.connect());
    QTemporaryDir dir;
    QVERIFY(write_file(dir.filePath("plain.txt"), "plain\n"));
    // Its flow is 1.0 where the new recording has 10.0, so any overwriting by the failed save
    // would show.
    const QByteArray earlier = csv_header + "23/07/12_10:19:09.25,0.0,1.0,No,Water\r\n";
    QVERIFY(write_file(dir.filePath("earlier.csv"), earlier));
    const QString bad = dir.filePath(bad_target);
    const QString good = dir.filePath("good.csv");
    OfferedRows offered(b.window);
    ModalWatcher watcher(offered.answering(answer_in_turn({bad, then_save ? good : QString()})));
    StdoutCapture out;

    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QVERIFY(b.clock.step_to(0.0));
    QVERIFY(b.clock.step_to(1.0));
    QVERIFY(b.clock.step_to(2.0));
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());

    QCOMPARE(b.acqui_caption(), texts::start);
    // Either way there are the save dialog, the failure box and the save dialog again; cancelling
    // that second one adds the question about discarding.
    QCOMPARE(watcher.count(), then_save ? 3 : 4);
    QCOMPARE(watcher.seen().at(0), save_dialog);
    const QString box = watcher.seen().at(1);
    QVERIFY2(box.startsWith("QMessageBox|Save failed|") &&
                 box.contains(QDir::toNativeSeparators(bad)),
             qPrintable(box));
    QCOMPARE(watcher.seen().at(2), save_dialog);
    // A failed save leaves nothing under the name it was given, and the files already in the
    // folder keep their bytes.
    QVERIFY(!QFile::exists(bad));
    QCOMPARE(read_file(dir.filePath("earlier.csv")), earlier);
    QCOMPARE(read_file(dir.filePath("plain.txt")), QByteArray("plain\n"));
    QStringList expected_lines{"start time record 1689157149.25", "end time record 1689157151.25"};
    if (then_save) {
        expected_lines << "Data saved to .csv";
        QCOMPARE(read_file(good), csv_header + "23/07/12_10:19:09.25,0.0,10.0,No,Water\r\n"
                                               "23/07/12_10:19:10.25,1.0,10.0,No,Water\r\n"
                                               "23/07/12_10:19:11.25,2.0,10.0,No,Water\r\n");
    } else {
        QCOMPARE(watcher.seen().at(3), texts::discard_question(3));
        QVERIFY(!QFile::exists(good));
    }
    QCOMPARE(out.lines(), expected_lines);
    QCOMPARE(times_text(offered.rows()), QStringLiteral("0.0 1.0 2.0"));
}

void TestAcquisition::applied_fluid_reaches_the_sensor_and_the_rows() {
    SensorRig b;
    QVERIFY(b.connect());
    OfferedRows offered(b.window);
    ModalWatcher watcher(offered.answering(answer_in_turn({})));
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QVERIFY(b.clock.step_to(0.0));

    StdoutCapture out;
    // Forgets what connecting sent, so the frames counted below come from Apply alone.
    b.sensor.clear_log();
    b.window.fluids_combobox->setCurrentText("DMEM with 10%FBS");
    b.window.button_fluid->click();
    QTRY_COMPARE(b.window.fluid_in_use(), QStringLiteral("DMEM with 10%FBS"));
    // The write is done once it left the port; the sensor's thread may read it a moment later.
    QTRY_COMPARE(b.write_frames(), 1);
    QCOMPARE(b.sensor.received().count(dmem_frame), 1);
    QCOMPARE(out.lines(), QStringList{dmem_frame_line});
    QVERIFY(b.clock.step_to(1.0));
    // Choosing without Apply changes nothing.
    b.window.fluids_combobox->setCurrentText("Ethanol 70%");
    QVERIFY(b.clock.step_to(2.0));
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    // Three rows: Water at 0.0, then the applied fluid at 1.0 and 2.0. The earlier row keeps the
    // liquid in use when it was recorded.
    QCOMPARE(liquids_text(offered.rows()),
             QStringLiteral("Water DMEM with 10%FBS DMEM with 10%FBS"));
    QCOMPARE(b.write_frames(), 1);
}

void TestAcquisition::apply_while_disconnected_sends_nothing() {
    SensorRig b;
    QVERIFY(b.connect());
    QVERIFY(b.disconnect());
    b.sensor.clear_log();
    StdoutCapture out;
    b.window.fluids_combobox->setCurrentText("Isopropanol");
    b.window.button_fluid->click();
    // There is no event to wait for when nothing should happen, so a fixed time is allowed for a
    // stray write to reach the sensor.
    QTest::qWait(100);
    QCOMPARE(b.sensor.received(), QByteArray());
    QCOMPARE(out.lines(), QStringList());
    QCOMPARE(b.window.fluid_in_use(), QStringLiteral("Water"));
}

void TestAcquisition::failed_apply_keeps_the_previous_fluid() {
    SensorRig b;
    QVERIFY(b.connect());
    ModalWatcher watcher(answer_in_turn({}));
    StdoutCapture out;
    b.window.fluids_combobox->setCurrentText("DMEM with 10%FBS");
    // The sensor goes after the fluid is chosen and right before Apply, so the write is tried on a
    // port that has just failed.
    b.sensor.vanish();
    b.window.button_fluid->click();
    QTRY_VERIFY(out.lines().contains("Fluid update failed"));
    // The frame is printed before the outcome is known, so its line appears even though the write
    // fails.
    QCOMPARE(out.lines(), (QStringList{dmem_frame_line, "Fluid update failed"}));
    QCOMPARE(b.window.fluid_in_use(), QStringLiteral("Water"));
    // The operator's choice stays in the box while the fluid in use stays Water, so the two differ
    // after a failure.
    QCOMPARE(b.window.fluids_combobox->currentText(), QStringLiteral("DMEM with 10%FBS"));
    // However the failure showed first, the sensor is lost as for any failed port.
    QTRY_COMPARE_WITH_TIMEOUT(b.window.monitor().state().connection, MonitorState::Connection::lost,
                              3000);
}

// The answer given to the save dialog is "run1", and the file must be found as run1.csv.
void TestAcquisition::name_without_extension_gets_csv() {
    SensorRig b;
    QVERIFY(b.connect());
    QTemporaryDir dir;
    ModalWatcher watcher(answer_in_turn({dir.filePath("run1")}));
    StdoutCapture out;
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QVERIFY(b.clock.step_to(0.0));
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    // The events file beside it takes its name from the CSV's, .csv included.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"run1.csv", "run1.events.csv"}));
    QVERIFY(read_file(dir.filePath("run1.csv")).startsWith(csv_header));
}

// The same code is worded differently by place: code 2 is "Partial Clogging" as the driver's
// reading, but "Partial" in the window and in the file.
void TestAcquisition::every_clogging_code_is_shown_and_recorded_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reading");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("recorded");
    QTest::newRow("0") << 0 << "No Clogging"
                       << "No"
                       << "green"
                       << "No";
    QTest::newRow("1") << 1 << "Clogging"
                       << "Yes"
                       << "red"
                       << "Yes";
    QTest::newRow("2") << 2 << "Partial Clogging"
                       << "Partial"
                       << "orange"
                       << "Partial";
}

// One code from the sensor through the driver's text, the window's label and colour and the
// recorded field.
void TestAcquisition::every_clogging_code_is_shown_and_recorded() {
    QFETCH(int, code);
    QFETCH(QString, reading);
    QFETCH(QString, label);
    QFETCH(QString, colour);
    QFETCH(QString, recorded);
    SensorRig b;
    // Set before connecting, so the sensor never reports another code to this window.
    b.sensor.update([=](SimulatedSensor::Registers& r) { r.clogging_code = quint8(code); });
    QVERIFY(b.connect());
    QTRY_COMPARE(b.clog_text(), label);
    QCOMPARE(QString(clogging_by_code(quint32(b.window.clog().value()))->reading), reading);
    // The whole style sheet is compared, so a change of font size in the window fails here as well
    // as a wrong colour.
    QCOMPARE(b.window.output_clogging->styleSheet(), "font-size: 12pt;color: " + colour);
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    OfferedRows offered(b.window);
    ModalWatcher watcher(offered.answering(answer_in_turn({path})));
    StdoutCapture out;
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QVERIFY(b.clock.step_to(0.0));
    b.window.acqui_btn->click();
    QTRY_VERIFY(!b.window.saving());
    QCOMPARE(offered.rows().size(), std::size_t(1));
    // The field is checked in the recorded row first and then in the file, which tells a recording
    // error from a writing error.
    QCOMPARE(clogging_text(offered.rows().rows.front().clogging), recorded);
    QVERIFY2(read_file(path).endsWith("," + recorded.toLatin1() + ",Water\r\n"),
             read_file(path).constData());
}

// The tests click widgets and answer dialogs, so they need the main that makes a full
// QApplication, not the guiless or appless one.
PELORIN_TEST_MAIN(TestAcquisition)
#include "tst_acquisition.moc"
