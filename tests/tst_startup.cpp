#include "sim/SimulatedSensor.h"
#include "support/dialogs.h"
#include "support/termination_signals.h"
#include "support/test_main.h"
#include "window/Pelorin_GUI.h"
#include "window/startup/command_line.h"
#include "window/startup/window_icon.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <memory>
#include <pwd.h>
#include <unistd.h>

// The whole program runs in a child process started from this same executable: the child calls
// run_pelorin() as main() does, with a simulated sensor behind COM3, and acts as the operator
// from inside its event loop, since nothing outside the process can ask the window to close.
namespace {

const char child_variable[] = "PELORIN_STARTUP_TEST_CHILD";
// In the "scan" mode, the device behind COM1; every other name leads nowhere.
const char device_variable[] = "PELORIN_STARTUP_TEST_DEVICE";
// In the "signal" mode, the signal the child sends itself once its window is up.
const char signal_variable[] = "PELORIN_STARTUP_TEST_SIGNAL";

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
    if (qgetenv(child_variable) == "scan") {
        // The scan finds nothing: report the error box as the operator sees it, answer it, then
        // close the window.
        auto* watcher = new ModalWatcher([window](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                const QString line = QStringLiteral("box title=%1 text=%2 informative=%3\n")
                                         .arg(box->windowTitle(), box->text(),
                                              box->informativeText().replace('\n', "\\n"));
                std::fputs(line.toUtf8().constData(), stderr);
                std::fflush(stderr);
            }
            answer_with_file(QString())(modal);
            QTimer::singleShot(0, window, [window] { window->close(); });
        });
        watcher->setParent(window);
        window->button_connect->click();
        return;
    }
    if (qgetenv(child_variable) == "signal") {
        report(window);
        ::raise(qEnvironmentVariableIntValue(signal_variable));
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
    qAddPreRoutine(schedule_operator);
    if (qgetenv(child_variable) == "scan") {
        const QString device = qEnvironmentVariable(device_variable);
        return run_pelorin(argc, argv, [device](const QString& com_name) {
            return com_name == QLatin1String("COM1") ? device : QString();
        });
    }
    SimulatedSensor sensor;
    const QString device = sensor.device_path();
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
    QString box;
    QString err;
};

// How the child is started: its arguments and environment, and whether it runs as a user whom
// file permissions bind.
struct Start {
    QStringList arguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString program = QCoreApplication::applicationFilePath();
    QStringList launcher;
};

// Root opens a device whatever its mode, so as root the child runs as nobody, from a copy of
// this program in a folder open to all (the build folder may lie where nobody may not go).
// The copy's folder is also the child's home and runtime folder, and holds copies of the
// sanitizers' suppression files.
bool run_unprivileged(Start& start, const QTemporaryDir& dir) {
    if (::geteuid() != 0)
        return true;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return false;
    const QFileDevice::Permissions open_to_all = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::ExeOther;
    const QString copy = dir.filePath(QStringLiteral("child"));
    if (!QFile::setPermissions(dir.path(), open_to_all) || !QFile::copy(start.program, copy) ||
        !QFile::setPermissions(copy, open_to_all))
        return false;
    const QString home = dir.filePath(QStringLiteral("home"));
    if (!QDir().mkdir(home) ||
        ::chown(QFile::encodeName(home).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
        return false;
    start.environment.insert(QStringLiteral("HOME"), home);
    start.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    static const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]+)"));
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        QString options = start.environment.value(QString::fromLatin1(name));
        const QRegularExpressionMatch match = suppressions.match(options);
        if (!match.hasMatch())
            continue;
        const QString file = dir.filePath(QString::fromLatin1(name) + QStringLiteral(".supp"));
        if (!QFile::copy(match.captured(1), file) || !QFile::setPermissions(file, open_to_all))
            return false;
        options.replace(match.capturedStart(1), match.capturedLength(1), file);
        start.environment.insert(QString::fromLatin1(name), options);
    }
    start.launcher = QStringList{QStringLiteral("setpriv"),
                                 QStringLiteral("--reuid=nobody"),
                                 QStringLiteral("--regid=nogroup"),
                                 QStringLiteral("--clear-groups"),
                                 QStringLiteral("--"),
                                 copy};
    return true;
}

