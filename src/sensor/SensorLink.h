#pragma once

#include "common/clock.h"
#include "sensor/Pelorin.h"

#include <QObject>
#include <QThread>
#include <functional>
#include <vector>

class SensorWorker;

// What each candidate of a scan did, in the order they were tried.
using ScanReport = std::vector<Pelorin::ScanAttempt>;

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

    // Sees every poll on the sensor thread as it ends: its reading, or none when it went
    // unanswered or undecodable; whether the sensor counts as quiet by then; and the clock
    // reading taken just before its request, so the reading is known to be no older than that.
    // Says whether the reading is passed on as the `reading` signal, so that a receiver that
    // needs only some readings is not woken for the others. It must be safe on the sensor
    // thread.
    using PollHook = std::function<bool(const Reading* reading, bool quiet, double requested_at)>;
    // Called on the sensor thread once a liquid frame has left the port.
    using LiquidHook = std::function<void(const QString& entry)>;

    // The driver is used only from the link's thread from start() to stop().
    explicit SensorLink(Pelorin& serialp, QObject* parent = nullptr);
    ~SensorLink() override;

    // Before start(); without a poll hook every reading is passed on.
    // `clock` is read on the sensor thread.
    void set_poll_hook(Clock clock, PollHook hook) {
        poll_clock_ = std::move(clock);
        poll_hook_ = std::move(hook);
    }
    void set_liquid_hook(LiquidHook hook) { liquid_hook_ = std::move(hook); }

    void start();
    // Ends the thread after the exchange in progress, releasing the port.
    void stop();

    // Scans COM1 to COM20; the poll starts at once if the sensor was identified.
    void request_scan();
    // Stops the poll and releases the port; a later scan may connect again.
    void request_release();
    // Sends a liquid code; `entry` comes back with the outcome.
    void request_liquid(qint64 code, const QString& entry);

signals:
    // `report`: what each candidate did; `port` and `device`: the COM name and the system
    // device of the sensor, when found.
    void scan_finished(bool found, const ScanReport& report, const QString& port,
                       const QString& device);
    // The scan is about to try the COM name `port`.
    void scanning_port(const QString& port);
    // A successful combined reading that the poll hook let through.
    void reading(const Reading& reading);
    // Every poll for `silent_s` seconds went unanswered or undecodable, the port still open.
    // Said once per quiet spell; the next reading ends it.
    void sensor_quiet(double silent_s);
    // The port failed while polling or writing; the link has already released it and stopped
    // polling.
    void port_failed(const QString& reason);
    // A success comes after the first poll that followed the send (or the release, if that
    // came first), so that the poll hook has seen the first reading taken with the new liquid.
    void liquid_applied(bool ok, const QString& entry);
    // The port is released after a request_release().
    void released();

private:
    Pelorin& serialp;
    Clock poll_clock_;
    PollHook poll_hook_;
    LiquidHook liquid_hook_;
    QThread thread_;
    SensorWorker* worker_ = nullptr; // lives on thread_ while it runs
};
