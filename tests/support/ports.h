#pragma once

#include "sensor/Pelorin.h"
#include "sim/SimulatedSensor.h"

#include <QDir>
#include <QFileInfo>
#include <map>

// COM names that lead to the given simulated sensors, and every other name nowhere. A vanished
// sensor's name leads nowhere too: its old device path may by now be a pseudo-terminal of another
// test program running beside this one, whose sensor would answer.
inline Pelorin::PortResolver ports(std::map<QString, SimulatedSensor*> sensors) {
    return [sensors](const QString& com) {
        const auto it = sensors.find(com);
        return it == sensors.end() || it->second->vanished() ? QString()
                                                             : it->second->device_path();
    };
}

// How many of this process's file descriptors have `device` open: a held port adds one.
inline int descriptors_on(const QString& device) {
    int count = 0;
    QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == device)
            ++count;
    return count;
}
