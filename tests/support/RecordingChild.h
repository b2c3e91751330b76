#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QTest>

// This test program started again as a child (`--record-into FOLDER`) whose window records into
// the journal folder until something ends it. Returns once the child says "recording", with what
// it wrote so far in `out`; false if it never did.
inline bool start_recording_child(QProcess& child, const QString& folder, QByteArray& out) {
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--record-into"), folder});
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
