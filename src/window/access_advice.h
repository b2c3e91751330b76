#pragma once

#include <QString>
#include <QStringList>

// What the operator can do about the ports a scan could not open for lack of access (the
// driver's "COM1 (/dev/ttyUSB0): Permission denied" entries); empty when there were none.
QString access_advice(const QStringList& access_refused);
