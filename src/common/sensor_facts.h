#pragma once

#include <QLatin1String>
#include <QString>
#include <QtGlobal>
#include <optional>

// What the sensor's clogging, state and liquid codes mean, said once for the driver, the window
// and the recorder, with the sensor's own names for them. How a verdict looks in the readout is
// the window's, how a row records it the CSV writer's.

// A text of these tables, sized at compile time (every compiler can do that in a constant).
template <int N> constexpr QLatin1String fact_text(const char (&s)[N]) {
    return QLatin1String(s, N - 1);
}

// A recorded clogging verdict; its value is the sensor's code, so it indexes clogging_verdicts.
enum class Clogging : quint8 { No = 0, Yes = 1, Partial = 2 };

struct CloggingVerdict {
    Clogging code;         // as the sensor sends it
    QLatin1String reading; // the driver's text in a reading
};

inline constexpr CloggingVerdict clogging_verdicts[] = {
    {Clogging::No, fact_text("No Clogging")},
    {Clogging::Yes, fact_text("Clogging")},
    {Clogging::Partial, fact_text("Partial Clogging")},
};

// The verdict the sensor sends as `code`, or none for a code it does not define.
const CloggingVerdict* clogging_by_code(quint32 code);

// The sensor's state, as it sends its code; its value is the code, so it indexes sensor_states.
enum class SensorState : quint8 {
    halt = 0,
    cartridge_disconnection_detect = 1,
    cartridge_detect = 2,
    cartridge_initialization = 3,
    flow_measurement = 4,
    calibration_request = 5,
    communication_error = 6,
};

struct SensorStateName {
    SensorState code;
    QLatin1String reading; // the driver's text in a reading, and the name the operator reads
};

inline constexpr SensorStateName sensor_states[] = {
    {SensorState::halt, fact_text("HALT")},
    {SensorState::cartridge_disconnection_detect, fact_text("CARTRIDGE DISCONNECTION DETECT")},
    {SensorState::cartridge_detect, fact_text("CARTRIDGE DETECT")},
    {SensorState::cartridge_initialization, fact_text("CARTRIDGE INITIALIZATION")},
    {SensorState::flow_measurement, fact_text("FLOW MEASUREMENT")},
    {SensorState::calibration_request, fact_text("CALIBRATION REQUEST")},
    // Spelt as the sensor's own table spells it.
    {SensorState::communication_error, fact_text("COMMUNCATION ERROR")},
};

// The state the sensor sends as `code`, or none for a code it does not define.
const SensorStateName* state_by_code(quint32 code);

// The state's name in the sensor's own table.
constexpr QLatin1String state_reading(SensorState state) {
    return sensor_states[int(state)].reading;
}

// The flow keeps this many decimals from the moment it is read, so that the readout, the chart
// and the rows all hold the same figure.
inline constexpr int flow_decimals = 3;

// A liquid the operator can choose: the drop-down entry, the sensor's name for it and the code
// sent to the sensor.
struct Liquid {
    QLatin1String entry;
    QLatin1String sensor_name;
    quint8 code;
};

// In the drop-down's order; the first is the liquid assumed at start.
inline constexpr Liquid liquids[] = {
    {fact_text("Water"), fact_text("WATER"), 0},
    {fact_text("Isopropanol"), fact_text("IP"), 1},
    {fact_text("DMEM with 10%FBS"), fact_text("DMEM"), 2},
    {fact_text("Ethanol 70%"), fact_text("ETHANOL"), 3},
};

inline QString default_liquid_entry() {
    return liquids[0].entry;
}

// The liquid whose drop-down entry is `entry`, or none.
const Liquid* liquid_by_entry(const QString& entry);
// The liquid the sensor sends as `code`, or none.
const Liquid* liquid_by_code(quint32 code);
