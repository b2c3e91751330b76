#pragma once

#include "sensor/Pelorin.h"
#include "sim/SimulatedSensor.h"
#include "support/FakeClock.h"
#include "support/ports.h"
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
        return QTest::qWaitFor([this] { return caption() == QLatin1String("Disconnect Pelorin"); },
                               10000);
    }

    FakeClock clock;
    Pelorin serialp;
    AnotherWindow2 window;
};
