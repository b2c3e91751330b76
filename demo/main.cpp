#include "sim/SimulatedSensor.h"
#include "window/Pelorin_GUI.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

// The real window with a simulated sensor behind COM3: the other COM names lead nowhere, so a
// scan shows the real open-failure lines before it finds the sensor.
int main(int argc, char** argv) {
    // The demo keeps its journals in a data folder of its own (pelorin-demo/journals), so that
    // the real program never offers a simulated recording; named here, not by the file's name.
    QCoreApplication::setApplicationName(QStringLiteral("pelorin-demo"));
    SimulatedSensor sensor;
    // A demo may run for days: nothing looks at what its sensor received.
    sensor.set_keeps_log(false);
    // Set to isopropanol before the program starts, as a sensor left by its last user is: the
    // window says so until the operator applies a liquid.
    sensor.update([](SimulatedSensor::Registers& r) { r.liquid = 1; });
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
    // Every two minutes, from 40 s on, the cartridge seems to come loose for six seconds. Kept
    // by a clock of its own rather than by the polls, so that a scan between polls reads the
    // state the sensor is in now.
    std::atomic<bool> running{true};
    std::thread states([&] {
        while (running.load()) {
            const double t = SimulatedSensor::steady_seconds() - started;
            const bool loose = std::fmod(t, 120.0) > 40.0 && std::fmod(t, 120.0) < 46.0;
            sensor.update([loose](SimulatedSensor::Registers& r) { r.state_code = loose ? 1 : 4; });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const QString device = sensor.device_path();
    const int status = run_pelorin(argc, argv, [device](const QString& com_name) {
        return com_name == QLatin1String("COM3") ? device : QString();
    });
    running.store(false);
    states.join();
    return status;
}
