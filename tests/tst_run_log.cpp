// The run's log in the window: each event of the run as one line with its time, newest last,
// kept through new connections and recordings, through the real window and the simulated sensor
// on a pseudo-terminal.

#include "support/Rig.h"
#include "support/dialogs.h"
#include "support/test_main.h"
#include "support/texts.h"

#include <QComboBox>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/types.h>

namespace {

QStringList log_lines(const AnotherWindow2& window) {
    return window.log_Run->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Until `sensor` has received two more requests: the first of them was sent after this call.
bool one_whole_exchange(SimulatedSensor& sensor) {
    const int seen = sensor.request_count();
    return QTest::qWaitFor([&] { return sensor.request_count() >= seen + 2; }, 5000);
}

// Whether the log holds `line`; on failure the message shows the log.
#define QTRY_LOGGED(window, line)                                                                  \
    QTRY_VERIFY2_WITH_TIMEOUT(log_lines(window).contains(line),                                    \
                              qPrintable(QStringLiteral("wanted: ") + (line) +                     \
                                         QStringLiteral("\nlog:\n") +                              \
                                         (window).log_Run->toPlainText()),                         \
                              5000)

// The run's log files of this test's window lie in a state folder of their own for as long as
// this lives, so that no other test's lines are among them.
struct OwnStateFolder {
    OwnStateFolder()
        : before(qgetenv("XDG_STATE_HOME")) {
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path()));
    }
    ~OwnStateFolder() { qputenv("XDG_STATE_HOME", before); }
    // The window's folder in it: the state folder's, named after the program.
    QString folder() const { return dir.filePath(QCoreApplication::applicationName()); }
    QString file(const QString& day) const {
        return QDir(folder()).filePath(QStringLiteral("run-%1.log").arg(day));
    }

    QTemporaryDir dir;
    const QByteArray before;
};

// The lines of a text file, none if it is missing.
QStringList file_lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// `lines`, each with `day` before it, as the log's file keeps them.
QStringList dated(const QString& day, const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines)
        out << day + QLatin1Char(' ') + line;
    return out;
}

// The local time zone, for as long as this lives; the test's own (UTC) after.
struct LocalZone {
    explicit LocalZone(const char* zone) {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone() {
        qputenv("TZ", "UTC");
        tzset();
    }
};

} // namespace

class TestRunLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void the_log_is_read_only_and_empty_at_start();
    void a_fruitless_scan_is_logged();
    void a_state_change_and_a_clogging_episode_are_logged_with_their_span();
    void a_quiet_spell_is_logged_when_it_begins_and_ends();
    void unreadable_replies_are_logged_with_what_could_not_be_read_data();
    void unreadable_replies_are_logged_with_what_could_not_be_read();
    void apply_and_a_recording_are_logged_and_kept_over_a_new_connection();
    void an_unplugged_sensor_is_logged_and_the_box_names_the_port_and_time();
    void rows_caught_up_a_skipped_span_and_a_clock_setting_are_logged();
    void the_sensors_own_liquid_is_logged_where_it_differs_data();
    void the_sensors_own_liquid_is_logged_where_it_differs();
    void a_failed_apply_is_logged();
    void a_failed_save_and_a_discarded_recording_are_logged();
    void a_run_across_midnight_is_dated_and_kept_in_a_file_a_day();
    void the_log_file_keeps_every_line_through_a_kill();
    void log_files_of_old_days_are_removed_at_start_data();
    void log_files_of_old_days_are_removed_at_start();
    void past_its_bound_the_log_says_how_many_lines_went_and_where_they_are();
    void a_log_file_that_cannot_be_written_is_said_once();
};

void TestRunLog::initTestCase() {
    qputenv("TZ", "UTC");
}

void TestRunLog::the_log_is_read_only_and_empty_at_start() {
    Rig rig;
    QCOMPARE(rig.window.log_Run->objectName(), QStringLiteral("log_Run"));
    QVERIFY(rig.window.log_Run->isReadOnly());
    QVERIFY(rig.window.log_Run->toPlainText().isEmpty());
}

