#pragma once

#include <QtTest>
#include <csignal>

// The rows of a table over the signals by which the system asks the program to end, in the
// column "signal_number".
inline void add_termination_signal_rows() {
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}
