// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Calls never wait for
// the service: when there is no session bus or nothing serves notifications,
// nothing happens. A notification sent under the same key as an earlier one
// replaces it on the desktop instead of piling up. Summary and body are plain
// text: a body goes escaped to a service that reads markup in bodies (it
// advertises "body-markup"), as it may quote a mail server or the mail log.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject *parent = nullptr);
    // For tests: a bus other than the session bus.
    DesktopNotifier(const QDBusConnection &bus, QObject *parent = nullptr);

    void notify(const QString &key, const QString &summary, const QString &body);

signals:
    // The service took a notification and gave it this id.
    void delivered(const QString &key, uint id);

private:
    struct Pending {
        QString key, summary, body;
    };
    void sendPending();
    void send(const QString &key, const QString &summary, const QString &body);

    QDBusConnection bus;
    QHash<QString, uint> shownIds;
    std::optional<bool> bodyMarkup; // asked once, before the first notification
    QList<Pending> pending;
};