void TestRunLog::a_fruitless_scan_is_logged() {
    Rig rig;
    ModalWatcher watcher(answer_in_turn({}));
    rig.window.button_connect->click();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.count(), 1, 10000);
    QCOMPARE(log_lines(rig.window), QStringList{QStringLiteral("10:19:09 No sensor found.")});
}

void TestRunLog::a_state_change_and_a_clogging_episode_are_logged_with_their_span() {
    SensorRig rig;
    QVERIFY(rig.connect());
    const QString device = rig.window.monitor().device();
    QCOMPARE(
        log_lines(rig.window),
        QStringList{QStringLiteral("10:19:09 Connected to the sensor on COM1 (%1).").arg(device)});
    QVERIFY(one_whole_exchange(rig.sensor));
    rig.sensor.update([](SimulatedSensor::Registers& r) {
        r.state_code = 0;
        r.clogging_code = 2;
    });
    QTRY_LOGGED(rig.window,
                QStringLiteral("10:19:09 The sensor reports HALT, not FLOW MEASUREMENT."));
    QTRY_LOGGED(rig.window, QStringLiteral("10:19:09 Partial clogging began."));
    rig.clock.advance(20.0);
    QVERIFY(one_whole_exchange(rig.sensor));
    rig.sensor.update([](SimulatedSensor::Registers& r) {
        r.state_code = 4;
        r.clogging_code = 0;
    });
    QTRY_LOGGED(rig.window, QStringLiteral("10:19:29 Not measuring, ended: HALT "
                                           "10:19:09\u201310:19:29 (20 s)."));
    QTRY_LOGGED(rig.window,
                QStringLiteral("10:19:29 Ended: Partial clogging 10:19:09\u201310:19:29 (20 s)."));
    // A clogging that lasts until the Disconnect ends with it, and says so.
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.clogging_code = 1; });
    QTRY_LOGGED(rig.window, QStringLiteral("10:19:29 Clogging began."));
    rig.clock.advance(5.0);
    QVERIFY(rig.disconnect());
    const QStringList lines = log_lines(rig.window);
    QCOMPARE(
        lines.mid(lines.size() - 2),
        (QStringList{QStringLiteral("10:19:34 Ended: Clogging 10:19:29\u201310:19:34 (5.0 s)."),
                     QStringLiteral("10:19:34 Disconnected from the sensor.")}));
}

void TestRunLog::a_quiet_spell_is_logged_when_it_begins_and_ends() {
    SensorRig rig;
    QVERIFY(rig.connect());
    rig.sensor.set_silent(true);
    QTRY_LOGGED(rig.window, QStringLiteral("10:19:09 The sensor stopped answering."));
    rig.clock.advance(3.0);
    rig.sensor.set_silent(false);
    QTRY_VERIFY(rig.window.monitor().state().connection == MonitorState::Connection::connected);
    const QStringList lines = log_lines(rig.window);
    QCOMPARE(
        lines.last(),
        QStringLiteral("10:19:12 The sensor answers again, after 3.0 s without a valid reply."));
}

void TestRunLog::unreadable_replies_are_logged_with_what_could_not_be_read_data() {
    QTest::addColumn<int>("state_code");
    QTest::addColumn<int>("clogging_code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a state outside the table") << 9 << 0 << "state code 9 is not in its table";
    QTest::newRow("a verdict outside the table") << 4 << 7 << "clogging code 7 is not in its table";
}

