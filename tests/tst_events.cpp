// A saved recording keeps its events in a file beside its CSV: what happened during it, from
// the real window and the simulated sensor on a pseudo-terminal.

#include "acquisition/events_writer.h"
#include "support/Rig.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/run_log.h"
#include "support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

namespace {

// Until `sensor` has received two more requests: the first of them was sent after this call.
bool one_whole_exchange(SimulatedSensor& sensor) {
    const int seen = sensor.request_count();
    return QTest::qWaitFor([&] { return sensor.request_count() >= seen + 2; }, 5000);
}

// Steps the clock to `t` and waits for what `done` says to hold.
template <typename Rig, typename Done> bool step_and_wait(Rig& rig, double t, Done done) {
    return rig.clock.step_to(t) && QTest::qWaitFor(done, 10000);
}

// The data fields of a saved CSV file, one list per row.
QList<QStringList> csv_rows(const QString& path) {
    QList<QStringList> rows;
    const QStringList lines = QString::fromLatin1(read_file(path)).split(QStringLiteral("\r\n"));
    for (int i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            rows << lines[i].split(QLatin1Char(','));
    return rows;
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
    void events_file_is_true_row_for_row();
    void a_taken_events_name_is_never_replaced_data();
    void a_taken_events_name_is_never_replaced();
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
                 "Outage,23/07/12_10:19:59.25,23/07/12_10:20:09.25,2,"
                 "\"0 without flow rate, 2 repeating a reading\"",
             }));
    // The log and the summary tell the rows the file lists.
    QVERIFY(rig.window.log_Run->toPlainText().contains(
        QStringLiteral("10:20:19 Recording stopped: 8 rows, 2 rows without a fresh reading (2 "
                       "repeating a reading, 0 without a flow rate).\n"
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

// One row a second with a sensor that clogs partly, goes quiet, answers unreadably, halts, is
// pulled and comes back set to another liquid, and clogs until the stop: every line of the file
// is the rows' own account, and each count is the CSV's.
void TestEvents::events_file_is_true_row_for_row() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("run.csv"));
    ModalWatcher watcher(answer_in_turn({csv}));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(rig.window.is_recording());
    const MonitorSession& monitor = rig.window.monitor();
    const auto connection = [&monitor] {
        return monitor.state().connection;
    };
    const auto clogging = [&rig](quint8 code) {
        rig.sensor.update([code](SimulatedSensor::Registers& r) { r.clogging_code = code; });
    };
    const auto state = [&rig](quint8 code) {
        rig.sensor.update([code](SimulatedSensor::Registers& r) { r.state_code = code; });
    };
    QVERIFY(rig.clock.step_to(0.0)); // row 0
    QVERIFY(step_and_wait(rig, 0.5, [&] { return one_whole_exchange(rig.sensor); }));
    clogging(2);
    QTRY_VERIFY(!monitor.episodes().empty() && !monitor.episodes().back().to);
    QVERIFY(rig.clock.step_to(1.0)); // rows 1 and 2: partial clogging
    QVERIFY(rig.clock.step_to(2.0));
    QVERIFY(rig.clock.step_to(2.5));
    clogging(0);
    QTRY_VERIFY(monitor.episodes().back().to.has_value());
    // The cable pulled: quiet.
    rig.sensor.set_silent(true);
    QTRY_COMPARE_WITH_TIMEOUT(connection(), MonitorState::Connection::quiet, 10000);
    QVERIFY(rig.clock.step_to(3.0)); // rows 3 and 4: no flow rate
    QVERIFY(rig.clock.step_to(4.0));
    QVERIFY(rig.clock.step_to(4.5));
    rig.sensor.set_silent(false);
    QTRY_COMPARE_WITH_TIMEOUT(connection(), MonitorState::Connection::connected, 10000);
    QVERIFY(one_whole_exchange(rig.sensor));
    QVERIFY(rig.clock.step_to(5.0)); // row 5
    QVERIFY(rig.clock.step_to(5.5));
    // Replies that cannot be read count as silence.
    state(9);
    QTRY_COMPARE_WITH_TIMEOUT(connection(), MonitorState::Connection::quiet, 10000);
    QVERIFY(!monitor.unreadable().empty());
    QVERIFY(rig.clock.step_to(6.0)); // row 6: no flow rate
    QVERIFY(rig.clock.step_to(6.5));
    state(0);
    QTRY_COMPARE_WITH_TIMEOUT(connection(), MonitorState::Connection::connected, 10000);
    QTRY_VERIFY(monitor.not_measuring_state().has_value());
    QVERIFY(rig.clock.step_to(7.0)); // rows 7 and 8: HALT
    QVERIFY(rig.clock.step_to(8.0));
    QVERIFY(rig.clock.step_to(8.5));
    state(4);
    QTRY_VERIFY(!monitor.not_measuring_state());
    QVERIFY(one_whole_exchange(rig.sensor));
    QVERIFY(rig.clock.step_to(9.0)); // row 9
    QVERIFY(rig.clock.step_to(9.5));
    QVERIFY(rig.disconnect());
    QVERIFY(rig.clock.step_to(10.0)); // row 10: no sensor
    QVERIFY(rig.clock.step_to(10.5));
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.liquid = 1; });
    QVERIFY(rig.connect());
    QTRY_VERIFY(monitor.sensor_liquid_read());
    QVERIFY(one_whole_exchange(rig.sensor));
    QVERIFY(rig.clock.step_to(11.0)); // rows 11 and 12: the sensor set to Isopropanol
    QVERIFY(rig.clock.step_to(11.5));
    clogging(1);
    QTRY_VERIFY(!monitor.episodes().back().to);
    QVERIFY(one_whole_exchange(rig.sensor));
    QVERIFY(rig.clock.step_to(12.0)); // row 12: clogging, still at the stop
    QVERIFY(rig.clock.step_to(12.5));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());

    const QList<QStringList> rows = csv_rows(csv);
    QCOMPARE(rows.size(), 13);
    const auto count = [&rows](int field, const QString& value) {
        return int(std::count_if(rows.begin(), rows.end(), [&](const QStringList& row) {
            return row.value(field) == value;
        }));
    };
    QCOMPARE(count(2, QString()), 4);
    QCOMPARE(count(3, QStringLiteral("Partial")), 2);
    QCOMPARE(count(3, QStringLiteral("Yes")), 1);
    const QStringList no_flow{rows[3].value(0), rows[4].value(0), rows[6].value(0),
                              rows[10].value(0)};
    QCOMPARE(no_flow, (QStringList{"23/07/12_10:19:12.25", "23/07/12_10:19:13.25",
                                   "23/07/12_10:19:15.25", "23/07/12_10:19:19.25"}));
    QCOMPARE(lines_of(::events_path(csv)),
             (QStringList{
                 "Event,Start,End,Rows,Detail",
                 "Period,,,,1.0",
                 "Start,23/07/12_10:19:09.25,,,",
                 "Stop,23/07/12_10:19:21.75,,,",
                 "Rows,,,13,",
                 "Rows without fresh reading,,,0,",
                 "Rows without flow rate,,,4,",
                 "Liquid,23/07/12_10:19:09.25,23/07/12_10:19:21.25,13,Water",
                 "Clogging,23/07/12_10:19:09.75,23/07/12_10:19:11.75,2,Partial",
                 "Outage,23/07/12_10:19:12.25,23/07/12_10:19:13.25,2,"
                 "\"2 without flow rate, 0 repeating a reading\"",
                 "Outage,23/07/12_10:19:15.25,23/07/12_10:19:15.25,1,"
                 "\"1 without flow rate, 0 repeating a reading\"",
                 "Sensor state,23/07/12_10:19:15.75,23/07/12_10:19:17.75,2,HALT",
                 "Outage,23/07/12_10:19:19.25,23/07/12_10:19:19.25,1,"
                 "\"1 without flow rate, 0 repeating a reading\"",
                 "Sensor liquid,23/07/12_10:19:20.25,23/07/12_10:19:21.25,2,Isopropanol",
                 "Clogging,23/07/12_10:19:20.75,23/07/12_10:19:21.75,1,Yes",
             }));
    const QString log = rig.window.log_Run->toPlainText();
    QVERIFY2(log.contains(QStringLiteral("Recording stopped: 13 rows, 4 rows without a fresh "
                                         "reading (0 repeating a reading, 4 without a flow "
                                         "rate).")),
             qPrintable(log));
    QCOMPARE(ended_summary(rig.window).split(QLatin1Char('\n')),
             (QStringList{"The last recording, 13 rows from 10:19:09, was saved.",
                          "4 rows taken while the sensor was quiet or disconnected have no flow "
                          "rate (10:19:12\u201310:19:13, 10:19:15\u201310:19:15, "
                          "10:19:19\u201310:19:19).",
                          "2 rows taken while the sensor was not measuring (HALT "
                          "10:19:15\u201310:19:17).",
                          "Partial clogging 10:19:09\u201310:19:11 (2.0 s)",
                          "Clogging 10:19:20\u201310:19:21 (1.0 s)"}));
}

