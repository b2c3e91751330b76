#include "acquisition/AcquisitionRow.h"

#include <limits>

// A recording at 10 ms for a day holds millions of rows; with the deque's own overhead a row
// must stay within 64 bytes.
static_assert(sizeof(AcquisitionRow) <= 32, "AcquisitionRow must stay compact");

Clogging clogging_from_verdict(const std::optional<QString>& clog) {
    if (!clog)
        return Clogging::No;
    if (*clog == QLatin1String("Clogging"))
        return Clogging::Yes;
    if (*clog == QLatin1String("Partial Clogging"))
        return Clogging::Partial;
    return Clogging::No;
}

QString clogging_text(Clogging clogging) {
    switch (clogging) {
    case Clogging::Yes:
        return QStringLiteral("Yes");
    case Clogging::Partial:
        return QStringLiteral("Partial");
    case Clogging::No:
        break;
    }
    return QStringLiteral("No");
}

void AcquisitionData::clear() {
    // Swapping gives the memory of a long recording back instead of keeping its blocks.
    std::deque<AcquisitionRow>().swap(rows);
    liquids.clear();
}

void AcquisitionData::append(double stamp_seconds, double time, std::optional<double> flow_rate,
                             Clogging clogging, const QString& liquid) {
    int index = liquids.indexOf(liquid);
    if (index < 0) {
        // The names come from the window's drop-down, so a handful at most.
        Q_ASSERT(liquids.size() <= std::numeric_limits<quint16>::max());
        index = liquids.size();
        liquids.append(liquid);
    }
    rows.push_back(AcquisitionRow{stamp_seconds, time, flow_rate.value_or(0.0),
                                  flow_rate.has_value(), clogging, quint16(index)});
}
