#pragma once

#include "window/Pelorin_GUI.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>

// How the window summed up the last stopped recording: the recording's line, then the summary
// that the run's log holds whole after the line of the save or the discard, without the log's
// times. The recording's line itself must stay short, one sentence; otherwise it is returned as
// it is, for the failure to show it.
inline QString ended_summary(const AnotherWindow2& window) {
    const QStringList log = window.log_Run->toPlainText().split(QLatin1Char('\n'));
    int ended = int(log.size()) - 1;
    while (ended >= 0 && !log[ended].contains(QLatin1String(" saved to ")) &&
           !log[ended].endsWith(QLatin1String(" discarded, not saved.")))
        --ended;
    const QString line = window.label_recording->text();
    QStringList said{line.section(QLatin1Char('\n'), 0, 0)};
    for (int i = ended + 1; ended >= 0 && i < log.size(); ++i)
        said << log[i].mid(QStringLiteral("hh:mm:ss ").size());
    if (line != said.first())
        return QStringLiteral("recording line not short: ") + line;
    return said.join(QLatin1Char('\n'));
}
