#include "common/numbers.h"
#include "support/FullDisk.h"
#include "support/Rig.h"
#include "support/StallMeter.h"
#include "support/StdoutCapture.h"
#include "support/dialogs.h"
#include "support/test_main.h"
#include "support/texts.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

enum Fault {
    Chunks,
    ShortReply,
    NoReply,
    LateReply,
    SurplusBytes,
    BytesAtOpen,
    UnknownState,
    UnknownClogging,
    NanFlow,
    InfFlow,
    NegativeInfFlow,
    VanishWhilePolling,
    VanishDuringScan,
    VanishDuringApply,
    PortHeldElsewhere,
    SaveFolderRemoved,
    SaveParentIsFile,
    SaveDiskFull,
};

using texts::communication_error;
using texts::save_dialog;

// The real window and driver with a sensor on COM1 and a spare on COM2, which a scan reaches
// only when COM1 fails. The sensors are a base so that they exist before the rig's driver.
struct FaultSensors {
    SimulatedSensor first;
    SimulatedSensor spare;
};

struct FaultRig : FaultSensors, Rig {
    FaultRig()
        : Rig({{QStringLiteral("COM1"), &first}, {QStringLiteral("COM2"), &spare}}) {}

    void disconnect() {
        window.button_connect->click();
        QTRY_COMPARE(descriptors_on(first.device_path()), 1);
    }
    void set_flow(float flow) {
        for (SimulatedSensor* s : {&first, &spare})
            s->update([flow](SimulatedSensor::Registers& r) { r.flow = flow; });
    }
    // One acquisition period on, and back once the worker has made a whole pass after it, so
    // that its row is certain.
    bool step() {
        clock.advance(1.0);
        ++steps;
        return clock.wait_for_worker_reads(3);
    }
    // Until `sensor` has received two more requests: the first of them was sent after this call,
    // and its outcome has been reported back to the window.
    static bool one_whole_exchange(SimulatedSensor& sensor) {
        const int seen = sensor.request_count();
        if (!QTest::qWaitFor([&] { return sensor.request_count() >= seen + 2; }, 5000))
            return false;
        QCoreApplication::processEvents();
        return true;
    }

    int steps = 0;
};

// Bytes waiting to be read on the program's side of a pseudo-terminal.
int waiting_input(const QString& device) {
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int n = -1;
    ::ioctl(fd, FIONREAD, &n);
    ::close(fd);
    return n;
}

QStringList csv_field_column(const QList<QByteArray>& records, int column) {
    QStringList out;
    for (const QByteArray& record : records)
        out << QString::fromLatin1(record.split(',').value(column));
    return out;
}

// Run as `tst_faults --hold-port DEVICE`: holds the port through the real driver until its
// standard input closes, as another program using the sensor would.
int hold_port(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString device = QString::fromLocal8Bit(argv[2]);
    Pelorin holder(QStringLiteral("COM1"), [device](const QString&) { return device; });
    holder.connect();
    if (!holder.is_open())
        return 1;
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void recording_survives_data();
    void recording_survives();
};

void TestFaults::initTestCase() {
    QLocale::setDefault(QLocale::c());
}

