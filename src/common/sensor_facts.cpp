/*
 * Searches the constant tables row by row and returns a pointer into the table itself, or null
 * when no row matches. Codes are compared at their full 32 bits, so 256 is not taken for 0.
 */
#include "common/sensor_facts.h"

const CloggingVerdict* clogging_by_code(quint32 code) {
    for (const CloggingVerdict& verdict : clogging_verdicts)
        if (quint32(verdict.code) == code)
            return &verdict;
    return nullptr;
}

const SensorStateName* state_by_code(quint32 code) {
    for (const SensorStateName& state : sensor_states)
        if (quint32(state.code) == code)
            return &state;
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
