#pragma once

#include "sensor/Pelorin.h"
#include "sim/SimulatedSensor.h"
#include "support/FakeClock.h"
#include "support/ports.h"
#include "support/texts.h"
#include "window/Pelorin_GUI.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <map>
#include <memory>

// The real window and driver with simulated sensors behind chosen COM names; every other name
// leads nowhere.
struct Rig {
    explicit Rig(std::map<QString, SimulatedSensor*> sensors = {}, bool fake_clock = true)
        : serialp(QStringLiteral("COM1"), ports(std::move(sensors)))
        , window(serialp, nullptr, fake_clock ? clock.function() : Clock(wall_clock_seconds)) {
        window.show();
    }

    QString caption() const { return window.button_connect->text(); }
    QString flow_text() const { return window.output_FlowRate->text(); }
    QString clog_text() const { return window.output_clogging->text(); }

    // Clicks Connect and waits for the scan to end as connected.
    bool connect() {
        window.button_connect->click();
        return QTest::qWaitFor([this] { return caption() == texts::disconnect; }, 10000);
    }

    FakeClock clock;
    Pelorin serialp;
    AnotherWindow2 window;
};

// The real window and driver with the simulated sensor behind COM1. The sensor is a base so
// that it exists before the rig's driver can look for it.
struct OneSensor {
    SimulatedSensor sensor;
};

struct SensorRig : OneSensor, Rig {
    SensorRig()
        : Rig({{QStringLiteral("COM1"), &sensor}}) {}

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
