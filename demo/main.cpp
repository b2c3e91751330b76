#include "sim/SimulatedSensor.h"
#include "window/Pelorin_GUI.h"

#include <QCoreApplication>
#include <cmath>
#include <random>

// The real window with a simulated sensor behind COM3: the other COM names lead nowhere, so a
// scan shows the real open-failure lines before it finds the sensor.
int main(int argc, char** argv) {
    // The demo keeps its journals in a data folder of its own (pelorin-demo/journals), so that
    // the real program never offers a simulated recording; named here, not by the file's name.
    QCoreApplication::setApplicationName(QStringLiteral("pelorin-demo"));
    SimulatedSensor sensor;
    std::mt19937 noise_source(20260716);
    std::normal_distribution<float> noise(0.0f, 0.08f);
    const double started = SimulatedSensor::steady_seconds();
    sensor.set_signal([&](SimulatedSensor::Registers& r) {
        const double t = SimulatedSensor::steady_seconds() - started;
        // Around 10 µl/min with a slow drift and noise; every two minutes the flow sags for
        // twenty seconds while the path partially clogs.
        const bool sagging = std::fmod(t, 120.0) > 90.0 && std::fmod(t, 120.0) < 110.0;
        r.flow =
            float(10.0 + 0.4 * std::sin(t / 7.0) - (sagging ? 3.5 : 0.0)) + noise(noise_source);
        r.clogging_code = sagging ? 2 : 0;
        r.temperature[0] = float(22.5 + 0.1 * std::sin(t / 30.0));
    });
    const QString device = sensor.device_path();
    return run_pelorin(argc, argv, [device](const QString& com_name) {
        return com_name == QLatin1String("COM3") ? device : QString();
    });
}