void TestFaults::recording_survives_data() {
    // flow: what the sensor reads once the fault has begun (10.0 before); shown: the readout
    // while the fault lasts; ends: the sensor is lost, with the one error box; line: a
    // diagnostic line the fault brings.
    QTest::addColumn<int>("fault");
    QTest::addColumn<float>("flow");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QString>("line");
    const QString none;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("reply in chunks") << int(Chunks) << 20.0f << "20.0" << false << none;
    QTest::newRow("short reply, then time-out")
        << int(ShortReply) << 20.0f << "10.0" << false << none;
    QTest::newRow("no reply") << int(NoReply) << 20.0f << "10.0" << false << none;
    QTest::newRow("reply later than the time-out")
        << int(LateReply) << 20.0f << "20.0" << false << none;
    QTest::newRow("surplus bytes after each reply")
        << int(SurplusBytes) << 20.0f << "20.0" << false << none;
    QTest::newRow("bytes waiting at open") << int(BytesAtOpen) << 20.0f << "20.0" << false << none;
    QTest::newRow("state code outside the table")
        << int(UnknownState) << 20.0f << "10.0" << false << none;
    QTest::newRow("clogging code outside the table")
        << int(UnknownClogging) << 20.0f << "10.0" << false << none;
    QTest::newRow("flow is not a number") << int(NanFlow) << nan << "nan" << false << none;
    QTest::newRow("flow is infinite") << int(InfFlow) << inf << "inf" << false << none;
    QTest::newRow("flow is minus infinity")
        << int(NegativeInfFlow) << -inf << "-inf" << false << none;
    QTest::newRow("sensor vanishes while polled")
        << int(VanishWhilePolling) << 20.0f << "10.0" << true << none;
    QTest::newRow("sensor vanishes during a scan")
        << int(VanishDuringScan) << 20.0f << "20.0" << false << "Pelorin not found in port COM1";
    QTest::newRow("sensor vanishes during Apply")
        << int(VanishDuringApply) << 20.0f << "10.0" << true << "Fluid update failed";
    // Running as root, a second open of a held pseudo-terminal succeeds in the kernel; what
    // keeps two programs apart is the lock the serial-port layer takes, which is what this holds.
    QTest::newRow("port held by another process")
        << int(PortHeldElsewhere) << 20.0f << "20.0" << false
        << "cannot open the serial port.:  COM1 . Check the cables and the port number";
    QTest::newRow("save folder removed")
        << int(SaveFolderRemoved) << 20.0f << "20.0" << false << none;
    QTest::newRow("save path under a regular file")
        << int(SaveParentIsFile) << 20.0f << "20.0" << false << none;
    QTest::newRow("save disk full") << int(SaveDiskFull) << 20.0f << "20.0" << false << none;
}

