#pragma once

#include <QLatin1String>
#include <QString>
#include <QtGlobal>
#include <optional>

// What the sensor's clogging codes and liquid codes mean, said once for the driver, the window
// and the recorder. Changing a text here changes it everywhere it is shown, sent or recorded.

// A recorded clogging verdict; its value is the sensor's code, so it indexes clogging_verdicts.
enum class Clogging : quint8 { No = 0, Yes = 1, Partial = 2 };

struct CloggingVerdict {
    Clogging code;          // as the sensor sends it
    QLatin1String reading;  // the driver's text in a reading
    QLatin1String label;    // the window's readout
    QLatin1String colour;   // the readout's colour
    QLatin1String recorded; // the CSV field
};

inline constexpr CloggingVerdict clogging_verdicts[] = {
    {Clogging::No, QLatin1String("No Clogging"), QLatin1String("No"), QLatin1String("green"),
     QLatin1String("No")},
    {Clogging::Yes, QLatin1String("Clogging"), QLatin1String("Yes"), QLatin1String("red"),
     QLatin1String("Yes")},
    {Clogging::Partial, QLatin1String("Partial Clogging"), QLatin1String("Partial"),
     QLatin1String("orange"), QLatin1String("Partial")},
};

// The verdict the sensor sends as `code`, or none for a code it does not define.
const CloggingVerdict* clogging_by_code(quint32 code);
// The verdict whose driver text is `reading`, or none.
const CloggingVerdict* clogging_by_reading(const QString& reading);

// A liquid the operator can choose: the drop-down entry, the sensor's name for it and the code
// sent to the sensor.
struct Liquid {
    QLatin1String entry;
    QLatin1String sensor_name;
    quint8 code;
};

// In the drop-down's order; the first is the liquid assumed at start.
inline constexpr Liquid liquids[] = {
    {QLatin1String("Water"), QLatin1String("WATER"), 0},
    {QLatin1String("Isopropanol"), QLatin1String("IP"), 1},
    {QLatin1String("DMEM with 10%FBS"), QLatin1String("DMEM"), 2},
    {QLatin1String("Ethanol 70%"), QLatin1String("ETHANOL"), 3},
};

inline QString default_liquid_entry() {
    return liquids[0].entry;
}