Run run_program(const QByteArray& mode, const QString& working_directory, Start start = {}) {
    QProcess process;
    QProcessEnvironment env = start.environment;
    env.insert(QString::fromLatin1(child_variable), QString::fromLatin1(mode));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(working_directory);
    if (start.launcher.isEmpty())
        process.start(start.program, start.arguments);
    else
        process.start(start.launcher.first(), start.launcher.mid(1) + start.arguments);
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
        else if (line.startsWith(QLatin1String("box ")))
            run.box = line;
    return run;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void runs_connects_and_ends_with_status_0();
    void ends_by_a_termination_signal_data();
    void ends_by_a_termination_signal();
    void starts_whatever_the_icon_file_data();
    void starts_whatever_the_icon_file();
    void command_line_data();
    void command_line();
    void toolkit_options_pass_on_data();
    void window_icon_falls_back_data();
    void window_icon_falls_back();
    void toolkit_options_pass_on();
    void error_box_names_ports_refused_data();
    void error_box_names_ports_refused();
};

void TestStartup::ends_by_a_termination_signal_data() {
    add_termination_signal_rows();
}

// A shutdown, a closed terminal or Ctrl+C ends the program without a question, and by that
// signal, so that a service manager or a shell does not take it for an end of its own.
void TestStartup::ends_by_a_termination_signal() {
    QFETCH(int, signal_number);
    QTemporaryDir dir;
    Start start;
    start.environment.insert(QString::fromLatin1(signal_variable), QString::number(signal_number));
    const Run run = run_program("signal", dir.path(), start);
    QVERIFY2(run.finished, qPrintable(run.err));
    QCOMPARE(run.report,
             QStringLiteral("report title=Pelorin User Interface visible=1 icon=0 connected=0"));
    QCOMPARE(run.status, QProcess::CrashExit);
    // For a process ended by a signal, the signal's number.
    QCOMPARE(run.exit_code, signal_number);
}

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

void TestStartup::command_line_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("out");   // a pattern of the whole of standard output
    QTest::addColumn<QString>("error"); // a pattern of the whole of standard error
    const QString version = QStringLiteral("pelorin %1\n").arg(PELORIN_VERSION);
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
    QTest::newRow("-v") << QStringList{"-v"} << 0 << version << QString();
    QTest::newRow("--help") << QStringList{"--help"} << 0
                            << "Usage: \\S+ \\[options\\]\n(.*\n)*  -h, --help .*\n"
                               "  -v, --version .*\n"
                            << QString();
    QTest::newRow("unknown option") << QStringList{"--colour"} << 2 << QString()
                                    << "pelorin: Unknown option 'colour'.\nTry 'pelorin --help'.\n";
    QTest::newRow("unknown option after a toolkit one")
        << QStringList{"-platform", "offscreen", "-x"} << 2 << QString()
        << "pelorin: Unknown option 'x'.\nTry 'pelorin --help'.\n";
    QTest::newRow("argument") << QStringList{"COM3"} << 2 << QString()
                              << "pelorin: unexpected argument 'COM3'\nTry 'pelorin --help'.\n";
    // The platform chosen on the command line starts, as without the other options.
    QTest::newRow("toolkit options reach the toolkit")
        << QStringList{"-platform", "offscreen",     "-visual", "0x21", "-ncols",  "16",
                       "-cmap",     "-style=fusion", "--fn",    "Sans", "-reverse"}
        << 0 << "serial comm closed\n"
        << "(.*\n)*report title=Pelorin.*\n(.*\n)*";
}

