#include "sensor/SensorLink.h"

#include "common/thread_order.h"

#include <QTimer>

// The half of the link that lives on the sensor thread.
class SensorWorker : public QObject {
    Q_OBJECT
public:
    explicit SensorWorker(Pelorin& serialp)
        : serialp(serialp) {}

    Q_INVOKABLE void begin() {
        taken_over_from(this);
        timer_update = new QTimer(this);
        timer_update->setTimerType(Qt::PreciseTimer);
        timer_update->setInterval(SensorLink::poll_period_ms);
        connect(timer_update, &QTimer::timeout, this, &SensorWorker::poll);
    }

    // The port belongs to this thread, so it is released here before the thread ends.
    Q_INVOKABLE void end() {
        taken_over_from(this);
        polling = false;
        delete timer_update;
        timer_update = nullptr;
        serialp.close();
        // The link waits for this call, then for the thread, before it touches the driver again.
        published_by_this_thread(this);
    }

    Q_INVOKABLE void scan() {
        taken_over_from(this);
        serialp.detect_pel();
        set_polling(serialp.found);
        published_by_this_thread(this);
        emit scan_finished(serialp.found);
    }

    Q_INVOKABLE void disconnect_sensor() {
        taken_over_from(this);
        set_polling(false);
        serialp.close();
        published_by_this_thread(this);
        emit disconnected();
    }

    Q_INVOKABLE void apply_liquid(qint64 code, const QString& entry) {
        taken_over_from(this);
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
        taken_over_from(this);
        set_polling(false);
        serialp.close();
        published_by_this_thread(this);
        emit closed();
    }

signals:
    void scan_finished(bool found);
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
    // Each result is taken over from the sensor thread before anything here reads it.
    const SensorWorker* from = worker_;
    connect(worker_, &SensorWorker::scan_finished, this, [this, from](bool found) {
        taken_over_from(from);
        emit scan_finished(found);
    });
    connect(worker_, &SensorWorker::reading, this, [this, from](const Reading& values) {
        taken_over_from(from);
        emit reading(values);
    });
    connect(worker_, &SensorWorker::port_failed, this, [this, from](const QString& reason) {
        taken_over_from(from);
        emit port_failed(reason);
    });
    connect(worker_, &SensorWorker::disconnected, this, [this, from] {
        taken_over_from(from);
        emit disconnected();
    });
    connect(worker_, &SensorWorker::liquid_applied, this,
            [this, from](bool ok, const QString& entry) {
                taken_over_from(from);
                emit liquid_applied(ok, entry);
            });
    connect(worker_, &SensorWorker::closed, this, [this, from] {
        taken_over_from(from);
        emit closed();
    });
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