// The sensor answers whole replies that cannot be read: the log says so, with the code, not
// that it stopped answering; when it then falls silent, the log says that too.
void TestRunLog::unreadable_replies_are_logged_with_what_could_not_be_read() {
    QFETCH(int, state_code);
    QFETCH(int, clogging_code);
    QFETCH(QString, reason);
    SensorRig rig;
    QVERIFY(rig.connect());
    rig.sensor.update([&](SimulatedSensor::Registers& r) {
        r.state_code = quint8(state_code);
        r.clogging_code = quint8(clogging_code);
    });
    QTRY_LOGGED(rig.window,
                QStringLiteral("10:19:09 The sensor answers, but its replies cannot be read: %1.")
                    .arg(reason));
    QVERIFY2(
        !log_lines(rig.window).contains(QStringLiteral("10:19:09 The sensor stopped answering.")),
        qPrintable(rig.window.log_Run->toPlainText()));
    QCOMPARE(
        rig.window.label_status->text(),
        QStringLiteral("The sensor answers, but its replies cannot be read since 10:19:09: %1.")
            .arg(reason));
    rig.clock.advance(2.0);
    rig.sensor.set_silent(true);
    QTRY_LOGGED(rig.window, QStringLiteral("10:19:11 The sensor stopped answering."));
}

void TestRunLog::apply_and_a_recording_are_logged_and_kept_over_a_new_connection() {
    SensorRig rig;
    QVERIFY(rig.connect());
    rig.window.fluids_combobox->setCurrentText(QStringLiteral("Isopropanol"));
    rig.window.button_fluid->click();
    QTRY_LOGGED(rig.window, QStringLiteral("10:19:09 Liquid applied: Isopropanol."));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.csv"));
    ModalWatcher watcher(answer_in_turn({file}));
    rig.window.selected_freq->setText(QStringLiteral("2"));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(rig.window.is_recording());
    QCOMPARE(log_lines(rig.window).last(),
             QStringLiteral("10:19:09 Recording started, one row every 2.0 s."));
    QVERIFY(rig.clock.step_to(0.0));
    QVERIFY(one_whole_exchange(rig.sensor));
    QVERIFY(rig.clock.step_to(2.0));
    QVERIFY(one_whole_exchange(rig.sensor));
    QVERIFY(rig.clock.step_to(4.0));
    // A refused request is logged too: here a Reset Graph whose fields break the rule.
    rig.window.selected_display_time->setText(QStringLiteral("x"));
    rig.window.reset_graph_btn->click();
    QCOMPARE(log_lines(rig.window).last(),
             QStringLiteral("10:19:13 The chart was not restarted. The display window is a number "
                            "of seconds above the sampling time, written with a point (30)."));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QTRY_LOGGED(rig.window, QStringLiteral("10:19:13 Recording stopped: 3 rows."));
    QTRY_LOGGED(rig.window,
                QStringLiteral("10:19:13 3 rows saved to %1.").arg(QDir::toNativeSeparators(file)));

    // A new connection and a new recording add to the log; nothing of it goes.
    const int before = log_lines(rig.window).size();
    QVERIFY(rig.disconnect());
    QVERIFY(rig.connect());
    const QStringList lines = log_lines(rig.window);
    QCOMPARE(lines.size(), before + 2);
    QCOMPARE(lines.first(), QStringLiteral("10:19:09 Connected to the sensor on COM1 (%1).")
                                .arg(rig.window.monitor().device()));
    QCOMPARE(lines.at(before), QStringLiteral("10:19:13 Disconnected from the sensor."));
}

void TestRunLog::an_unplugged_sensor_is_logged_and_the_box_names_the_port_and_time() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    rig.window.acqui_btn->click();
    QTRY_VERIFY(rig.window.is_recording());
    QString informative;
    ModalWatcher watcher([&informative](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            informative = box->informativeText();
            box->accept();
        }
    });
    rig.clock.advance(3.0);
    QVERIFY(one_whole_exchange(rig.sensor));
    rig.sensor.vanish();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.count(), 1, 3000);
    QCOMPARE(watcher.seen(), QStringList{texts::communication_error});
    QCOMPARE(informative, QStringLiteral("The sensor on COM1 was lost at 10:19:12. It is looked "
                                         "for there again every 2 s, until it answers or you "
                                         "disconnect. The recording goes on until Stop "
                                         "Acquisition; its rows have no flow rate until the "
                                         "sensor answers again."));
    QCOMPARE(log_lines(rig.window).last(),
             QStringLiteral("10:19:12 The connection to the sensor on COM1 was lost."));
}

