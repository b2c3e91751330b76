#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "window/Pelorin_GUI.h"

// This test program started again as a child (`--record-into FOLDER`, or another `mode` the
// program knows) whose window records into the journal folder until something ends it. Returns
// once the child says "recording", with what it wrote so far in `out`; false if it never did.
inline bool start_recording_child(QProcess& child, const QString& folder, QByteArray& out,
                                  const QString& mode = QStringLiteral("--record-into")) {
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {mode, folder});
    if (!child.waitForStarted())
        return false;
    const bool said = QTest::qWaitFor(
        [&] {
            out += child.readAllStandardOutput();
            return out.contains("recording\n") || child.state() == QProcess::NotRunning;
        },
        20000);
    return said && out.contains("recording\n");
}

// The child's side: connects `window`, starts a recording at 0.01 s and says "recording".
// Returns 0 then, or the exit status of the step that failed. A child the test has lost ends by
// itself after a minute.
inline int begin_recording_in_child(AnotherWindow2& window) {
    window.show();
    window.button_connect->click();
    if (!QTest::qWaitFor([&] { return window.connected() && window.flowrate().has_value(); },
                         10000))
        return 2;
    window.selected_freq->setText(QStringLiteral("0.01"));
    window.acqui_btn->click();
    if (!window.is_recording())
        return 3;
    std::fputs("recording\n", stdout);
    std::fflush(stdout);
    QTimer::singleShot(60000, QCoreApplication::instance(), [] { std::_Exit(4); });
    return 0;
}
