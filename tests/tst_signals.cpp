#include "acquisition/journal/UnfinishedJournal.h"
#include "sim/SimulatedSensor.h"
#include "support/RecordingChild.h"
#include "support/ports.h"
#include "support/termination_signals.h"
#include "support/test_main.h"
#include "window/Pelorin_GUI.h"
#include "window/platform/termination.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <cstring>

// The system's requests to end the program (a shutdown, a logoff, Ctrl+C in a terminal) cost
// no row of a running recording: its journal is written to its last row and offered at the next
// start, and the port is let go. The process then ends by the signal, as its starter expects.
class TestSignals : public QObject {
    Q_OBJECT

private slots:
    void termination_keeps_every_row_data();
    void termination_keeps_every_row();
};

void TestSignals::termination_keeps_every_row_data() {
    add_termination_signal_rows();
}

void TestSignals::termination_keeps_every_row() {
    QFETCH(int, signal_number);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    QProcess child;
    QByteArray out;
    QVERIFY2(start_recording_child(child, folder, out), out.constData());
    // Once the journal has been written to at least once, the request comes, most likely with
    // rows taken since that write.
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
                if (file.size() > 1024)
                    return true;
            return false;
        },
        10000));
    ::kill(pid_t(child.processId()), signal_number);
    QVERIFY(child.waitForFinished(10000));
    out += child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // For a process ended by a signal, the signal's number.
    QCOMPARE(child.exitCode(), signal_number);

    // The child says how many rows it took and how many descriptors still held its port.
    qint64 rows_taken = -1;
    int port_descriptors = -1;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("rows "))
            rows_taken = line.mid(5).toLongLong();
        if (line.startsWith("port descriptors "))
            port_descriptors = line.mid(17).toInt();
    }
    QVERIFY2(rows_taken > 0, out.constData());
    // The simulator's own descriptor alone: the port was let go.
    QCOMPARE(port_descriptors, 1);
    QVERIFY2(out.contains("end time record "), out.constData());
    QVERIFY2(!out.contains("Data saved to .csv"), out.constData());

    auto claimed = claim_unfinished_journals(folder);
    QCOMPARE(claimed.size(), std::size_t(1));
    const AcquisitionData recovered = claimed.front()->load();
    QCOMPARE(qint64(recovered.size()), rows_taken);
}

// The child: the program's window on the real clock, recording at 0.01 s from the simulator
// into the journal folder `argv[2]`, ended by a signal the way the program is.
static int record_until_told_to_end(int argc, char** argv) {
    QApplication app(argc, argv);
    SimulatedSensor sensor;
    QString device = sensor.device_path();
    Pelorin serialp(QStringLiteral("COM1"), ports({{QStringLiteral("COM1"), &sensor}}));
    int status = 0;
    std::size_t rows = 0;
    {
        AnotherWindow2 window(serialp, nullptr, wall_clock_seconds,
                              QString::fromLocal8Bit(argv[2]));
        end_on_termination_request(window);
        if (const int failed = begin_recording_in_child(window))
            return failed;
        status = app.exec();
        rows = window.monitor().rows_recorded();
        std::printf("port descriptors %d\n", descriptors_on(device));
    }
    std::printf("rows %zu\n", rows);
    std::fflush(stdout);
    end_by_termination_signal();
    return status;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--record-into") == 0)
        return record_until_told_to_end(argc, argv);
    QCoreApplication app(argc, argv);
    TestSignals test;
    return exec_reporting_on_stderr(&test, argc, argv);
}

#include "tst_signals.moc"
