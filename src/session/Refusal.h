#pragma once

// What the session refused to do, by which rule, and the field whose text broke it. The window
// words it; every number in its words comes from the constant that decides.
struct Refusal {
    enum class Request { start_recording, stop_recording, reset_graph, apply_liquid };
    enum class Rule {
        needs_connection,  // the button acts only while the sensor is connected
        recording_runs,    // a start while a recording runs
        no_recording,      // a stop while none runs
        unreadable,        // the field's text is not a number
        too_short,         // below the shortest period, or not a number at all (nan)
        window_not_longer, // the display window is not above the sampling time
        unknown_liquid,    // an entry that names no liquid the sensor knows
    };
    enum class Field {
        none,
        period,       // the acquisition period
        display_time, // the chart's display window T
        display_freq, // the chart's sampling time F
        display_both, // T and F together, for the rule that joins them
    };

    Request request;
    Rule rule;
    Field field = Field::none;
};
