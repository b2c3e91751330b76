// A saved recording keeps its events in a file beside its CSV: what happened during it, from
// the real window and the simulated sensor on a pseudo-terminal.

#include "acquisition/events_writer.h"
#include "support/Rig.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/run_log.h"
#include "support/test_main.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

namespace {

// Until `sensor` has received two more requests: the first of them was sent after this call.
bool one_whole_exchange(SimulatedSensor& sensor) {
    const int seen = sensor.request_count();
    return QTest::qWaitFor([&] { return sensor.request_count() >= seen + 2; }, 5000);
}

QStringList lines_of(const QString& path) {
    QStringList lines = QString::fromLatin1(read_file(path)).split(QStringLiteral("\r\n"));
    // Every line ends with CR LF, the last too: nothing may follow it.
    if (lines.value(lines.size() - 1).isEmpty())
        lines.removeLast();
    else
        lines << QStringLiteral("<no CR LF at the end>");
    return lines;
}

// The lines of the alarms on from the start left out: when the watch looks, and so the instant of
// a call, depends on more than the clock; tst_alarms pins those.
QStringList without_alarms(QStringList lines) {
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString& line) { return line.startsWith("Alarm,"); }),
                lines.end());
    return lines;
}

} // namespace

class TestEvents : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void events_path_data();
    void events_path();
    void events_file_beside_the_csv_tells_what_happened();
    void events_file_that_cannot_be_written_is_told_and_costs_the_csv_nothing();
};

void TestEvents::initTestCase() {
    qputenv("TZ", "UTC");
}

void TestEvents::events_path_data() {
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("events");
    QTest::newRow("csv") << "/d/run.csv"
                         << "/d/run.events.csv";
    QTest::newRow("upper case") << "/d/run.CSV"
                                << "/d/run.events.CSV";
    QTest::newRow("no .csv") << "/d/run"
                             << "/d/run.events.csv";
    QTest::newRow("another suffix") << "/d/run.txt"
                                    << "/d/run.txt.events.csv";
    QTest::newRow("only .csv") << "/d/.csv"
                               << "/d/.events.csv";
    QTest::newRow("an events name") << "/d/run.events.csv"
                                    << "/d/run.events.events.csv";
    QTest::newRow("no name") << ""
                             << ".events.csv";
}

// The name begins with the CSV's own and is never the CSV itself.
void TestEvents::events_path() {
    QFETCH(QString, csv);
    QFETCH(QString, events);
    QCOMPARE(::events_path(csv), events);
    QVERIFY(::events_path(csv).compare(csv, Qt::CaseInsensitive) != 0);
}

