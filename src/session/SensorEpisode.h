#pragma once

#include "common/sensor_facts.h"

#include <cstddef>
#include <optional>

// A span in which the sensor said something the operator should be able to find afterwards: a
// state other than "FLOW MEASUREMENT", or a verdict of partial clogging or clogging. Times are
// wall-clock readings, from the first reading that said it to the first that said otherwise
// (or the end of the connection).
struct SensorEpisode {
    enum class Kind { not_measuring, clogging };
    Kind kind = Kind::not_measuring;
    SensorState state = SensorState::flow_measurement; // not_measuring: the state
    Clogging verdict = Clogging::No;                   // clogging: Partial or Yes
    double from = 0;
    std::optional<double> to; // none while it lasts
    // The recorder's row count at its ends, so that the rows carrying it are known.
    std::size_t rows_from = 0;
    std::size_t rows_to = 0;
    // The request instant (grid clock) of the reading that began it, which the rows that carry
    // its readings hold too: their count is the recorder's.
    double key = 0;
    // For a recording's episode: the rows of the recording that carry it.
    std::size_t rows_carried = 0;
};
