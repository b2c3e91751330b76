#pragma once

#include "common/clock.h"
#include "sensor/Pelorin.h"

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>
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
    // The sensor's liquid setting is read once per connection, after the first poll: long
    // enough for an adapter that holds each reply for its latency (16 ms by default), and a
    // sensor that leaves it unanswered costs the polls this once, never the whole read time-out.
    static constexpr int liquid_read_timeout_ms = 150;
    // While the sensor is lost, its port is opened again this often until it answers.
    static constexpr int look_again_ms = 2000;

    // The sensor's own liquid setting, as the connection's read found it.
    struct LiquidSetting {
        enum class Outcome {
            read,          // `code` is in the liquids table
            outside_table, // it answered with `code`, which the table does not define
            unanswered,    // no whole reply came: the setting is unknown
        };
        Outcome outcome = Outcome::unanswered;
        quint32 code = 0;
    };

    // One poll as it ended: its reading, or none when it went unanswered or undecodable; whether
    // the sensor counts as quiet by then, and whether this poll began or ended a quiet spell (the
    // link alone decides this, for everyone); the clock reading taken just before its request,
    // so the reading is known to be no older than that; and its number, which counts every poll
    // of the link from 1 and so names the reading.
    struct Poll {
        const LiveReading* reading = nullptr; // valid during the call only
        // Why the reply could not be read, when it came whole with a code outside its table;
        // empty for a reading and for a reply that did not come.
        UnreadableCode unreadable;
        bool quiet = false;
        // The first quiet poll of a spell, with the request time of the last poll answered before
        // it (or the clock reading when polling began); and the reading that ends a spell.
        bool quiet_began = false;
        double quiet_since = 0;
        bool quiet_ended = false;
        double requested_at = 0;
        quint64 number = 0;
    };
    // Takes every poll on the sensor thread as it ends: the one way out of that thread for what
    // the polls found. It must be safe on the sensor thread.
    using PollSink = std::function<void(const Poll& poll)>;
    // Called on the sensor thread once a liquid frame has left the port.
    using LiquidHook = std::function<void(const QString& entry)>;

    // The driver is used only from the link's thread from start() to stop().
    explicit SensorLink(Pelorin& serialp, QObject* parent = nullptr);
    ~SensorLink() override;

    // Before start(); `clock` is read on the sensor thread. Without a sink the polls go nowhere.
    void set_poll_sink(Clock clock, PollSink sink) {
        poll_clock_ = std::move(clock);
        poll_sink_ = std::move(sink);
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
    // The port failed while polling or writing; the link has already released it and stopped
    // polling. From then on it opens the same COM name again every look_again_ms, until the
    // sensor answers there (found_again) or a request_release() ends the search.
    void port_failed(const PortFailure& failure);
    // The lost sensor answered on its COM name again, behind `device`; the poll goes on.
    void found_again(const QString& device);
    // A success comes after the first poll that followed the send, so that the sink has seen
    // the first reading taken with the new liquid; at once when no answer is coming soon (no
    // poll, or the last poll went unanswered).
    void liquid_applied(bool ok, const QString& entry);
    // The port is released after a request_release().
    void released();
    // The sensor's own liquid setting, read once per connection right after its first poll.
    void liquid_setting(const SensorLink::LiquidSetting& setting);

private:
    Pelorin& serialp;
    Clock poll_clock_;
    PollSink poll_sink_;
    LiquidHook liquid_hook_;
    // Named "sensor"; it runs the worker's loop, without an event loop of its own.
    std::unique_ptr<QThread> thread_;
    SensorWorker* worker_ = nullptr; // used by thread_ while it runs
};
