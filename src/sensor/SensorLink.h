#pragma once

#include "sensor/Pelorin.h"

#include <QObject>
#include <QThread>
#include <memory>

class SensorWorker;

// Runs every exchange with the sensor on one thread of its own, so that a silent port or a
// sensor that stops answering never freezes the window. Requests are carried out one at a time
// in the order they were made; the 10 ms poll runs between them and never overlaps one.
// Results come back as signals, delivered on the thread that owns this object.
class SensorLink : public QObject {
    Q_OBJECT
public:
    static constexpr int poll_period_ms = 10;

    // The driver is used only from the link's thread from start() to stop().
    explicit SensorLink(Pelorin& serialp, QObject* parent = nullptr);
    ~SensorLink() override;

    void start();
    // Ends the thread after the exchange in progress; the port stays as it is.
    void stop();

    // Scans COM1 to COM20; the poll starts at once if the sensor was identified.
    void request_scan();
    // Stops the poll and releases the port.
    void request_disconnect();
    // Sends a liquid code; `entry` comes back with the outcome.
    void request_liquid(qint64 code, const QString& entry);
    // Stops the poll for good and releases the port.
    void request_close();

signals:
    // `access_refused`: the driver's entries for the candidates that refused access.
    void scan_finished(bool found, const QStringList& access_refused);
    // One successful combined reading.
    void reading(const Reading& reading);
    // The port failed while polling; the link has already released it and stopped polling.
    void port_failed(const QString& reason);
    void disconnected();
    void liquid_applied(bool ok, const QString& entry);
    void closed();

private:
    template <typename... Args>
    void post(const char* method, Qt::ConnectionType type, Args... args);

    Pelorin& serialp;
    QThread thread_;
    SensorWorker* worker_ = nullptr; // lives on thread_ while it runs
};