void TestEvents::a_taken_events_name_is_never_replaced_data() {
    QTest::addColumn<QStringList>("standing"); // files before the save, as name=first line
    QTest::addColumn<bool>("csv_there");       // run.csv stood before, so its save replaced it
    QTest::addColumn<QString>("events");       // where the events go
    QTest::addColumn<QString>("taken");        // what the window says stood in their way
    const QString header = QStringLiteral("Event,Start,End,Rows,Detail");
    const QString rows = QStringLiteral("Date,Time (s),Flow Rate (ul/min),Clogging,Liquid");
    QTest::newRow("another recording's CSV at the events name")
        << QStringList{"run.events.csv=" + rows} << false << "run.events-2.csv"
        << "run.events.csv";
    QTest::newRow("the free numbers taken too")
        << QStringList{"run.events.csv=" + rows, "run.events-2.csv=" + header} << false
        << "run.events-3.csv"
        << "run.events.csv";
    QTest::newRow("an events file, but the CSV was new")
        << QStringList{"run.events.csv=" + header} << false << "run.events-2.csv"
        << "run.events.csv";
    QTest::newRow("the events of the CSV the operator replaced")
        << QStringList{"run.csv=" + rows, "run.events.csv=" + header} << true << "run.events.csv"
        << QString();
    QTest::newRow("a CSV at the events name of the CSV replaced")
        << QStringList{"run.csv=" + rows, "run.events.csv=" + rows} << true << "run.events-2.csv"
        << "run.events.csv";
}