void TestStartup::toolkit_options_pass_on_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code"); // -1: the program starts
    const auto starts = [](const char* name, const QStringList& arguments) {
        QTest::newRow(name) << arguments << -1;
    };
    starts("none", {});
    starts("-platform", {"-platform", "offscreen"});
    starts("-platform with options", {"-platform", "windows:dialogs=none,fontengine=freetype"});
    starts("-platformpluginpath", {"-platformpluginpath", "/opt/plugins"});
    starts("-platformtheme", {"-platformtheme", "gtk3"});
    starts("-plugin", {"-plugin", "evdevtouch"});
    starts("-qwindowgeometry", {"-qwindowgeometry", "800x600+10+10"});
    starts("-geometry", {"-geometry", "800x600"});
    starts("-qwindowicon, -icon", {"-qwindowicon", "a.png", "-icon", "b.png"});
    starts("-qwindowtitle, -title", {"-qwindowtitle", "Flow", "-title", "Flow"});
    starts("-session", {"-session", "1234"});
    starts("-style", {"-style", "fusion"});
    starts("-style=", {"-style=fusion"});
    starts("--style=", {"--style=fusion"});
    starts("-stylesheet=", {"-stylesheet=flow.qss"});
    starts("-display", {"-display", ":0"});
    starts("-name", {"-name", "pelorin"});
    starts("-qmljsdebugger=", {"-qmljsdebugger=port:3768"});
    starts("-dialogs=", {"-dialogs=none"});
    starts("-fontengine=", {"-fontengine=freetype"});
    starts("-visual", {"-visual", "TrueColor"});
    starts("-visual=", {"-visual=0x21"});
    starts("-ncols", {"-ncols", "16"});
    starts("-cmap", {"-cmap"});
    starts("-im", {"-im", "ibus"});
    starts("-inputstyle", {"-inputstyle", "onthespot"});
    starts("-fn, -font", {"-fn", "Sans", "-font", "Serif 12"});
    starts("-bg, -background", {"-bg", "white", "-background", "#ffffff"});
    starts("-fg, -foreground", {"-fg", "black", "--foreground", "#000000"});
    starts("-btn, -button", {"-btn", "grey", "-button=grey"});
    starts("flags", {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync", "-testability"});
    // A value that looks like an option is still the option's value.
    starts("value with a dash", {"-title", "-v"});
    QTest::newRow("missing value") << QStringList{"-visual"} << 2;
    QTest::newRow("flag with a value") << QStringList{"-cmap=1"} << 2;
    QTest::newRow("unknown after known") << QStringList{"-ncols", "16", "-colour"} << 2;
}

void TestStartup::window_icon_falls_back_data() {
    QTest::addColumn<QStringList>("present"); // ico, bad ico, theme, svg, bad svg, png
    QTest::addColumn<QColor>("colour");       // of the icon chosen; invalid: none
    QTest::newRow("the working folder's first")
        << QStringList{"ico", "theme", "png"} << QColor(Qt::green);
    QTest::newRow("theme after an unreadable file")
        << QStringList{"bad ico", "theme", "png"} << QColor(Qt::blue);
    QTest::newRow("installed PNG without theme") << QStringList{"png"} << QColor(Qt::red);
    QTest::newRow("PNG after an SVG that does not draw")
        << QStringList{"bad svg", "png"} << QColor(Qt::red);
    QTest::newRow("none") << QStringList{"bad ico", "bad svg"} << QColor();
}

// Each place holds an icon of its own colour, so that the colour tells which one was taken.
void TestStartup::window_icon_falls_back() {
    QFETCH(QStringList, present);
    QFETCH(QColor, colour);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString id = QStringLiteral("io.github.pelorin.Pelorin");
    const auto write_image = [&](const QString& path, Qt::GlobalColor fill, const char* format) {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(fill);
        return QDir().mkpath(QFileInfo(path).path()) && image.save(path, format);
    };
    const auto write_text = [&](const QString& path, const QByteArray& text) {
        QFile file(path);
        return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
               file.write(text) == text.size();
    };
    const QString work = dir.filePath("work");
    const QString theme = dir.filePath("themes");
    const QString data = dir.filePath("data");
    QVERIFY(QDir().mkpath(work) && QDir().mkpath(theme));
    const QString ico = work + "/03-LOGO-Pelorin-FULL-green.ico";
    if (present.contains("ico"))
        QVERIFY(write_image(ico, Qt::green, "ICO"));
    if (present.contains("bad ico"))
        QVERIFY(write_text(ico, "not an icon\n"));
    if (present.contains("theme")) {
        QVERIFY(write_text(theme + "/hicolor/index.theme",
                           "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n"
                           "[32x32/apps]\nSize=32\nType=Fixed\n"));
        QVERIFY(write_image(theme + "/hicolor/32x32/apps/" + id + ".png", Qt::blue, "PNG"));
    }
    if (present.contains("bad svg"))
        QVERIFY(write_text(data + "/icons/hicolor/scalable/apps/" + id + ".svg", "<svg"));
    if (present.contains("png"))
        QVERIFY(write_image(data + "/icons/hicolor/256x256/apps/" + id + ".png", Qt::red, "PNG"));

    const QString before = QDir::currentPath();
    const QStringList search_paths = QIcon::themeSearchPaths();
    const QString theme_name = QIcon::themeName();
    QIcon::setThemeSearchPaths({theme});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    QVERIFY(QDir::setCurrent(work));
    const QIcon icon = window_icon({dir.filePath("nowhere"), data});
    // A theme's icon is looked up when drawn, so it is drawn while its theme is in place.
    const QPixmap drawn = icon.pixmap(16, 16);
    QDir::setCurrent(before);
    QIcon::setThemeSearchPaths(search_paths);
    QIcon::setThemeName(theme_name);

    if (!colour.isValid()) {
        QVERIFY(drawn.isNull());
        return;
    }
    QVERIFY(!drawn.isNull());
    QCOMPARE(drawn.toImage().pixelColor(drawn.width() / 2, drawn.height() / 2), colour);
}

// Read by the program's own parser in this process: the toolkit options must pass it untouched.
void TestStartup::toolkit_options_pass_on() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    std::vector<QByteArray> storage{QByteArrayLiteral("pelorin")};
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::optional<int> status = handle_command_line(int(storage.size()), argv.data());
    QCOMPARE(status.value_or(-1), exit_code);
    // The application gets every argument as it was given.
    for (std::size_t i = 0; i < storage.size(); ++i)
        QCOMPARE(QString::fromLocal8Bit(argv[i]),
                 i == 0 ? QStringLiteral("pelorin") : arguments[int(i - 1)]);
}

