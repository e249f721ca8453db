// SPDX-License-Identifier: GPL-3.0-or-later
// The account list's health columns with the real daemon: the window, opened
// by root on a throw-away machine with the sandbox's mail servers, starts the
// gateway through the installed helper, follows the mail log and shows each
// account's outcome; Check Now wakes the daemon for another poll; Stop turns
// every status to "off". A notification service on a private session bus
// records what the desktop is told.
#include "AccountHealth.h"
#include "AppDriver.h"
#include "CorvaneController.h"
#include "RunControlGenerator.h"
#include "SettingsStore.h"
#include "StartupScriptGenerator.h"
#include "mailfixture.h"
#include "testutil.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QDBusConnection>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdlib>

namespace t = corvane::test;
namespace e = corvane::e2e;
using apptest::waitFor;

namespace {

const std::string kPrefs = "/Library/Preferences/com.tarnwell.corvane.gateway.plist";

void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Records each Notify call, as a desktop's notification service would
// take it.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList received; // summary, a line break, body
public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
        const QStringList &, const QVariantMap &, int)
    {
        received << summary + QLatin1Char('\n') + body;
        return uint(received.size());
    }
};

class HealthWindow : public e::WithMailServers<> {
protected:
    void SetUp() override
    {
        e::WithMailServers<>::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        startSessionBus();
        sh("install -m 644 " + t::sourcePath("platform/linux/rc.common") + " /etc/rc.common");
        sh(t::sourcePath("platform/linux/corvane-gateway-setup") + " --no-enable");
        // The startup script wants a network beyond loopback.
        sh("ip link show cgw0 >/dev/null 2>&1 || (ip link add cgw0 type veth peer name cgw1 && "
           "ip addr add 192.0.2.10/24 dev cgw0 && ip link set cgw0 up)");
        t::installHelper();
        sh("mkdir -p /Library/StartupItems && cp -r " + std::string(CORVANE_BUNDLE_DIR)
            + "/Contents/Resources/CorvaneGateway /Library/StartupItems/ && chown -R root:root /Library/StartupItems");

        // What an earlier Apply left: the preferences, root's run-control
        // file and the startup script. Alice's password is right, Carol's
        // is not.
        SettingsStore store;
        store.loadPrefs("/nonexistent", "postmaster", false, 0);
        const auto account = [](const QString &name, const QString &user, const std::string &pass, int protocol) {
            QString scrambled = QString::fromStdString(pass);
            obsficateString(scrambled);
            return QVariantMap {{"name", name}, {"server", "mail.test"}, {"user", user}, {"pass", scrambled},
                {"qmailflag", 0}, {"qvirtual", ""}, {"envelopeflag", 1}, {"envelope", ""}, {"domains", "mail.test"},
                {"smtphost", "127.0.0.1"}, {"keepflag", 1}, {"fetchallflag", 0}, {"protocol", protocol}};
        };
        QVariantList accounts {
            account("Alice", "alice", servers().password("alice"), 3), account("Carol", "carol", "wrong", 1)};
        if (withOAuthAccount) {
            // Collected through the OAuth2 proxy; no proxy runs here, so
            // the daemon finds nothing at its port and the proxy's lines
            // are written by the test.
            QVariantMap dana = account("Dana", "dana", "", 1);
            dana.remove("pass");
            dana.insert("oauth", "microsoft");
            dana.insert("oauthclientid", "00000000-0000-0000-0000-00000000d4a4");
            accounts << dana;
        }
        store.getStorageDictionary().insert("accounts", accounts);
        ASSERT_TRUE(store.savePrefs(QString::fromStdString(kPrefs)));
        const RunControlResult rc = generateFetchmailRC(store.getStorageDictionary());
        ASSERT_TRUE(rc.ok) << rc.error.toStdString();
        sh("install -d -m 700 /private/var/root");
        t::writeFile("/private/var/root/.fetchmailrc", rc.text.toStdString(), 0600);
        t::writeFile(
            "/Library/StartupItems/CorvaneGateway/CorvaneGateway", generateStartupScript(false).toStdString(), 0755);

        ui = loadMainInterface(apptest::application());
        controller = static_cast<CorvaneController *>(ui.owner.get());
        ASSERT_FALSE(apptest::application().isQuitting()) << "the application quit at start-up";
        ui.mainWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.mainWindow));
    }

    // A session bus of the test's own, with the notification service on it,
    // for the windows that open next. Qt keeps the process's session-bus
    // connection once made, so the bus outlives each test and ends with the
    // sandbox; each test starts with no notification received.
    void startSessionBus()
    {
        apptest::application();
        notifications.received.clear();
        static QProcess *busDaemon = nullptr;
        if (busDaemon)
            return;
        QFile config(QStringLiteral("/tmp/health-bus.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("<busconfig><type>session</type><listen>unix:dir=/tmp</listen>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        config.close();
        busDaemon = new QProcess;
        busDaemon->start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--config-file=/tmp/health-bus.conf"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
        ASSERT_TRUE(busDaemon->waitForReadyRead(10000)) << "dbus-daemon did not start";
        const QByteArray address = busDaemon->readLine().trimmed();
        setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("service"));
        ASSERT_TRUE(bus.registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &notifications, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    void TearDown() override
    {
        ui = {};
        std::system("HOME=/private/var/root/ /usr/bin/fetchmail --quit >/dev/null 2>&1");
    }

    template <typename T>
    T *w(const char *name)
    {
        T *found = ui.mainWindow->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QTableView *table() { return w<QTableView>("accList"); }
    QString cell(int row, int column, int role = Qt::DisplayRole)
    {
        return table()->model()->index(row, column).data(role).toString();
    }
    // What a screen reader is told for a cell of the account list.
    // The text a tooltip shows: Qt renders it as rich text when it looks like markup.
    QString shownTooltip(int row, int column)
    {
        const QString tip = cell(row, column, Qt::ToolTipRole);
        if (!Qt::mightBeRichText(tip))
            return tip;
        QTextDocument document;
        document.setHtml(tip);
        return document.toPlainText();
    }
    QString spoken(int row, int column)
    {
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(table());
        if (!list || !list->tableInterface())
            return {};
        QAccessibleInterface *c = list->tableInterface()->cellAt(row, column);
        return c ? c->text(QAccessible::Name) : QString();
    }
    QString summary() { return w<QLabel>("healthSummaryField")->text(); }

    bool withOAuthAccount = false;
    static inline NotificationService notifications;
    LoadedInterface ui;
    CorvaneController *controller = nullptr;
};

TEST_F(HealthWindow, StatusesFollowTheRealDaemon)
{
    enum { Name, LastCheck, Status };
    auto *checkNow = w<QPushButton>("checkNowBut");
    EXPECT_EQ(table()->model()->headerData(LastCheck, Qt::Horizontal).toString(), "Last check");
    EXPECT_EQ(table()->model()->headerData(Status, Qt::Horizontal).toString(), "Status");
    EXPECT_EQ(cell(0, Status), "off");
    EXPECT_EQ(summary(), "2 accounts: off");
    EXPECT_FALSE(checkNow->isEnabled());

    w<QPushButton>("startStopBut")->click();
    ASSERT_TRUE(waitFor([&] { return w<QLabel>("statusField")->text() == "On"; }, 15000));
    EXPECT_TRUE(checkNow->isEnabled());
    ASSERT_TRUE(waitFor([&] { return cell(1, Status) == "authentication failed"; }, 60000))
        << cell(0, Status).toStdString() << " / " << cell(1, Status).toStdString();
    EXPECT_EQ(cell(0, Status), "OK, 2 messages");
    EXPECT_EQ(summary(), "2 accounts: 1 OK, 1 failing");
    ASSERT_TRUE(waitFor([&] { return !notifications.received.isEmpty(); }, 5000)) << "no notification";
    EXPECT_EQ(notifications.received,
        QStringList {"Mail account failing: Carol\nCarol: authentication failed\n"
                     "Authorization failure on carol@mail.test"});
    EXPECT_EQ(cell(1, LastCheck), "just now");
    EXPECT_FALSE(cell(1, LastCheck, Qt::ToolTipRole).isEmpty());
    EXPECT_EQ(shownTooltip(1, Status), "The daemon said: Authorization failure on carol@mail.test");
    // Not by colour alone: an icon, and words a screen reader reads.
    EXPECT_FALSE(table()->model()->index(1, Status).data(Qt::DecorationRole).isNull());
    EXPECT_EQ(spoken(1, Status), "Status: failing, authentication failed");
    EXPECT_EQ(spoken(0, Status), "Status: OK, 2 messages");
    EXPECT_EQ(spoken(0, Name), "Alice");
    // What is drawn: the status text inside the visible row.
    const QRect statusCell = table()->visualRect(table()->model()->index(1, Status));
    EXPECT_FALSE(statusCell.isEmpty());
    EXPECT_TRUE(table()->viewport()->rect().intersects(statusCell));

    // Check Now: the daemon polls again at once, well before its interval.
    const QDateTime firstPoll = controller->health()->status(1).lastCheck;
    checkNow->click();
    ASSERT_TRUE(waitFor([&] { return controller->health()->status(1).lastCheck > firstPoll; }, 30000))
        << "no poll after Check Now";
    EXPECT_EQ(cell(1, Status), "authentication failed");
    QTest::qWait(300);
    EXPECT_EQ(notifications.received.size(), 1) << "a failure that goes on is announced once";
    EXPECT_TRUE(cell(0, Status) == "no mail" || cell(0, Status).startsWith("OK")) << cell(0, Status).toStdString();

    // A daemon's line is shown as text, never as markup, wherever it comes
    // from (here the text log: this sandbox runs no journald).
    const QString quoted = "Authorization failure on carol@mail.test <a href=\"http://evil.test/\">renew</a> & <b>";
    {
        QFile log("/var/log/mail.log");
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write((QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + " vm fetchmail[77]: " + quoted + "\n")
                      .toUtf8());
    }
    ASSERT_TRUE(waitFor([&] { return controller->health()->status(1).errorLine == quoted; }, 10000));
    EXPECT_EQ(shownTooltip(1, Status), "The daemon said: " + quoted);
    EXPECT_EQ(cell(1, Status, Qt::AccessibleDescriptionRole), "The daemon said: " + quoted);

    w<QPushButton>("startStopBut")->click();
    ASSERT_TRUE(waitFor([&] { return w<QLabel>("statusField")->text() == "Off"; }, 30000));
    EXPECT_EQ(cell(0, Status), "off");
    EXPECT_EQ(cell(1, Status), "off");
    EXPECT_EQ(summary(), "2 accounts: off");
    EXPECT_FALSE(checkNow->isEnabled());
    // The last poll's time stays.
    EXPECT_FALSE(cell(1, LastCheck).isEmpty());
}

class HealthWindowOAuth : public HealthWindow {
protected:
    HealthWindowOAuth() { withOAuthAccount = true; }

    void proxyLine(const QString &text)
    {
        QFile log("/var/log/mail.log");
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write(
            (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + " vm corvane-oauth-proxy[78]: " + text + "\n")
                .toUtf8());
    }
};

// The proxy's refusal to refresh shows as "sign-in needed" with the
// provider's words as plain text, in the list, to a screen reader and in one
// notification; the proxy's next good sign-in clears it.
TEST_F(HealthWindowOAuth, SignInNeededFromTheProxy)
{
    enum { Name, LastCheck, Status };
    w<QPushButton>("startStopBut")->click();
    ASSERT_TRUE(waitFor([&] { return w<QLabel>("statusField")->text() == "On"; }, 15000));
    // The daemon's first round: Carol fails, and Dana's proxy is not there.
    ASSERT_TRUE(waitFor([&] { return cell(1, Status) == "authentication failed"; }, 60000));
    ASSERT_TRUE(waitFor([&] { return cell(2, Status) == "cannot connect"; }, 60000)) << cell(2, Status).toStdString();
    QTest::qWait(300);
    const qsizetype before = notifications.received.size();

    const QString provider = "invalid_grant: AADSTS50173: the grant was revoked <a href=\"http://evil.test/\">fix</a>";
    proxyLine("dana at mail.test: sign-in needed: " + provider);
    ASSERT_TRUE(waitFor([&] { return cell(2, Status) == "sign-in needed"; }, 10000)) << cell(2, Status).toStdString();
    EXPECT_EQ(shownTooltip(2, Status), "Sign in again in the account's sheet (Edit). The provider said: " + provider);
    EXPECT_EQ(spoken(2, Status), "Status: failing, sign-in needed");
    ASSERT_TRUE(waitFor([&] { return notifications.received.size() > before; }, 5000))
        << notifications.received.join(" | ").toStdString();
    // Sent escaped: this service does not say that it reads no markup.
    EXPECT_EQ(notifications.received.last().toStdString(),
        ("Mail account failing: Dana\nDana: sign-in needed\n" + provider.toHtmlEscaped()
            + "\nOpen the account in Corvane Gateway and sign in again.")
            .toStdString());
    const QRect statusCell = table()->visualRect(table()->model()->index(2, Status));
    EXPECT_TRUE(table()->viewport()->rect().intersects(statusCell));

    proxyLine("dana at mail.test: signed in");
    ASSERT_TRUE(waitFor([&] { return cell(2, Status) != "sign-in needed"; }, 10000));
    EXPECT_EQ(notifications.received.size(), before + 1) << notifications.received.join(" | ").toStdString();
}

} // namespace

#include "health_window_test.moc"
