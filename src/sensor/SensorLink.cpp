#include "sensor/SensorLink.h"

#include <QTimer>

// The half of the link that lives on the sensor thread.
class SensorWorker : public QObject {
    Q_OBJECT
public:
    explicit SensorWorker(Pelorin& serialp)
        : serialp(serialp) {}

    void begin() {
        timer_update = new QTimer(this);
        timer_update->setTimerType(Qt::PreciseTimer);
        timer_update->setInterval(SensorLink::poll_period_ms);
        connect(timer_update, &QTimer::timeout, this, &SensorWorker::poll);
    }

    // The port belongs to this thread, so it is released here before the thread ends.
    void end() {
        polling = false;
        delete timer_update;
        timer_update = nullptr;
        serialp.close();
    }

    void scan() {
        serialp.detect_pel();
        set_polling(serialp.found);
        emit scan_finished(serialp.found);
    }

    void disconnect_sensor() {
        set_polling(false);
        serialp.close();
        emit disconnected();
    }

    void apply_liquid(qint64 code, const QString& entry) {
        bool ok = true;
        try {
            serialp.update_liquid(code);
        } catch (const PortError& e) {
            ok = false;
            port_lost(e);
        } catch (const SensorError&) {
            ok = false;
        }
        emit liquid_applied(ok, entry);
    }

    void close_port() {
        set_polling(false);
        serialp.close();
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
            emit reading(serialp.get_data());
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
        emit port_failed(QString::fromStdString(e.what()));
    }

    Pelorin& serialp;
    QTimer* timer_update = nullptr;
    bool polling = false;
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
    worker_ = new SensorWorker(serialp);
    worker_->moveToThread(&thread_);
    connect(worker_, &SensorWorker::scan_finished, this, &SensorLink::scan_finished);
    connect(worker_, &SensorWorker::reading, this, &SensorLink::reading);
    connect(worker_, &SensorWorker::port_failed, this, &SensorLink::port_failed);
    connect(worker_, &SensorWorker::disconnected, this, &SensorLink::disconnected);
    connect(worker_, &SensorWorker::liquid_applied, this, &SensorLink::liquid_applied);
    connect(worker_, &SensorWorker::closed, this, &SensorLink::closed);
    thread_.start();
    QMetaObject::invokeMethod(worker_, &SensorWorker::begin);
}

void SensorLink::stop() {
    if (!worker_)
        return;
    // The poll timer must be stopped on its own thread before that thread ends.
    QMetaObject::invokeMethod(worker_, &SensorWorker::end, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete worker_;
    worker_ = nullptr;
}

void SensorLink::request_scan() {
    QMetaObject::invokeMethod(worker_, &SensorWorker::scan);
}

void SensorLink::request_disconnect() {
    QMetaObject::invokeMethod(worker_, &SensorWorker::disconnect_sensor);
}

void SensorLink::request_liquid(qint64 code, const QString& entry) {
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, code, entry] { worker->apply_liquid(code, entry); });
}

void SensorLink::request_close() {
    QMetaObject::invokeMethod(worker_, &SensorWorker::close_port);
}

#include "SensorLink.moc"