void TestStartup::command_line() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QString, out);
    QFETCH(QString, error);
    // No display at all: a platform that cannot start ends the program if it makes the
    // application before it has read its command line.
    Start start;
    start.arguments = arguments;
    start.environment.remove(QStringLiteral("DISPLAY"));
    start.environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    start.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QTemporaryDir dir;
    const Run run = run_program("close", dir.path(), start);
    QVERIFY2(run.finished, qPrintable(run.err));
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exit_code, exit_code);
    const QString whole_out = run.out.join('\n');
    QVERIFY2(
        QRegularExpression(QRegularExpression::anchoredPattern(out)).match(whole_out).hasMatch(),
        qPrintable(whole_out));
    QVERIFY2(
        QRegularExpression(QRegularExpression::anchoredPattern(error)).match(run.err).hasMatch(),
        qPrintable(run.err));
}

void TestStartup::error_box_names_ports_refused_data() {
    QTest::addColumn<bool>("refused");
    QTest::newRow("COM1 refuses access") << true;
    QTest::newRow("no port at all") << false;
}

// A pseudo-terminal that its user may not open stands for a serial device of a group the user
// is not in. As root the child runs as nobody; so does the case without any port, so that the
// two differ only in the refusal.
void TestStartup::error_box_names_ports_refused() {
    QFETCH(bool, refused);
    SimulatedSensor sensor;
    const QString device = sensor.device_path();
    QVERIFY(QFile::setPermissions(device, QFileDevice::Permissions()));
    QTemporaryDir dir;
    Start start;
    if (refused)
        start.environment.insert(QString::fromLatin1(device_variable), device);
    QVERIFY(run_unprivileged(start, dir));
    const Run run = run_program("scan", dir.path(), start);
    QVERIFY2(run.finished, qPrintable(run.err));
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exit_code, 0);
    // The scan's lines are the same whatever the reason a port did not open.
    const QString failure = "cannot open the serial port.:  %1 . Check the cables and the port "
                            "number";
    QCOMPARE(run.out.size(), 22);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(run.out[i], failure.arg(QStringLiteral("COM%1").arg(i + 1)));
    const QString box = QStringLiteral("box title=Error text=Communication error informative=");
    // The informative text says what each port did.
    if (!refused) {
        QCOMPARE(run.box, box + QStringLiteral("COM1\u2013COM20: no port"));
        return;
    }
    QVERIFY2(run.box.startsWith(box + "COM1 (" + device +
                                "): access refused\\nCOM2\u2013COM20: no port\\n"),
             qPrintable(run.box));
    QVERIFY2(run.box.contains("group dialout"), qPrintable(run.box));
    QVERIFY2(run.box.contains("log out and log in again"), qPrintable(run.box));
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(child_variable))
        return run_child(argc, argv);
    QApplication app(argc, argv);
    TestStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return exec_reporting_on_stderr(&test, argc, argv);
}

#include "tst_startup.moc"
