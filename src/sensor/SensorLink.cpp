#include "sensor/SensorLink.h"

#include "common/thread_order.h"

#include <QElapsedTimer>
#include <QTimer>
#include <optional>

// The half of the link that lives on the sensor thread. It has no signals of its own: it
// emits the link's, on the link's thread, so they are declared once.
class SensorWorker : public QObject {
public:
    SensorWorker(Pelorin& serialp, SensorLink* link, Clock poll_clock,
                 SensorLink::PollHook poll_hook, SensorLink::LiquidHook liquid_hook)
        : serialp(serialp)
        , link(link)
        , poll_clock(std::move(poll_clock))
        , poll_hook(std::move(poll_hook))
        , liquid_hook(std::move(liquid_hook)) {}

    void begin() {
        timer_update = new QTimer(this);
        timer_update->setTimerType(Qt::PreciseTimer);
        timer_update->setInterval(SensorLink::poll_period_ms);
        connect(timer_update, &QTimer::timeout, this, &SensorWorker::poll);
        serialp.on_candidate = [this](const QString& port) {
            report([port](SensorLink* l) { emit l->scanning_port(port); });
        };
    }

    // The port belongs to this thread, so it is released here before the thread ends.
    void end() {
        polling = false;
        serialp.on_candidate = nullptr;
        delete timer_update;
        timer_update = nullptr;
        serialp.close();
    }

    void scan() {
        serialp.detect_pel();
        set_polling(serialp.found);
        report([found = serialp.found, scan = serialp.scan_report, port = serialp.comport_name,
                device = serialp.device_name()](SensorLink* l) {
            emit l->scan_finished(found, scan, found ? port : QString(),
                                  found ? device : QString());
        });
    }

    void release() {
        set_polling(false);
        serialp.close();
        report([](SensorLink* l) { emit l->released(); });
    }

    void apply_liquid(qint64 code, const QString& entry) {
        report_liquid_sent();
        try {
            serialp.update_liquid(code);
        } catch (const PortError& e) {
            report_liquid(false, entry);
            port_lost(e);
            return;
        } catch (const SensorError&) {
            report_liquid(false, entry);
            return;
        }
        if (liquid_hook)
            liquid_hook(entry);
        // Held back until the next poll has been seen, or told at once with nothing to poll.
        liquid_sent = entry;
        if (!polling)
            report_liquid_sent();
    }

private:
    // Emits a signal of the link on the link's thread; the arguments travel in the call.
    template <typename Emit> void report(Emit emit_signal) {
        SensorLink* const l = link;
        post_to(l, [l, emit_signal] { emit_signal(l); });
    }

    void report_liquid(bool ok, const QString& entry) {
        report([ok, entry](SensorLink* l) { emit l->liquid_applied(ok, entry); });
    }

    void report_liquid_sent() {
        if (liquid_sent) {
            report_liquid(true, *liquid_sent);
            liquid_sent.reset();
        }
    }

    // The timer runs only while there is a sensor to poll: an idle link costs no wake-ups.
    void set_polling(bool on) {
        report_liquid_sent();
        polling = on;
        quiet_reported = false;
        since_reply.start();
        if (on)
            timer_update->start();
        else
            timer_update->stop();
    }

    void poll() {
        if (!polling)
            return;
        const double requested_at = poll_hook ? poll_clock() : 0.0;
        try {
            const Reading values = serialp.get_data();
            since_reply.start();
            const bool ends_quiet = quiet_reported;
            quiet_reported = false;
            if (!poll_hook || poll_hook(&values, false, requested_at) || ends_quiet)
                report([values](SensorLink* l) { emit l->reading(values); });
        } catch (const PortError& e) {
            port_lost(e);
            return;
        } catch (const SensorError&) {
            // A time-out or an undecodable reply costs this tick only; the next request starts
            // from clean input. Only a sensor that stays quiet is worth telling the operator.
            if (!quiet_reported && since_reply.elapsed() >= SensorLink::quiet_after_ms) {
                quiet_reported = true;
                report([silent_s = since_reply.elapsed() / 1000.0](SensorLink* l) {
                    emit l->sensor_quiet(silent_s);
                });
            }
            if (poll_hook)
                poll_hook(nullptr, quiet_reported, requested_at);
        }
        report_liquid_sent();
    }

    // A port that failed during a write is as gone as one that failed during a poll; without
    // this the poll would find no port and skip every tick, silently, for the rest of the run.
    void port_lost(const PortError& e) {
        if (!polling)
            return;
        set_polling(false);
        serialp.close();
        report([reason = QString::fromStdString(e.what())](SensorLink* l) {
            emit l->port_failed(reason);
        });
    }

    Pelorin& serialp;
    SensorLink* const link;
    const Clock poll_clock;
    const SensorLink::PollHook poll_hook;
    const SensorLink::LiquidHook liquid_hook;
    QTimer* timer_update = nullptr;
    bool polling = false;
    // Since the last valid reply, or since polling began.
    QElapsedTimer since_reply;
    bool quiet_reported = false;
    // A liquid sent whose success is told after the next poll.
    std::optional<QString> liquid_sent;
};

SensorLink::SensorLink(Pelorin& serialp, QObject* parent)
    : QObject(parent)
    , serialp(serialp) {
    thread_.setObjectName(QStringLiteral("sensor"));
    // Readings cross from the sensor thread by value, under the name the signals use.
    qRegisterMetaType<Reading>("Reading");
}

SensorLink::~SensorLink() {
    stop();
}

void SensorLink::start() {
    if (worker_)
        return;
    worker_ = new SensorWorker(serialp, this, poll_clock_, poll_hook_, liquid_hook_);
    worker_->moveToThread(&thread_);
    thread_.start();
    SensorWorker* const w = worker_;
    post_to(w, [w] { w->begin(); });
}

void SensorLink::stop() {
    if (!worker_)
        return;
    SensorWorker* const w = worker_;
    // The poll timer must be stopped on its own thread before that thread ends.
    post_to(
        w, [w] { w->end(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete worker_;
    worker_ = nullptr;
}

void SensorLink::request_scan() {
    SensorWorker* const w = worker_;
    post_to(w, [w] { w->scan(); });
}

void SensorLink::request_release() {
    SensorWorker* const w = worker_;
    post_to(w, [w] { w->release(); });
}

void SensorLink::request_liquid(qint64 code, const QString& entry) {
    SensorWorker* const w = worker_;
    post_to(w, [w, code, entry] { w->apply_liquid(code, entry); });
}
