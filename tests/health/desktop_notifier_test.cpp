// SPDX-License-Identifier: GPL-3.0-or-later
// DesktopNotifier against a notification service on a private bus: a
// dbus-daemon of the test's own, with a small service that records each
// Notify call.
#include "DesktopNotifier.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// argc and argv are static because QCoreApplication keeps referring to them for its lifetime. The
// application is created once, on first call, and never destroyed.
QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "desktop_notifier_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// One recorded Notify call: the fields the tests compare.
struct Notification {
    QString appName;
    uint replacesId;
    QString summary;
    QString body;
};

// With ExportAllSlots, the public slots become the methods of the org.freedesktop.Notifications
// interface.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Notification> received;
    // Only "body" by default, which tells the notifier that bodies are plain text.
    QStringList capabilities {QStringLiteral("body")};
public slots:
    QStringList GetCapabilities() { return capabilities; }
    // The arguments follow the order in the freedesktop notification spec. The icon, actions,
    // hints and timeout are ignored.
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
        const QStringList &, const QVariantMap &, int)
    {
        received.append({appName, replacesId, summary, body});
        // A call that replaces an id gets that id back. Otherwise the id is the count plus 100, so
        // the first new notification gets 101.
        return replacesId != 0 ? replacesId : uint(received.size() + 100);
    }
};

class DesktopNotifierTest : public ::testing::Test {
protected:
    // Runs once for the whole suite: one private dbus-daemon serves every test.
    static void SetUpTestSuite()
    {
        application();
        // The temporary folder holds the config file and the bus socket, and both go away with it.
        dir_ = new QTemporaryDir;
        const QString config = dir_->filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        // No service folders: nothing on this machine is started on demand.
        file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                       .arg(dir_->path())
                       .toUtf8());
        file.close();
        daemon_ = new QProcess;
        // --nofork keeps the daemon as a child that can be killed, and --print-address=1 writes
        // its address to stdout, read as its first line.
        daemon_->start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
        // If nothing arrives within 10 s, the address stays empty and every test fails in SetUp.
        if (daemon_->waitForReadyRead(10000))
            address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
    }
    static void TearDownTestSuite()
    {
        // The named connections are closed before the daemon behind them is killed.
        QDBusConnection::disconnectFromBus(QStringLiteral("notifier"));
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        daemon_->kill();
        daemon_->waitForFinished();
        delete daemon_;
        delete dir_;
    }
    void SetUp() override { ASSERT_FALSE(address_.isEmpty()) << "dbus-daemon did not start"; }
    // Whatever a test registered leaves the bus with it, however it ended.
    void TearDown() override
    {
        // Frees the service name on the shared "service" connection, so the next test starts with
        // no notification service.
        if (!address_.isEmpty())
            bus(QStringLiteral("service")).unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }

    // Qt returns the existing connection when one with that name is already open, so tests share
    // the "notifier" and "service" connections.
    static QDBusConnection bus(const QString &name) { return QDBusConnection::connectToBus(address_, name); }

    // Static inline members shared by every test and set up once in SetUpTestSuite.
    static inline QTemporaryDir *dir_ = nullptr;
    static inline QProcess *daemon_ = nullptr;
    static inline QString address_;
};

} // namespace

TEST_F(DesktopNotifierTest, NothingHappensWithoutAServiceOrABus)
{
    // Checks that no notification service is on the bus before the test runs.
    ASSERT_FALSE(bus(QStringLiteral("notifier"))
                     .interface()
                     ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                     .value());
    DesktopNotifier notifier(bus(QStringLiteral("notifier")));
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    notifier.notify(QStringLiteral("Work"), QStringLiteral("Work is failing"), QStringLiteral("cannot connect"));
    // Each call the notifier makes has a watcher of its own until answered:
    // once none is left, the bus has refused the capabilities question and
    // the notification both.
    const auto waiting = [&] { return !notifier.findChildren<QDBusPendingCallWatcher *>().isEmpty(); };
    // Polls in 10 ms steps, with qWait running the event loop so replies can arrive, for up to 10
    // s.
    QDeadlineTimer deadline(10000);
    while (waiting() && !deadline.hasExpired())
        QTest::qWait(10);
    ASSERT_FALSE(waiting()) << "the bus did not answer the notifier";
    EXPECT_EQ(delivered.size(), 0);

    // A connection by a name that was never opened is not connected. The call must simply return,
    // and nothing else is checked.
    DesktopNotifier offBus(QDBusConnection(QStringLiteral("no such connection")));
    offBus.notify(QStringLiteral("Work"), QStringLiteral("Work is failing"), QStringLiteral("cannot connect"));
}