// A stall of a second and a half at a period of 1 s: the rows due at 2 s and 3 s are taken late,
// one per pass, and told once the grid has caught up. Then an hour the program did not run, and
// the computer's clock set back by an hour.
void TestRunLog::rows_caught_up_a_skipped_span_and_a_clock_setting_are_logged() {
    SensorRig rig(QString(), true);
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    ModalWatcher watcher(answer_in_turn({dir.filePath(QStringLiteral("run.csv"))}));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(rig.window.is_recording());
    QVERIFY(rig.clock.step_to(0.0));
    QVERIFY(rig.clock.step_to(1.0));
    QVERIFY(rig.clock.step_to(3.5));
    QTRY_COMPARE(rig.window.monitor().rows_recorded(), std::size_t(4));
    QTRY_LOGGED(rig.window, QStringLiteral("10:19:12 2 rows caught up after a stall of 1.5 s, due "
                                           "10:19:11\u201310:19:12."));
    // A stall shorter than a period takes its one row late and catches up nothing.
    QVERIFY(rig.clock.step_to(4.9));
    QTRY_COMPARE(rig.window.monitor().rows_recorded(), std::size_t(5));
    QVERIFY(rig.clock.step_to(3602.5));
    QTRY_LOGGED(rig.window,
                QStringLiteral("11:19:11 No rows from 10:19:14 to 11:19:11: the program was not "
                               "running (the computer slept or the program was stopped)."));
    rig.clock.step_wall(-3600.0);
    QTRY_LOGGED(rig.window, QStringLiteral("10:19:11 The computer's clock was set back by 1 h 0 "
                                           "min 0 s at 10:19:11; the rows' Time goes on without "
                                           "a jump, their Date follows the clock."));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    int caught_up = 0;
    for (const QString& line : log_lines(rig.window))
        caught_up += line.contains(QLatin1String(" caught up ")) ? 1 : 0;
    QCOMPARE(caught_up, 1);
}

void TestRunLog::the_sensors_own_liquid_is_logged_where_it_differs_data() {
    QTest::addColumn<int>("liquid_code");
    QTest::addColumn<int>("reply_delay_ms"); // -1: the liquid's read goes unanswered
    QTest::addColumn<QString>("line");       // empty: none
    QTest::newRow("water, as the rows record") << 0 << 0 << QString();
    QTest::newRow("another liquid")
        << 1 << 0 << "10:19:09 The sensor is set to Isopropanol, not Water.";
    // An adapter at its default latency holds every reply 16 ms and more.
    QTest::newRow("another liquid, answered after 30 ms")
        << 2 << 30 << "10:19:09 The sensor is set to DMEM with 10%FBS, not Water.";
    QTest::newRow("a code outside the table")
        << 9 << 0 << "10:19:09 The sensor is set to a liquid outside the list (code 9), not Water.";
    QTest::newRow("no answer to the read")
        << 1 << -1
        << "10:19:09 The sensor did not answer the read of its liquid setting: it is unknown; the "
           "rows record Water.";
}

void TestRunLog::the_sensors_own_liquid_is_logged_where_it_differs() {
    QFETCH(int, liquid_code);
    QFETCH(int, reply_delay_ms);
    QFETCH(QString, line);
    SensorRig rig;
    rig.sensor.update([&](SimulatedSensor::Registers& r) { r.liquid = quint32(liquid_code); });
    if (reply_delay_ms < 0)
        rig.sensor.ignore_register(reg::liquid);
    else
        rig.sensor.set_reply_delay_ms(reply_delay_ms);
    QVERIFY(rig.connect());
    QTRY_VERIFY_WITH_TIMEOUT(rig.window.monitor().sensor_liquid_read(), 10000);
    QStringList wanted{QStringLiteral("10:19:09 Connected to the sensor on COM1 (%1).")
                           .arg(rig.window.monitor().device())};
    if (!line.isEmpty())
        wanted << line;
    QCOMPARE(log_lines(rig.window), wanted);
}

