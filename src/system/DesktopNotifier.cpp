// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace {
constexpr const char *kService = "org.freedesktop.Notifications";
constexpr const char *kPath = "/org/freedesktop/Notifications";
constexpr const char *kInterface = "org.freedesktop.Notifications";
constexpr int kDefaultTimeout = -1; // the service decides
} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent)
    : DesktopNotifier(QDBusConnection::sessionBus(), parent)
{ }

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , bus(bus)
{ }

void DesktopNotifier::notify(const QString &key, const QString &summary, const QString &body)
{
    if (!bus.isConnected())
        return;
    pending.append({key, summary, body});
    if (pending.size() > 1)
        return; // the service's capabilities are being asked for
    if (bodyMarkup.has_value()) {
        sendPending();
        return;
    }
    // Whether the service reads markup in bodies decides how a body is sent.
    const QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
        QString::fromLatin1(kInterface), QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        // Without an answer the bodies go escaped (and the next notification
        // asks again); with no service at all, Notify fails as quietly.
        if (!reply.isError())
            bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        sendPending();
    });
}

void DesktopNotifier::sendPending()
{
    const QList<Pending> sending = std::exchange(pending, {});
    for (const Pending &p : sending)
        send(p.key, p.summary, p.body);
}

void DesktopNotifier::send(const QString &key, const QString &summary, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
        QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("corvane-gateway"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    // The body is plain text (it may quote a mail server); a service that
    // reads markup in it is given it escaped. The summary is never markup.
    const QString shownBody = bodyMarkup.value_or(true) ? body.toHtmlEscaped() : body;
    call << QStringLiteral("Corvane Gateway") << shownIds.value(key, 0u) << QStringLiteral("mail-send-receive")
         << summary << shownBody << QStringList() << hints << kDefaultTimeout;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError())
            return; // no notification service: nothing to show it with
        shownIds.insert(key, reply.value());
        emit delivered(key, reply.value());
    });
}
