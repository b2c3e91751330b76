/*
 * Joins the refused entries, one per line, with a remedy chosen at compile time: one text for
 * Windows, another for every other system.
 */
#include "window/access_advice.h"

QString access_advice(const QStringList& access_refused) {
    if (access_refused.isEmpty())
        return QString();
#ifdef Q_OS_WIN
    // Windows refuses a port only while another program has it open.
    const QString remedy = QStringLiteral(
        "Another program has the port open: close that program, then connect again.");
#else
    const QString remedy = QStringLiteral(
        "Serial ports are open to the members of their group: on Debian, add your user to the "
        "group dialout (sudo adduser $USER dialout), then log out and log in again. A port "
        "that another program has open is refused as well.");
#endif
    // Both texts go in through one arg() call, so a "%2" inside an entry stays as it is.
    return QStringLiteral("Access to these ports was refused:\n%1\n\n%2")
        .arg(access_refused.join(QLatin1Char('\n')), remedy);
}
