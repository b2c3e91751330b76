#pragma once

#include <QObject>
#include <QString>
#include <map>

// The desktop's notification service, reached over the session bus
// (org.freedesktop.Notifications): each alarm becomes one notification, withdrawn when the alarm
// no longer stands. Nothing waits for the service; whether it answered comes back as a signal.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr int answer_timeout_ms = 5000;

    explicit DesktopNotifier(QObject* parent = nullptr);

    // Shows a notification for the alarm named by `key`.
    void notify(const QString& key, const QString& summary, const QString& body);
    // Takes back the notification of `key`, at once or as soon as the service tells its number.
    void withdraw(const QString& key);

signals:
    // A service took the notification, or none answered (no bus, no service, an error).
    void answered(bool delivered);

private:
    void close(uint id);

    // The service's numbers for the notifications shown, by key.
    std::map<QString, uint> shown_;
    // Sent, the service's answer not yet in; true once withdrawn meanwhile.
    std::map<QString, bool> pending_;
};
