#pragma once

#include <QString>
#include <QStringList>

// Writes one diagnostic line to standard output and flushes it at once, so that the lines of
// the sensor thread and of the window thread never mix within a line.
void diag_line(const QString& line);

// The parts of a line joined by single spaces.
void diag_line(const QStringList& parts);