void TestRunLog::a_failed_apply_is_logged() {
    SensorRig rig;
    QVERIFY(rig.connect());
    ModalWatcher watcher(answer_in_turn({}));
    rig.window.fluids_combobox->setCurrentText(QStringLiteral("Ethanol 70%"));
    rig.sensor.vanish();
    rig.window.button_fluid->click();
    QTRY_LOGGED(rig.window, QStringLiteral("10:19:09 Ethanol 70% could not be sent to the sensor; "
                                           "the rows go on recording Water."));
    QVERIFY(
        !log_lines(rig.window).contains(QStringLiteral("10:19:09 Liquid applied: Ethanol 70%.")));
}

// The save dialog's file cannot be made (its folder is a file); the next dialog is cancelled and
// the rows discarded.
void TestRunLog::a_failed_save_and_a_discarded_recording_are_logged() {
    SensorRig rig;
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("plain") == 5);
    plain.close();
    ModalWatcher watcher(answer_in_turn({dir.filePath(QStringLiteral("plain/run.csv")), QString()},
                                        QMessageBox::Discard));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(rig.window.is_recording());
    QVERIFY(rig.clock.step_to(0.0));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(watcher.count(), 4);
    const QStringList lines = log_lines(rig.window);
    QVERIFY2(lines.size() >= 3, qPrintable(lines.join(QLatin1Char('\n'))));
    const QStringList last = lines.mid(lines.size() - 3);
    QCOMPARE(last.at(0), QStringLiteral("10:19:09 Recording stopped: 1 row."));
    // The dialog names the file as it resolves the folder it cannot enter.
    QVERIFY2(last.at(1).startsWith(QStringLiteral("10:19:09 Saving the recording to ")) &&
                 last.at(1).contains(QDir::toNativeSeparators(
                     QStringLiteral("/plain/run.csv failed: The file could not be created ("))),
             qPrintable(last.at(1)));
    QCOMPARE(last.at(2), QStringLiteral("10:19:09 1 row discarded, not saved."));
}

// The fake clock starts at 10:19:09 UTC, eleven seconds before midnight in a zone 13:40:40
// ahead: the window's lines of the next day follow that day's date, and each day's lines go to
// that day's file, dated, as they are shown.
void TestRunLog::a_run_across_midnight_is_dated_and_kept_in_a_file_a_day() {
    OwnStateFolder state;
    LocalZone zone("XYZ-13:40:40");
    SensorRig rig;
    QVERIFY(rig.connect());
    const QString connected = QStringLiteral("23:59:49 Connected to the sensor on COM1 (%1).")
                                  .arg(rig.window.monitor().device());
    QCOMPARE(log_lines(rig.window), QStringList{connected});
    QVERIFY(one_whole_exchange(rig.sensor));
    rig.clock.advance(20.0);
    // A poll at the new time before the sensor changes: the change is said at it.
    QVERIFY(one_whole_exchange(rig.sensor));
    rig.sensor.update([](SimulatedSensor::Registers& r) { r.state_code = 0; });
    QTRY_LOGGED(rig.window,
                QStringLiteral("00:00:09 The sensor reports HALT, not FLOW MEASUREMENT."));
    rig.clock.advance(2.0);
    QVERIFY(rig.disconnect());
    const QStringList next_day{
        QStringLiteral("00:00:09 The sensor reports HALT, not FLOW MEASUREMENT."),
        QStringLiteral("00:00:11 Not measuring, ended: HALT 00:00:09\u201300:00:11 (2.0 s)."),
        QStringLiteral("00:00:11 Disconnected from the sensor.")};
    QCOMPARE(log_lines(rig.window),
             (QStringList{connected, QStringLiteral("Thursday 13 July 2023")} + next_day));
    // While the window still runs: each line is in its file as soon as it is shown.
    QCOMPARE(file_lines(state.file(QStringLiteral("2023-07-12"))),
             dated(QStringLiteral("2023-07-12"), {connected}));
    QCOMPARE(file_lines(state.file(QStringLiteral("2023-07-13"))),
             dated(QStringLiteral("2023-07-13"), next_day));
    QCOMPARE(QDir(state.folder()).entryList(QDir::Files).size(), 2);
}

