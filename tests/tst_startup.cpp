#include "sim/SimulatedSensor.h"
#include "window/Pelorin_GUI.h"

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <memory>

// The whole program runs in a child process started from this same executable: the child calls
// run_pelorin() as main() does, with a simulated sensor behind COM3, and acts as the operator
// from inside its event loop, since nothing outside the process can ask the window to close.
namespace {

const char child_variable[] = "PELORIN_STARTUP_TEST_CHILD";

AnotherWindow2* the_window() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<AnotherWindow2*>(widget))
            return window;
    return nullptr;
}

// On standard error, so that standard output carries only the program's own lines.
void report(AnotherWindow2* window) {
    const QString line = QStringLiteral("report title=%1 visible=%2 icon=%3 connected=%4\n")
                             .arg(window->windowTitle())
                             .arg(window->isVisible())
                             .arg(!window->windowIcon().isNull())
                             .arg(window->connected());
    std::fputs(line.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// Runs once the event loop has started: reports the window, connects if asked, then sends one
// close request as the title-bar button would.
void operate() {
    AnotherWindow2* window = the_window();
    if (!window) {
        std::fputs("report no window\n", stderr);
        QApplication::exit(3);
        return;
    }
    if (qgetenv(child_variable) != "connect") {
        report(window);
        window->close();
        return;
    }
    window->button_connect->click();
    auto* waiting = new QTimer(window);
    auto deadline = std::make_shared<QElapsedTimer>();
    deadline->start();
    QObject::connect(waiting, &QTimer::timeout, window, [window, waiting, deadline] {
        if (!window->connected() && deadline->elapsed() < 10000)
            return;
        waiting->stop();
        report(window);
        window->close();
    });
    waiting->start(10);
}

void schedule_operator() {
    QTimer::singleShot(0, operate);
}

int run_child(int argc, char** argv) {
    SimulatedSensor sensor;
    const QString device = sensor.device_path();
    qAddPreRoutine(schedule_operator);
    return run_pelorin(argc, argv, [device](const QString& com_name) {
        return com_name == QLatin1String("COM3") ? device : QString();
    });
}

struct Run {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exit_code = -1;
    QStringList out;
    QString report;
    QString err;
};

Run run_program(const QByteArray& mode, const QString& working_directory) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(child_variable), QString::fromLatin1(mode));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(working_directory);
    process.start(QCoreApplication::applicationFilePath(), QStringList());
    Run run;
    run.finished = process.waitForFinished(30000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.status = process.exitStatus();
    run.exit_code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
    run.err = QString::fromUtf8(process.readAllStandardError());
    for (const QString& line : run.err.split('\n'))
        if (line.startsWith(QLatin1String("report ")))
            run.report = line;
    return run;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void runs_connects_and_ends_with_status_0();
    void starts_whatever_the_icon_file_data();
    void starts_whatever_the_icon_file();
};

void TestStartup::runs_connects_and_ends_with_status_0() {
    QTemporaryDir dir;
    const Run run = run_program("connect", dir.path());
    QVERIFY2(run.finished, qPrintable(run.err));
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.report,
             QStringLiteral("report title=Pelorin User Interface visible=1 icon=0 connected=1"));
    const QString failure = "cannot open the serial port.:  %1 . Check the cables and the port "
                            "number";
    QCOMPARE(run.out.size(), 6);
    QCOMPARE(run.out.mid(0, 3),
             (QStringList{failure.arg("COM1"), failure.arg("COM2"), "FLOW MEASUREMENT"}));
    QVERIFY2(
        QRegularExpression("^start time graph [0-9]{10}\\.[0-9]+$").match(run.out[3]).hasMatch(),
        qPrintable(run.out[3]));
    QCOMPARE(run.out.mid(4), (QStringList{"serial comm closed", ""}));
}

void TestStartup::starts_whatever_the_icon_file_data() {
    QTest::addColumn<QByteArray>("icon_file"); // empty: no file
    QTest::addColumn<bool>("has_icon");
    QByteArray icon;
    {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::green);
        QBuffer buffer(&icon);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "ICO"));
    }
    QTest::newRow("absent") << QByteArray() << false;
    QTest::newRow("unreadable") << QByteArray("not an icon\n") << false;
    QTest::newRow("present") << icon << true;
}

void TestStartup::starts_whatever_the_icon_file() {
    QFETCH(QByteArray, icon_file);
    QFETCH(bool, has_icon);
    QTemporaryDir dir;
    if (!icon_file.isEmpty()) {
        QFile file(dir.filePath("03-LOGO-Pelorin-FULL-green.ico"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(icon_file);
    }
    const Run run = run_program("close", dir.path());
    QVERIFY2(run.finished, qPrintable(run.err));
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.report, QStringLiteral("report title=Pelorin User Interface visible=1 icon=%1 "
                                        "connected=0")
                             .arg(int(has_icon)));
    // Nothing is reported about the icon: the only line is the deferred close's.
    QCOMPARE(run.out, (QStringList{"serial comm closed", ""}));
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(child_variable))
        return run_child(argc, argv);
    QApplication app(argc, argv);
    TestStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
