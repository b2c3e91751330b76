#pragma once

#include <QLatin1String>
#include <QString>
#include <QtGlobal>
#include <optional>

// What the sensor's clogging codes and liquid codes mean, said once for the driver, the window
// and the recorder. Changing a text here changes it everywhere it is sent or recorded; how a
// verdict looks in the readout is the window's.

// A text of these tables, sized at compile time (every compiler can do that in a constant).
template <int N> constexpr QLatin1String fact_text(const char (&s)[N]) {
    return QLatin1String(s, N - 1);
}

// A recorded clogging verdict; its value is the sensor's code, so it indexes clogging_verdicts.
enum class Clogging : quint8 { No = 0, Yes = 1, Partial = 2 };

struct CloggingVerdict {
    Clogging code;          // as the sensor sends it
    QLatin1String reading;  // the driver's text in a reading
    QLatin1String recorded; // the CSV field
};

inline constexpr CloggingVerdict clogging_verdicts[] = {
    {Clogging::No, fact_text("No Clogging"), fact_text("No")},
    {Clogging::Yes, fact_text("Clogging"), fact_text("Yes")},
    {Clogging::Partial, fact_text("Partial Clogging"), fact_text("Partial")},
};

// The verdict the sensor sends as `code`, or none for a code it does not define.
const CloggingVerdict* clogging_by_code(quint32 code);
// The verdict whose driver text is `reading`, or none.
const CloggingVerdict* clogging_by_reading(const QString& reading);

// The sensor's state while its flow is a measurement; the scan looks for it, and every other
// state makes the flow it reports no measurement.
inline constexpr QLatin1String measuring_state = fact_text("FLOW MEASUREMENT");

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