// A window killed with SIGKILL (the child below) leaves in its file every line it had shown.
void TestRunLog::the_log_file_keeps_every_line_through_a_kill() {
    OwnStateFolder state;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--log-until-killed")});
    QVERIFY(child.waitForStarted());
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += child.readAllStandardOutput();
            return out.contains("\nlog ends\n") || child.state() == QProcess::NotRunning;
        },
        20000));
    QVERIFY2(out.contains("\nlog ends\n"), out.constData());
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    // The child's diagnostic lines come before its log.
    const int begins = out.indexOf("log begins\n") + int(qstrlen("log begins\n"));
    const QStringList shown =
        QString::fromUtf8(out.mid(begins, out.indexOf("\nlog ends\n") - begins))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(shown.size() >= 3, qPrintable(shown.join(QLatin1Char('\n'))));
    const QStringList files = QDir(state.folder()).entryList(QDir::Files, QDir::Name);
    QVERIFY2(!files.isEmpty(), qPrintable(state.folder()));
    QStringList kept;
    for (const QString& name : files)
        for (const QString& line : file_lines(QDir(state.folder()).filePath(name)))
            kept << line.mid(QStringLiteral("yyyy-MM-dd ").size());
    QCOMPARE(kept, shown);
}

void TestRunLog::log_files_of_old_days_are_removed_at_start_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("kept");
    // The fake clock's day is 2023-07-12: thirty days are kept, that one among them.
    QTest::newRow("today") << "run-2023-07-12.log" << true;
    QTest::newRow("the oldest day kept") << "run-2023-06-13.log" << true;
    QTest::newRow("the day before it") << "run-2023-06-12.log" << false;
    QTest::newRow("a year before") << "run-2022-07-12.log" << false;
    // Written while the clock was wrong, or by a computer ahead of this one: recent all the same.
    QTest::newRow("a day to come") << "run-2023-07-20.log" << true;
    QTest::newRow("a name not of a day") << "run-2023-02-30.log" << true;
    QTest::newRow("another file") << "notes-2020-01-01.log" << true;
}

void TestRunLog::log_files_of_old_days_are_removed_at_start() {
    QFETCH(QString, name);
    QFETCH(bool, kept);
    OwnStateFolder state;
    QVERIFY(QDir().mkpath(state.folder()));
    const QString path = QDir(state.folder()).filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("2020-01-01 00:00:00 old\n") > 0);
    file.close();
    Rig rig;
    QCOMPARE(QFile::exists(path), kept);
}