// A recording at 10 s with a HALT and partial clogging from 5 s to 25 s, and a sensor that says
// nothing from after the row at 30 s until before the row at 70 s: the rows at 50 s and 60 s
// repeat the reading of the row at 40 s.
void TestEvents::events_file_beside_the_csv_tells_what_happened() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("run.csv"));
    ModalWatcher watcher(answer_in_turn({csv}));
    rig.window.selected_freq->setText(QStringLiteral("10"));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(rig.window.is_recording());
    QVERIFY(rig.clock.step_to(0.0));

    QVERIFY(rig.clock.step_to(5.0));
    QVERIFY(one_whole_exchange(rig.sensor));
    rig.sensor.update([](SimulatedSensor::Registers& r) {
        r.state_code = 0;
        r.clogging_code = 2;
    });
    QTRY_COMPARE(int(rig.window.monitor().episodes().size()), 2);
    QVERIFY(rig.clock.step_to(10.0));
    QVERIFY(rig.clock.step_to(20.0));
    QVERIFY(rig.clock.step_to(25.0));
    QVERIFY(one_whole_exchange(rig.sensor));
    rig.sensor.update([](SimulatedSensor::Registers& r) {
        r.state_code = 4;
        r.clogging_code = 0;
    });
    QTRY_VERIFY(!rig.window.monitor().not_measuring_state());
    QVERIFY(rig.clock.step_to(30.0));
    QVERIFY(one_whole_exchange(rig.sensor));

    rig.sensor.set_silent(true);
    QVERIFY(one_whole_exchange(rig.sensor));
    QVERIFY(rig.clock.step_to(40.0));
    QVERIFY(rig.clock.step_to(50.0));
    QVERIFY(rig.clock.step_to(60.0));
    rig.sensor.set_silent(false);
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.window.monitor().state().connection),
                              int(MonitorState::Connection::connected), 10000);
    QVERIFY(one_whole_exchange(rig.sensor));
    QVERIFY(rig.clock.step_to(70.0));

    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(watcher.seen(), QStringList{texts::save_dialog});
    QCOMPARE(rows_in(csv), 8);
    // The HALT lasted longer than 10 s and was called, until it ended.
    const QStringList events = lines_of(dir.filePath(QStringLiteral("run.events.csv")));
    QVERIFY2(std::any_of(events.begin(), events.end(),
                         [](const QString& line) {
                             return line.startsWith("Alarm,") &&
                                    line.endsWith(",23/07/12_10:19:34.25,,not measuring: HALT");
                         }),
             qPrintable(events.join('\n')));
    QCOMPARE(without_alarms(lines_of(dir.filePath(QStringLiteral("run.events.csv")))),
             (QStringList{
                 "Event,Start,End,Rows,Detail",
                 "Period,,,,10.0",
                 "Start,23/07/12_10:19:09.25,,,",
                 "Stop,23/07/12_10:20:19.25,,,",
                 "Rows,,,8,",
                 "Rows without fresh reading,,,2,",
                 "Rows without flow rate,,,0,",
                 "Liquid,23/07/12_10:19:09.25,23/07/12_10:20:19.25,8,Water",
                 "Sensor state,23/07/12_10:19:14.25,23/07/12_10:19:34.25,2,HALT",
                 "Clogging,23/07/12_10:19:14.25,23/07/12_10:19:34.25,2,Partial",
                 "Outage,23/07/12_10:19:59.25,23/07/12_10:20:09.25,2,",
             }));
    // The log and the summary tell the rows the file lists.
    QVERIFY(rig.window.log_Run->toPlainText().contains(
        QStringLiteral("10:20:19 Recording stopped: 8 rows, 2 rows without a fresh reading.\n"
                       "10:20:19 8 rows saved to %1.\n")
            .arg(QDir::toNativeSeparators(csv))));
    QCOMPARE(ended_summary(rig.window).split(QLatin1Char('\n')),
             QStringLiteral("The last recording, 8 rows from 10:19:09, was saved.\n2 rows taken "
                            "without a fresh reading repeat the last values "
                            "(10:19:59\u201310:20:09).\n2 rows taken while the sensor was not "
                            "measuring (HALT 10:19:14\u201310:19:34).\nPartial clogging "
                            "10:19:14\u201310:19:34 (20 s)")
                 .split(QLatin1Char('\n')));
}

// A folder standing at the events file's name: the CSV is saved and stays, and the operator is
// told which file is missing.
void TestEvents::events_file_that_cannot_be_written_is_told_and_costs_the_csv_nothing() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("run.csv"));
    const QString events = dir.filePath(QStringLiteral("run.events.csv"));
    QVERIFY(QDir().mkpath(events));
    ModalWatcher watcher(answer_in_turn({csv}));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(rig.window.is_recording());
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(watcher.count(), 2);
    QCOMPARE(watcher.seen().at(0), texts::save_dialog);
    const QString told = watcher.seen().at(1);
    QVERIFY2(
        told.startsWith(QStringLiteral("QMessageBox|Events not saved|The recording was saved "
                                       "to %1, but its events could not be saved to %2:\n"
                                       "The file could not be created")
                            .arg(QDir::toNativeSeparators(csv), QDir::toNativeSeparators(events))),
        qPrintable(told));
    QCOMPARE(rows_in(csv), 1);
    QVERIFY(QFileInfo(events).isDir());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("run.csv")});
    QVERIFY2(rig.window.label_recording->text().contains(QStringLiteral("was saved")),
             qPrintable(rig.window.label_recording->text()));
}

PELORIN_TEST_MAIN(TestEvents)

#include "tst_events.moc"
