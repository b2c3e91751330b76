#include "sensor/SensorLink.h"

#include "common/thread_order.h"

#include <QElapsedTimer>
#include <QTimer>

// The half of the link that lives on the sensor thread. It has no signals of its own: it calls
// the link's signals by name as queued calls, so they are declared once.
class SensorWorker : public QObject {
    Q_OBJECT
public:
    SensorWorker(Pelorin& serialp, SensorLink* link, SensorLink::ReadingGate gate)
        : serialp(serialp)
        , link(link)
        , gate(std::move(gate)) {}

    // Every request reaches this thread as an event; what the link did before posting it is
    // taken over here, once, for all of them.
    bool event(QEvent* e) override {
        taken_over_from(this);
        return QObject::event(e);
    }

    Q_INVOKABLE void begin() {
        timer_update = new QTimer(this);
        timer_update->setTimerType(Qt::PreciseTimer);
        timer_update->setInterval(SensorLink::poll_period_ms);
        connect(timer_update, &QTimer::timeout, this, &SensorWorker::poll);
    }

    // The port belongs to this thread, so it is released here before the thread ends.
    Q_INVOKABLE void end() {
        polling = false;
        delete timer_update;
        timer_update = nullptr;
        serialp.close();
        // The link waits for this call, then for the thread, before it touches the driver again.
        published_by_this_thread(this);
    }

    Q_INVOKABLE void scan() {
        serialp.detect_pel();
        set_polling(serialp.found);
        report("scan_finished", Q_ARG(bool, serialp.found),
               Q_ARG(QStringList, serialp.access_refused));
    }

    Q_INVOKABLE void release() {
        set_polling(false);
        serialp.close();
        report("released");
    }

    Q_INVOKABLE void apply_liquid(qint64 code, const QString& entry) {
        bool ok = true;
        try {
            serialp.update_liquid(code);
        } catch (const PortError& e) {
            ok = false;
            port_lost(e);
        } catch (const SensorError&) {
            ok = false;
        }
        report("liquid_applied", Q_ARG(bool, ok), Q_ARG(QString, entry));
    }

private:
    // Sends a result to the link's thread; the toolkit copies the arguments on its own side.
    template <typename... Args> void report(const char* signal, Args... args) {
        published_by_this_thread(this);
        if (!QMetaObject::invokeMethod(link, signal, Qt::QueuedConnection, args...))
            qFatal("SensorLink has no signal %s", signal);
    }

    // The timer runs only while there is a sensor to poll: an idle link costs no wake-ups.
    void set_polling(bool on) {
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
        try {
            const Reading values = serialp.get_data();
            since_reply.start();
            const bool ends_quiet = quiet_reported;
            quiet_reported = false;
            if (!gate || gate(values) || ends_quiet)
                report("reading", Q_ARG(Reading, values));
        } catch (const PortError& e) {
            port_lost(e);
        } catch (const SensorError&) {
            // A time-out or an undecodable reply costs this tick only; the next request starts
            // from clean input. Only a sensor that stays quiet is worth telling the operator.
            if (!quiet_reported && since_reply.elapsed() >= SensorLink::quiet_after_ms) {
                quiet_reported = true;
                report("sensor_quiet", Q_ARG(double, since_reply.elapsed() / 1000.0));
            }
        }
    }

    // A port that failed during a write is as gone as one that failed during a poll; without
    // this the poll would find no port and skip every tick, silently, for the rest of the run.
    void port_lost(const PortError& e) {
        if (!polling)
            return;
        set_polling(false);
        serialp.close();
        report("port_failed", Q_ARG(QString, QString::fromStdString(e.what())));
    }

    Pelorin& serialp;
    SensorLink* const link;
    const SensorLink::ReadingGate gate;
    QTimer* timer_update = nullptr;
    bool polling = false;
    // Since the last valid reply, or since polling began.
    QElapsedTimer since_reply;
    bool quiet_reported = false;
};

// Requests are posted by name, so the toolkit builds the call and copies its arguments on its
// own side; everything this thread wrote before posting is then ordered before the call, which
// the sanitizer can be told. A name without a method is a programming error, caught at once.
template <typename... Args>
void SensorLink::post(const char* method, Qt::ConnectionType type, Args... args) {
    published_by_this_thread(worker_);
    if (!QMetaObject::invokeMethod(worker_, method, type, args...))
        qFatal("SensorWorker has no method %s", method);
}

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

bool SensorLink::event(QEvent* e) {
    if (worker_)
        taken_over_from(worker_);
    return QObject::event(e);
}

void SensorLink::start() {
    if (worker_)
        return;
    worker_ = new SensorWorker(serialp, this, gate_);
    worker_->moveToThread(&thread_);
    thread_.start();
    post("begin", Qt::QueuedConnection);
}

void SensorLink::stop() {
    if (!worker_)
        return;
    // The poll timer must be stopped on its own thread before that thread ends.
    post("end", Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    taken_over_from(worker_);
    delete worker_;
    worker_ = nullptr;
}

void SensorLink::request_scan() {
    post("scan", Qt::QueuedConnection);
}

void SensorLink::request_release() {
    post("release", Qt::QueuedConnection);
}

void SensorLink::request_liquid(qint64 code, const QString& entry) {
    post("apply_liquid", Qt::QueuedConnection, Q_ARG(qint64, code), Q_ARG(QString, entry));
}

#include "SensorLink.moc"