// Each refused Reset Graph of a window without a sensor adds a line: past 10,000 lines the log
// lets its oldest thousand go and says so in its first line, naming where the whole log is.
void TestRunLog::past_its_bound_the_log_says_how_many_lines_went_and_where_they_are() {
    OwnStateFolder state;
    Rig rig;
    rig.window.selected_display_time->setText(QStringLiteral("x"));
    const auto refuse = [&](int times) {
        for (int i = 0; i < times; ++i)
            rig.window.reset_graph_btn->click();
    };
    refuse(10000);
    QStringList lines = log_lines(rig.window);
    QCOMPARE(lines.size(), 10000);
    const QString refused = lines.first();
    QVERIFY(refused.startsWith(QLatin1String("10:19:09 The chart was not restarted.")));
    const QString notice = QStringLiteral(" older lines are no longer shown here; the whole log "
                                          "is in %1, one file a day (today's is "
                                          "run-2023-07-12.log).")
                               .arg(QDir::toNativeSeparators(state.folder()));
    refuse(1);
    lines = log_lines(rig.window);
    QCOMPARE(lines.size(), 9002);
    QCOMPARE(lines.first(), QStringLiteral("1000") + notice);
    QCOMPARE(lines.at(1), refused);
    refuse(1000);
    lines = log_lines(rig.window);
    QCOMPARE(lines.size(), 9002);
    QCOMPARE(lines.first(), QStringLiteral("2000") + notice);
    // The file named holds every line, the dropped ones too.
    const QStringList kept = file_lines(state.file(QStringLiteral("2023-07-12")));
    QCOMPARE(kept.size(), 11001);
    const QSet<QString> distinct(kept.begin(), kept.end());
    QCOMPARE(distinct, QSet<QString>{QStringLiteral("2023-07-12 ") + refused});
}

// The state folder is under a plain file: the log says so once, and goes on in the window.
void TestRunLog::a_log_file_that_cannot_be_written_is_said_once() {
    OwnStateFolder state;
    QFile plain(state.dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("plain") == 5);
    plain.close();
    qputenv("XDG_STATE_HOME", QFile::encodeName(plain.fileName()));
    Rig rig;
    rig.window.selected_display_time->setText(QStringLiteral("x"));
    for (int i = 0; i < 3; ++i)
        rig.window.reset_graph_btn->click();
    const QStringList lines = log_lines(rig.window);
    QCOMPARE(lines.size(), 4);
    const QString failed = lines.at(1);
    const QString path = QDir::toNativeSeparators(plain.fileName() + QLatin1Char('/') +
                                                  QCoreApplication::applicationName() +
                                                  QStringLiteral("/run-2023-07-12.log"));
    QVERIFY2(failed.startsWith(QStringLiteral("10:19:09 The run's log could not be written to ") +
                               path + QStringLiteral(" (")) &&
                 failed.endsWith(
                     QLatin1String("); it is kept only in this window, and only its last lines.")),
             qPrintable(failed));
    for (int i : {0, 2, 3})
        QVERIFY2(lines.at(i).startsWith(QLatin1String("10:19:09 The chart was not restarted.")),
                 qPrintable(lines.at(i)));
    QVERIFY(rig.window.isVisible());
}

// The child of the_log_file_keeps_every_line_through_a_kill: the window on the real clock,
// connected to the simulator, with a refusal logged; it prints its log's lines between "log
// begins" and "log ends", and waits to be killed.
static int log_until_killed(int argc, char** argv) {
    QApplication app(argc, argv);
    SimulatedSensor sensor;
    Pelorin serialp(QStringLiteral("COM1"), ports({{QStringLiteral("COM1"), &sensor}}));
    QTemporaryDir data;
    AnotherWindow2 window(serialp, nullptr, wall_clock_seconds, data.filePath("journals"));
    window.show();
    window.button_connect->click();
    if (!QTest::qWaitFor([&] { return window.connected(); }, 10000))
        return 2;
    window.selected_display_time->setText(QStringLiteral("x"));
    window.reset_graph_btn->click();
    window.button_connect->click();
    if (!QTest::qWaitFor([&] { return !window.connected(); }, 10000))
        return 3;
    std::fputs(qPrintable(QStringLiteral("log begins\n") + window.log_Run->toPlainText() +
                          QStringLiteral("\nlog ends\n")),
               stdout);
    std::fflush(stdout);
    QTimer::singleShot(60000, &app, [] { std::_Exit(4); });
    return app.exec();
}

int main(int argc, char** argv) {
    if (argc == 2 && qstrcmp(argv[1], "--log-until-killed") == 0)
        return log_until_killed(argc, argv);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    TestRunLog test;
    return exec_reporting_on_stderr(&test, argc, argv);
}
#include "tst_run_log.moc"