// Saving run.csv never writes over another file at its events name: only the events of the CSV
// the operator agreed to replace go; anything else stays, and the events go beside it.
void TestEvents::a_taken_events_name_is_never_replaced() {
    QFETCH(QStringList, standing);
    QFETCH(bool, csv_there);
    QFETCH(QString, events);
    QFETCH(QString, taken);
    QTemporaryDir dir;
    QMap<QString, QByteArray> before;
    for (const QString& file : standing) {
        const QString name = file.section(QLatin1Char('='), 0, 0);
        const QByteArray bytes = file.section(QLatin1Char('='), 1).toLatin1() + "\r\nkept\r\n";
        QVERIFY(write_file(dir.filePath(name), bytes));
        before.insert(name, bytes);
    }
    QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("run.csv"))), csv_there);
    SensorRig rig;
    QVERIFY(rig.connect());
    const QString csv = dir.filePath(QStringLiteral("run.csv"));
    // The save dialog asks about replacing run.csv where it stands; the test answers yes.
    ModalWatcher watcher(answer_in_turn({csv}));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(rig.window.is_recording());
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(rows_in(csv), 1);
    QCOMPARE(lines_of(dir.filePath(events)).value(0),
             QStringLiteral("Event,Start,End,Rows,Detail"));
    QCOMPARE(lines_of(dir.filePath(events)).value(4), QStringLiteral("Rows,,,1,"));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (it.key() != events && it.key() != QLatin1String("run.csv"))
            QCOMPARE(read_file(dir.filePath(it.key())), it.value());
    const QString log = rig.window.log_Run->toPlainText();
    const QString told =
        QStringLiteral("Its events went to %1: %2 is another file, kept as it was.")
            .arg(QDir::toNativeSeparators(dir.filePath(events)),
                 QDir::toNativeSeparators(dir.filePath(taken)));
    QCOMPARE(log.contains(told), !taken.isEmpty());
    QCOMPARE(rig.window.label_recording->toolTip().contains(told) ||
                 rig.window.label_recording->text().contains(told),
             !taken.isEmpty());
}

PELORIN_TEST_MAIN(TestEvents)

#include "tst_events.moc"