void TestFaults::recording_survives() {
    QFETCH(int, fault);
    QFETCH(float, flow);
    QFETCH(QString, shown);
    QFETCH(bool, ends);
    QFETCH(QString, line);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString saved = dir.filePath(QStringLiteral("recording.csv"));
    QString refused; // the first answer to the save dialog, where the save must fail
    std::unique_ptr<FullDisk> disk;
    if (fault == SaveDiskFull) {
        disk = std::make_unique<FullDisk>(dir.filePath(QStringLiteral("full")));
        if (!disk->mounted())
            QSKIP("a small file system cannot be mounted here");
        refused = dir.filePath(QStringLiteral("full/recording.csv"));
        QFile old(refused);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old\r\n") == 5);
        old.close();
        QVERIFY(disk->fill());
    } else if (fault == SaveFolderRemoved) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("gone")));
        refused = dir.filePath(QStringLiteral("gone/recording.csv"));
    } else if (fault == SaveParentIsFile) {
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        refused = plain.fileName() + QStringLiteral("/recording.csv");
    }

    FaultRig rig;
    QStringList answers{refused, saved};
    answers.removeAll(QString());
    // The path is typed whole into the dialog's name field: selecting a file whose folder does
    // not exist (or is a file) would leave the dialog's selection empty.
    ModalWatcher watcher([&answers](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        auto* name =
            dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (name && !answers.isEmpty()) {
            name->setText(answers.takeFirst());
            // Later, so that the watcher is free to answer the overwrite question it may ask.
            QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        } else {
            answer_with_file({})(modal);
        }
    });
    StdoutCapture out;

    QVERIFY(rig.connect());
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("10.0"));
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QVERIFY(rig.window.is_recording());
    QTRY_VERIFY(rig.clock.worker_reads() >= 2); // the first row, at the start instant
    QVERIFY(rig.step());
    // From the fault to the recovery; the save dialogs that follow are the operator's wait.
    StallMeter meter;

    QProcess holder;
    switch (Fault(fault)) {
    case Chunks:
        rig.first.set_chunks(7, 3);
        break;
    case ShortReply:
        rig.first.set_short_by(1);
        break;
    case NoReply:
        rig.first.set_silent(true);
        break;
    case LateReply:
        rig.first.set_reply_delay_ms(Pelorin::read_timeout_ms + 300);
        break;
    case SurplusBytes:
        rig.first.set_trailing_bytes(QByteArray("\x01\x23\x52", 3));
        break;
    case BytesAtOpen:
        rig.disconnect();
        rig.first.send_raw(QByteArray("\x00\x00\x20\x41\x04\x02\x07", 7));
        QTRY_COMPARE(waiting_input(rig.first.device_path()), 7);
        QVERIFY(rig.connect());
        break;
    case UnknownState:
        rig.first.update([](SimulatedSensor::Registers& r) { r.state_code = 9; });
        break;
    case UnknownClogging:
        rig.first.update([](SimulatedSensor::Registers& r) { r.clogging_code = 7; });
        break;
    case NanFlow:
    case InfFlow:
    case NegativeInfFlow:
        break;
    case VanishWhilePolling:
        rig.first.vanish();
        break;
    case VanishDuringScan: {
        rig.disconnect();
        rig.first.set_silent(true);
        const int seen = rig.first.request_count();
        rig.window.button_connect->click();
        QTRY_VERIFY(rig.first.request_count() > seen); // the first identification attempt waits
        rig.first.vanish();
        QTRY_COMPARE_WITH_TIMEOUT(rig.caption(), texts::disconnect, 10000);
        break;
    }
    case VanishDuringApply:
        rig.window.fluids_combobox->setCurrentIndex(2);
        rig.first.vanish();
        rig.window.button_fluid->click();
        break;
    case PortHeldElsewhere:
        rig.disconnect();
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hold-port"), rig.first.device_path()});
        QVERIFY(holder.waitForReadyRead(5000));
        meter.forget_gap();
        QCOMPARE(holder.readAll(), QByteArray("held\n"));
        QVERIFY(rig.connect());
        break;
    case SaveFolderRemoved:
        QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("gone")));
        break;
    case SaveParentIsFile:
    case SaveDiskFull:
        break;
    }
    // Changed only now, so that no reading taken before the fault can carry the new value.
    rig.set_flow(flow);

    // The fault has met the window: a reading sent after it has come back, or failed.
    if (ends) {
        // Lost, and looked for on its port: the button still offers to stop that.
        QTRY_COMPARE_WITH_TIMEOUT(rig.window.monitor().state().connection,
                                  MonitorState::Connection::lost, 3000);
        QCOMPARE(rig.caption(), texts::disconnect);
        QTRY_COMPARE(watcher.seen(), QStringList{communication_error});
    } else if (shown == QLatin1String("10.0")) {
        QVERIFY(FaultRig::one_whole_exchange(rig.first));
        QCOMPARE(rig.window.flowrate().value_or(-1), 10.0);
        QCOMPARE(rig.caption(), texts::disconnect);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(number_text(rig.window.flowrate().value_or(-1)), shown, 5000);
    }
    QVERIFY(rig.step());
    if (!ends && shown != QLatin1String("10.0"))
        QTRY_COMPARE(rig.flow_text(), shown);
    QCOMPARE(rig.flow_text(), shown);
    QVERIFY(rig.step());
    if (!line.isEmpty())
        QTRY_VERIFY2(out.lines().contains(line), qPrintable(out.lines().join('\n')));
    QCOMPARE(rig.window.fluid_in_use(), QStringLiteral("Water"));

    // The sensor answers normally again; one the fault took away is plugged in again and found
    // on its port without a Connect.
    rig.first.set_chunks(0, 0);
    rig.first.set_short_by(0);
    rig.first.set_silent(false);
    rig.first.set_reply_delay_ms(0);
    rig.first.set_trailing_bytes({});
    rig.first.update([](SimulatedSensor::Registers& r) {
        r.state_code = 4;
        r.clogging_code = 0;
    });
    holder.closeWriteChannel();
    holder.waitForFinished(5000);
    meter.forget_gap();
    rig.set_flow(30.0f);
    if (ends)
        rig.first.reappear();
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.flowrate().value_or(-1), 30.0, 10000);
    QVERIFY(rig.step());
    QTRY_COMPARE(rig.flow_text(), QStringLiteral("30.0"));
    rig.window.fluids_combobox->setCurrentIndex(2);
    rig.window.button_fluid->click();
    QTRY_COMPARE(rig.window.fluid_in_use(), QStringLiteral("DMEM with 10%FBS"));
    QVERIFY(rig.step());

    const qint64 longest_stall_ms = meter.longest_ms;
    rig.window.acqui_btn->click();
    QTRY_VERIFY(!rig.window.saving());
    QCOMPARE(rig.window.acqui_btn->text(), texts::start);
    QStringList dialogs{save_dialog};
    if (fault == SaveDiskFull)
        dialogs << QStringLiteral("QMessageBox|Save CSV File|recording.csv already exists.");
    if (!refused.isEmpty())
        dialogs << QStringLiteral("QMessageBox|Save failed|") << save_dialog;
    QStringList seen = watcher.seen();
    if (ends)
        QCOMPARE(seen.takeFirst(), communication_error);
    // A buffered QSaveFile reports a failed final write only in its error text, and commits the
    // truncated file over the old one; the writer must flush, and check, before it commits.
    QVERIFY2(seen.size() == dialogs.size(), qPrintable(seen.join(" / ")));
    for (int i = 0; i < dialogs.size(); ++i)
        QVERIFY2(seen[i].startsWith(dialogs[i]), qPrintable(seen[i]));
    QCOMPARE(out.lines().count(QStringLiteral("Data saved to .csv")), 1);
    if (fault == SaveDiskFull) {
        QFile old(refused);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old\r\n"));
    } else if (!refused.isEmpty()) {
        QVERIFY(!QFileInfo::exists(refused));
    }

    // One row per period from the first to the last, none lost, each on its own grid instant.
    const int rows = rig.steps + 1;
    QCOMPARE(int(rig.window.data().size()), rows);
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> records = file.readAll().split('\n');
    QCOMPARE(records.takeLast(), QByteArray());
    QCOMPARE(records.takeFirst(), texts::csv_header.chopped(1));
    QCOMPARE(records.size(), rows);
    for (QByteArray& record : records)
        record.chop(1);
    const QStringList times = csv_field_column(records, 1);
    const QStringList flows = csv_field_column(records, 2);
    for (int k = 0; k < rows; ++k)
        QCOMPARE(times[k], number_text(k));
    QCOMPARE(flows.first(), QStringLiteral("10.0"));
    // The two rows taken while the fault lasted: a connection it ended gave them no reading.
    const QString recorded = ends ? QString() : shown;
    QCOMPARE(flows[2], recorded);
    QCOMPARE(flows[3], recorded);
    QCOMPARE(flows.last(), QStringLiteral("30.0"));
    for (const QString& flow : flows)
        QVERIFY2(flow == QLatin1String("10.0") || flow == QLatin1String("20.0") || flow == shown ||
                     flow == recorded || flow == QLatin1String("30.0"),
                 qPrintable(flows.join(' ')));
    QCOMPARE(csv_field_column(records, 4).last(), QStringLiteral("DMEM with 10%FBS"));
    // The window was never held by the fault: a blocking exchange holds it for the read
    // time-out, a second. The bound leaves room for a loaded or instrumented build, whose event
    // loop can miss a few hundred milliseconds without any fault.
    QVERIFY2(longest_stall_ms < 750, qPrintable(QString::number(longest_stall_ms)));
}

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--hold-port") == 0)
        return hold_port(argc, argv);
    QApplication app(argc, argv);
    TestFaults test;
    return exec_reporting_on_stderr(&test, argc, argv);
}

#include "tst_faults.moc"
