#pragma once

#include "sensor/Pelorin.h"
#include "sim/SimulatedSensor.h"
#include "support/FakeClock.h"
#include "support/ports.h"
#include "support/texts.h"
#include "window/Pelorin_GUI.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <memory>

// The real window and driver with simulated sensors behind chosen COM names; every other name
// leads nowhere. The window keeps its journals in `journal_folder`, by default a folder of its
// own. With `own_grid_clock` the fake clock's wall and grid clocks are told apart, so that the
// wall clock can be set alone; otherwise the window's grids run on its wall clock.
struct Rig {
    explicit Rig(std::map<QString, SimulatedSensor*> sensors = {}, bool fake_clock = true,
                 const QString& journal_folder = QString(), bool own_grid_clock = false)
        : Rig(ports(std::move(sensors)), fake_clock, journal_folder, own_grid_clock) {}
    // COM names resolved by `resolve`, as when the sensors live in another process.
    Rig(Pelorin::PortResolver resolve, bool fake_clock, const QString& journal_folder = QString(),
        bool own_grid_clock = false)
        : serialp(QStringLiteral("COM1"), std::move(resolve))
        , window(serialp, nullptr, fake_clock ? clock.function() : Clock(wall_clock_seconds),
                 journal_folder.isEmpty() ? data.filePath(QStringLiteral("journals"))
                                          : journal_folder,
                 fake_clock && own_grid_clock ? clock.grid_function() : Clock()) {
        window.show();
    }

    QString caption() const { return window.button_connect->text(); }
    QString flow_text() const { return window.output_FlowRate->text(); }
    QString clog_text() const { return window.output_clogging->text(); }

    // Clicks Connect and waits for the scan to end as connected.
    bool connect(int timeout_ms = 10000) {
        window.button_connect->click();
        return QTest::qWaitFor([this] { return caption() == texts::disconnect; }, timeout_ms);
    }

    FakeClock clock;
    // Each window's own data folder, so that no journal passes from one test to another.
    QTemporaryDir data;
    Pelorin serialp;
    AnotherWindow2 window;
};

// The real window and driver with the simulated sensor behind COM1. The sensor is a base so
// that it exists before the rig's driver can look for it.
struct OneSensor {
    SimulatedSensor sensor;
};

struct SensorRig : OneSensor, Rig {
    explicit SensorRig(const QString& journal_folder = QString(), bool own_grid_clock = false)
        : Rig({{QStringLiteral("COM1"), &sensor}}, true, journal_folder, own_grid_clock) {}

    // From disconnected, until connected and the first reading has arrived.
    bool connect() {
        return caption() == texts::connect && Rig::connect() &&
               QTest::qWaitFor([this] { return window.flowrate().has_value(); }, 2000);
    }
    bool disconnect() {
        window.button_connect->click();
        return !window.connected() &&
               QTest::qWaitFor([this] { return descriptors_on(sensor.device_path()) == 1; }, 2000);
    }
    QString acqui_caption() const { return window.acqui_btn->text(); }
    int write_frames() const {
        int count = 0;
        for (const SimulatedSensor::Request& request : sensor.requests())
            if (request.bytes.startsWith("#W"))
                ++count;
        return count;
    }
};