TEST_F(DesktopNotifierTest, ServiceReceivesTheNotificationAndALaterOneReplacesIt)
{
    QDBusConnection serviceBus = bus(QStringLiteral("service"));
    NotificationService service;
    // The object must be on the bus before the name is claimed, so calls that arrive straight away
    // find it.
    ASSERT_TRUE(serviceBus.registerObject(
        QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    DesktopNotifier notifier(bus(QStringLiteral("notifier")));
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    notifier.notify(QStringLiteral("Work"), QStringLiteral("Work is failing"),
        QStringLiteral("authentication failed: Authorization failure on ann@imap.example.org"));
    // delivered fires once the service has answered the Notify call.
    ASSERT_TRUE(delivered.wait(5000));
    ASSERT_EQ(service.received.size(), 1);
    EXPECT_EQ(service.received[0].appName, QLatin1String("Corvane Gateway"));
    // A first notification replaces nothing.
    EXPECT_EQ(service.received[0].replacesId, 0u);
    EXPECT_EQ(service.received[0].summary, QLatin1String("Work is failing"));
    EXPECT_EQ(service.received[0].body,
        QLatin1String("authentication failed: Authorization failure on ann@imap.example.org"));
    // The second signal argument is the id the service returned, 101 here.
    const uint firstId = delivered[0][1].toUInt();

    // Work's second notification should carry Work's id, and Home's first should carry 0.
    notifier.notify(QStringLiteral("Work"), QStringLiteral("Work is failing"), QStringLiteral("cannot connect"));
    notifier.notify(QStringLiteral("Home"), QStringLiteral("Home is failing"), QStringLiteral("server error"));
    QTRY_COMPARE_WITH_TIMEOUT(service.received.size(), 3, 5000);
    EXPECT_EQ(service.received[1].replacesId, firstId) << "the same account's notification is replaced";
    EXPECT_EQ(service.received[2].replacesId, 0u);
    serviceBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

// The daemon's line may quote a mail server, and a service that reads markup
// in bodies would show a link or a picture: such a service gets the body
// escaped, and shows the text as it was.
TEST_F(DesktopNotifierTest, BodyIsEscapedForAServiceThatReadsMarkup)
{
    QDBusConnection serviceBus = bus(QStringLiteral("service"));
    NotificationService service;
    // Saying it reads markup makes the notifier escape every body.
    service.capabilities << QStringLiteral("body-markup") << QStringLiteral("body-hyperlinks");
    ASSERT_TRUE(serviceBus.registerObject(
        QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    DesktopNotifier notifier(bus(QStringLiteral("notifier")));
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    notifier.notify(QStringLiteral("Work"), QStringLiteral("Mail account failing: Work"),
        QStringLiteral("Work: authentication failed\nAuthorization failure on joe@host "
                       "<a href=\"http://evil.test/\">renew</a> & <img src=x>"));
    notifier.notify(QStringLiteral("Home"), QStringLiteral("Mail account failing: Home"), QStringLiteral("<b>"));
    QTRY_COMPARE_WITH_TIMEOUT(service.received.size(), 2, 5000);
    // <, >, quotes and & become entities, and the line break is kept as it is.
    EXPECT_EQ(service.received[0].body,
        QLatin1String("Work: authentication failed\nAuthorization failure on joe@host &lt;a "
                      "href=&quot;http://evil.test/&quot;&gt;renew&lt;/a&gt; &amp; &lt;img src=x&gt;"));
    EXPECT_EQ(service.received[0].summary, QLatin1String("Mail account failing: Work"));
    EXPECT_EQ(service.received[1].body, QLatin1String("&lt;b&gt;"));
    serviceBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

#include "desktop_notifier_test.moc"
