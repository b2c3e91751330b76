/*
 * Sends desktop notifications over the session bus without blocking, and remembers by key which
 * ones can be taken back. A key waits in pending_ from the call until its reply, then moves to
 * shown_ with the service's number, which closing needs. A withdrawal that comes before the reply
 * is only noted, and the reply handler carries it out.
 */
#include "window/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent)
    : QObject(parent) {}

void DesktopNotifier::notify(const QString& key, const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Told from the event loop, as an answer from a service would be.
        QTimer::singleShot(0, this, [this] { emit answered(false); });
        return;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // Critical urgency: the notification stays until it is withdrawn or dismissed.
    QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(uchar(2))},
        {QStringLiteral("desktop-entry"), QStringLiteral("io.github.pelorin.Pelorin")}};
    // Entered before the call goes out, so that a withdraw at any time until the reply finds the
    // key.
    pending_[key] = false;
    // D-Bus matches arguments by type and order, hence the explicit uint and int. The first 0
    // replaces no earlier notification, the last one asks for no expiry.
    message << QStringLiteral("Pelorin") << uint(0) << QStringLiteral("io.github.pelorin.Pelorin")
            << summary << body << QStringList() << hints << int(0);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, answer_timeout_ms), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                // Read before the entry is erased, and erased before the error check, so a failed
                // call leaves no key behind. If the key was withdrawn and the reply brings 7, then
                // 7 is closed at once, never enters shown_, and still counts as delivered.
                const bool withdrawn = pending_[key];
                pending_.erase(key);
                if (reply.isError()) {
                    emit answered(false);
                    return;
                }
                // The alarm ended or was acknowledged before the service answered.
                if (withdrawn)
                    close(reply.value());
                else
                    shown_[key] = reply.value();
                emit answered(true);
            });
}

void DesktopNotifier::withdraw(const QString& key) {
    const auto pending = pending_.find(key);
    if (pending != pending_.end())
        pending->second = true;
    const auto shown = shown_.find(key);
    if (shown == shown_.end())
        return;
    // Copied first, because erasing the entry invalidates the iterator.
    const uint id = shown->second;
    shown_.erase(shown);
    close(id);
}

void DesktopNotifier::close(uint id) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface,
                                                          QStringLiteral("CloseNotification"));
    message << id;
    // The reply is not watched, so a failed close goes unreported.
    QDBusConnection::sessionBus().asyncCall(message, answer_timeout_ms);
}
