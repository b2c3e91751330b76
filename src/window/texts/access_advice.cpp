/*
 * Turns the attempts of a port scan into text for the operator. scan_report_lines() walks the
 * attempts in order and gives each a line made by where() and what_happened(), except that absent
 * names with no device are collected and share one line. scan_advice() joins those lines and, if
 * at least one attempt was refused, adds the platform's remedy once, however many were.
 */
#include "window/texts/access_advice.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

QString access_remedy() {
#ifdef Q_OS_WIN
    // Windows refuses a port only while another program has it open.
    return QStringLiteral(
        "Another program has the port open: close that program, then connect again.");
#else
    return QStringLiteral(
        "Serial ports are open to the members of their group: on Debian, add your user to the "
        "group dialout (sudo adduser $USER dialout), then log out and log in again. A port "
        "that another program has open is refused as well.");
#endif
}

// The number of a COM name, or -1 for a name of another form.
int com_number(const QString& port) {
    // The pattern is built once, at the first call. It is case-sensitive and covers the whole
    // name, so "com3" gives -1; digits too large for an int give 0, as toInt() does on failure.
    static const QRegularExpression pattern(QStringLiteral("^COM([0-9]+)$"));
    const QRegularExpressionMatch match = pattern.match(port);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// "COM1, COM2, COM4–COM20": runs of three or more consecutive numbers become a range.
QString gathered_names(const QStringList& ports) {
    QStringList parts;
    for (int i = 0; i < ports.size();) {
        int end = i;
        const int first = com_number(ports[i]);
        // `end` is the last name of the run, itself included, so a difference of 2 means three
        // names. With COM1, COM2, COM4, COM5, COM6 the first run stops at COM2, since 4 is not 1 +
        // 2, and both names are listed singly; the next gives COM4–COM6. The test on `first` keeps
        // a name of another form (-1) from running on into COM0.
        while (first >= 0 && end + 1 < ports.size() &&
               com_number(ports[end + 1]) == first + (end + 1 - i))
            ++end;
        if (end - i >= 2) {
            parts << ports[i] + QChar(0x2013) + ports[end];
        } else {
            for (int k = i; k <= end; ++k)
                parts << ports[k];
        }
        i = end + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString where(const Pelorin::ScanAttempt& attempt) {
    if (attempt.device.isEmpty() || attempt.device == attempt.port)
        return attempt.port;
    return QStringLiteral("%1 (%2)").arg(attempt.port, attempt.device);
}

QString what_happened(const Pelorin::ScanAttempt& attempt) {
    using Outcome = Pelorin::ScanAttempt::Outcome;
    switch (attempt.outcome) {
    case Outcome::absent:
        return QStringLiteral("does not open");
    case Outcome::refused:
        return QStringLiteral("access refused");
    case Outcome::no_reply:
        return QStringLiteral("no reply");
    case Outcome::other_state:
        return QStringLiteral("answered ") + attempt.state;
    case Outcome::found:
        return QStringLiteral("sensor found");
    }
    return QString();
}

} // namespace

QStringList scan_report_lines(const std::vector<Pelorin::ScanAttempt>& report) {
    QStringList lines;
    QStringList no_port;
    int no_port_line = -1;
    for (const Pelorin::ScanAttempt& attempt : report) {
        // A name with no device behind it is noise on its own: twenty of them say only that
        // there are few ports, so they share one line.
        if (attempt.outcome == Pelorin::ScanAttempt::Outcome::absent && attempt.device.isEmpty()) {
            if (no_port_line < 0) {
                // An empty line holds the place until all such names are known. The index stays
                // right because lines are only added at the end.
                no_port_line = lines.size();
                lines << QString();
            }
            no_port << attempt.port;
            continue;
        }
        lines << where(attempt) + QStringLiteral(": ") + what_happened(attempt);
    }
    if (no_port_line >= 0)
        lines[no_port_line] = gathered_names(no_port) + QStringLiteral(": no port");
    return lines;
}

QString scan_advice(const std::vector<Pelorin::ScanAttempt>& report) {
    QString text = scan_report_lines(report).join(QLatin1Char('\n'));
    const bool refused = std::any_of(report.begin(), report.end(), [](const auto& attempt) {
        return attempt.outcome == Pelorin::ScanAttempt::Outcome::refused;
    });
    if (refused)
        text += QStringLiteral("\n\n") + access_remedy();
    return text;
}
