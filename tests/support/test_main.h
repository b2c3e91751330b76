#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <vector>

// The places the program and the toolkit write to (journals, the run log, settings, the file
// dialog's history) lie in a folder of this run's own, whether it is run by ctest or by hand, so
// nothing reaches the user's home or passes from one run to another. Children started by a test
// inherit them.
inline void keep_out_of_home() {
    static QTemporaryDir home;
    for (const char* place :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(place, QFile::encodeName(home.filePath(QString::fromLatin1(place))));
    // The file dialog resolves a name that is not absolute against the home folder.
    const QString own_home = home.filePath(QStringLiteral("HOME"));
    QDir().mkpath(own_home);
    qputenv("HOME", QFile::encodeName(own_home));
    // Nor does a notification reach the desktop's own session bus: a program that tests them
    // runs on a private bus of its own (see private_bus.h), which it says in
    // PELORIN_PRIVATE_BUS; every other one gets a bus address where nothing listens.
    if (qEnvironmentVariableIsEmpty("PELORIN_PRIVATE_BUS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=" + QFile::encodeName(home.filePath(QStringLiteral("no-bus"))));
}

// The tests read the program's diagnostic lines from standard output, so Qt Test's own report
// goes to standard error, whether the program is run by ctest or by hand, unless an output is
// named on the command line. Every test program's main ends here.
inline int exec_reporting_on_stderr(QObject* test, int argc, char** argv) {
    keep_out_of_home();
    std::vector<char*> args(argv, argv + argc);
    bool output_named = false;
    for (int i = 1; i < argc; ++i)
        output_named = output_named || std::strcmp(argv[i], "-o") == 0;
    static char option[] = "-o";
    static char report[] = "/dev/stderr,txt";
    if (!output_named) {
        args.push_back(option);
        args.push_back(report);
    }
    args.push_back(nullptr);
    return QTest::qExec(test, int(args.size()) - 1, args.data());
}

// Qt Test's QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN, reporting on standard error.
#define PELORIN_TEST_MAIN(TestObject)                                                              \
    int main(int argc, char** argv) {                                                              \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        TestObject test;                                                                           \
        return exec_reporting_on_stderr(&test, argc, argv);                                        \
    }

#define PELORIN_TEST_GUILESS_MAIN(TestObject)                                                      \
    int main(int argc, char** argv) {                                                              \
        QCoreApplication app(argc, argv);                                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        TestObject test;                                                                           \
        return exec_reporting_on_stderr(&test, argc, argv);                                        \
    }

#define PELORIN_TEST_APPLESS_MAIN(TestObject)                                                      \
    int main(int argc, char** argv) {                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        TestObject test;                                                                           \
        return exec_reporting_on_stderr(&test, argc, argv);                                        \
    }
