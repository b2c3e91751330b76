#include "window/operator_texts.h"

#include <QDateTime>
#include <cmath>

QString rows_text(std::size_t rows) {
    return rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
}

QString clock_text(double seconds) {
    // Far inside what a date's milliseconds can hold.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e14)
        return QStringLiteral("?");
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000))
        .toString(QStringLiteral("HH:mm:ss"));
}
