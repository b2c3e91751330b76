#pragma once

#include "sensor/Pelorin.h"
#include "sim/SimulatedSensor.h"
#include "support/FakeClock.h"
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
        : serialp(QStringLiteral("COM1"),
                  [sensors](const QString& com) {
                      const auto it = sensors.find(com);
                      return it == sensors.end() ? QString() : it->second->device_path();
                  })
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

// How many of this process's file descriptors have `device` open: a held port adds one.
inline int descriptors_on(const QString& device) {
    int count = 0;
    QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == device)
            ++count;
    return count;
}
