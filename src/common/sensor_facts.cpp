#include "common/sensor_facts.h"

const CloggingVerdict* clogging_by_code(quint32 code) {
    for (const CloggingVerdict& verdict : clogging_verdicts)
        if (quint32(verdict.code) == code)
            return &verdict;
    return nullptr;
}

const CloggingVerdict* clogging_by_reading(const QString& reading) {
    for (const CloggingVerdict& verdict : clogging_verdicts)
        if (reading == verdict.reading)
            return &verdict;
    return nullptr;
}

const Liquid* liquid_by_entry(const QString& entry) {
    for (const Liquid& liquid : liquids)
        if (entry == liquid.entry)
            return &liquid;
    return nullptr;
}

const Liquid* liquid_by_code(quint32 code) {
    for (const Liquid& liquid : liquids)
        if (quint32(liquid.code) == code)
            return &liquid;
    return nullptr;
}
