#pragma once

#include "sensor/Pelorin.h"

#include <QObject>
#include <QThread>
#include <functional>

class SensorWorker;

// Runs every exchange with the sensor on one thread of its own, so that a silent port or a
// sensor that stops answering never freezes the window. Requests are carried out one at a time
// in the order they were made; the 10 ms poll runs between them and never overlaps one.
// Results come back as signals, delivered on the thread that owns this object.
class SensorLink : public QObject {
    Q_OBJECT
public:
    static constexpr int poll_period_ms = 10;
    // How long the sensor may leave every poll unanswered, while its port stays open, before
    // it counts as quiet.
    static constexpr int quiet_after_ms = 2000;

    // Sees every reading on the sensor thread and says whether it is passed on as a signal.
    // A receiver that needs only some readings (a readout once a second) is then not woken for
    // the others. Called on the sensor thread; it must be safe there.
    using ReadingGate = std::function<bool(const Reading&)>;

    // The driver is used only from the link's thread from start() to stop().
    explicit SensorLink(Pelorin& serialp, QObject* parent = nullptr);
    ~SensorLink() override;

    // Before start(); without a gate every reading is passed on.
    void set_reading_gate(ReadingGate gate) { gate_ = std::move(gate); }

    void start();
    // Ends the thread after the exchange in progress; the port stays as it is.
    void stop();

    // Scans COM1 to COM20; the poll starts at once if the sensor was identified.
    void request_scan();
    // Stops the poll and releases the port; a later scan may connect again.
    void request_release();
    // Sends a liquid code; `entry` comes back with the outcome.
    void request_liquid(qint64 code, const QString& entry);

signals:
    // `access_refused`: the driver's entries for the candidates that refused access.
    void scan_finished(bool found, const QStringList& access_refused);
    // One successful combined reading that the gate let through; the first reading after a
    // quiet spell always passes.
    void reading(const Reading& reading);
    // Every poll for `silent_s` seconds went unanswered or undecodable, the port still open.
    // Said once per quiet spell; the next reading ends it.
    void sensor_quiet(double silent_s);
    // The port failed while polling or writing; the link has already released it and stopped
    // polling.
    void port_failed(const QString& reason);
    void liquid_applied(bool ok, const QString& entry);
    // The port is released after a request_release().
    void released();

protected:
    // Results arrive from the sensor thread as queued calls of the signals above; what that
    // thread did before sending one is taken over here, once, for all of them.
    bool event(QEvent* e) override;

private:
    template <typename... Args>
    void post(const char* method, Qt::ConnectionType type, Args... args);

    Pelorin& serialp;
    ReadingGate gate_;
    QThread thread_;
    SensorWorker* worker_ = nullptr; // lives on thread_ while it runs
};
