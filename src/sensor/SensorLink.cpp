#include "sensor/SensorLink.h"

#include "common/thread_order.h"

#include <QTimer>

// The half of the link that lives on the sensor thread.
class SensorWorker : public QObject {
    Q_OBJECT
public:
    explicit SensorWorker(Pelorin& serialp)
        : serialp(serialp) {}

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
        published_by_this_thread(this);
        emit scan_finished(serialp.found, serialp.access_refused);
    }

    Q_INVOKABLE void disconnect_sensor() {
        set_polling(false);
        serialp.close();
        published_by_this_thread(this);
        emit disconnected();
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
        published_by_this_thread(this);
        emit liquid_applied(ok, entry);
    }

    Q_INVOKABLE void close_port() {
        set_polling(false);
        serialp.close();
        published_by_this_thread(this);
        emit closed();
    }

signals:
    void scan_finished(bool found, const QStringList& access_refused);
    void reading(const Reading& reading);
    void port_failed(const QString& reason);
    void disconnected();
    void liquid_applied(bool ok, const QString& entry);
    void closed();

private:
    // The timer runs only while there is a sensor to poll: an idle link costs no wake-ups.
    void set_polling(bool on) {
        polling = on;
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
            published_by_this_thread(this);
            emit reading(values);
        } catch (const PortError& e) {
            port_lost(e);
        } catch (const SensorError&) {
            // A time-out or an undecodable reply costs this tick only; the next request starts
            // from clean input.
        }
    }

    // A port that failed during a write is as gone as one that failed during a poll; without
    // this the poll would find no port and skip every tick, silently, for the rest of the run.
    void port_lost(const PortError& e) {
        if (!polling)
            return;
        set_polling(false);
        serialp.close();
        published_by_this_thread(this);
        emit port_failed(QString::fromStdString(e.what()));
    }

    Pelorin& serialp;
    QTimer* timer_update = nullptr;
    bool polling = false;
};

namespace {

// Re-emits a result of the sensor thread from the link, on the link's thread, once it has been
// taken over from the sensor thread.
template <typename... Args>
void relay(SensorWorker* worker, void (SensorWorker::*result)(Args...), SensorLink* link,
           void (SensorLink::*signal)(Args...)) {
    QObject::connect(worker, result, link, [worker, link, signal](Args... args) {
        taken_over_from(worker);
        (link->*signal)(args...);
    });
}

} // namespace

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

void SensorLink::start() {
    if (worker_)
        return;
    worker_ = new SensorWorker(serialp);
    worker_->moveToThread(&thread_);
    relay(worker_, &SensorWorker::scan_finished, this, &SensorLink::scan_finished);
    relay(worker_, &SensorWorker::reading, this, &SensorLink::reading);
    relay(worker_, &SensorWorker::port_failed, this, &SensorLink::port_failed);
    relay(worker_, &SensorWorker::disconnected, this, &SensorLink::disconnected);
    relay(worker_, &SensorWorker::liquid_applied, this, &SensorLink::liquid_applied);
    relay(worker_, &SensorWorker::closed, this, &SensorLink::closed);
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

void SensorLink::request_disconnect() {
    post("disconnect_sensor", Qt::QueuedConnection);
}

void SensorLink::request_liquid(qint64 code, const QString& entry) {
    post("apply_liquid", Qt::QueuedConnection, Q_ARG(qint64, code), Q_ARG(QString, entry));
}

void SensorLink::request_close() {
    post("close_port", Qt::QueuedConnection);
}

#include "SensorLink.moc"
