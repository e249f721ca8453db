// SPDX-License-Identifier: GPL-3.0-or-later
// The application on a throw-away machine (tests/sandbox): the outer tests
// run as root, lay out the machine (polkit with rules that grant or refuse
// the test user, the helper installed or not, /var/log/mail.log, a stand-in
// daemon) and start this same program, copied into an application bundle,
// as the administrator corvadmin with one "Inside" test selected. That test
// drives the real window offscreen and answers its alerts like a user; the
// outer test then checks what landed on disk, as root.
//
// Here: start-up and installation (polkit, the helper, the startup item),
// status and log. MachineApplyTest.cpp: start, stop and Apply;
// MachineQuitTest.cpp: quitting, and input while the helper runs.
#include "MachineFixture.h"

#include <gtest/gtest.h>

using namespace machinetest;

namespace {

// ---------------------------------------------------------------------------
// Start-up and installation

TEST_F(MachineTest, WithoutTheDaemonOnlyPartsMissingAndQuit)
{
    ::unlink("/usr/bin/fetchmail");
    inside("StartUpAlerts",
        {"EXPECT_TITLES=Parts Missing", "EXPECT_QUIT=1", "EXPECT_TEXT=it wasn't found at: /usr/bin/fetchmail."});
    EXPECT_FALSE(t::readFile("/Library/Application Support/Tarnwell/corvanehelper_v2"));
    struct stat st { };
    EXPECT_NE(::lstat("/Library/StartupItems", &st), 0);
}

TEST_F(MachineTest, FreshMachineOneAuthenticationAlertInstallsHelperAndStartupItem)
{
    inside("FirstWindow");
    const struct stat helper = t::statOf(t::kInstalledHelper);
    EXPECT_EQ(helper.st_uid, 0u);
    EXPECT_EQ(helper.st_gid, 0u);
    EXPECT_EQ(helper.st_mode & 07777, 04755u);
    EXPECT_EQ(slurp(t::kInstalledHelper), slurp(std::string(CORVANE_BUNDLE_DIR) + "/Contents/Resources/corvanehelper"));
    const struct stat vendor = t::statOf("/Library/Application Support/Tarnwell");
    EXPECT_EQ(vendor.st_uid, 0u);
    EXPECT_EQ(vendor.st_mode & 07777, 0755u);
    const struct stat item = t::statOf(kStartupItem);
    EXPECT_EQ(item.st_uid, 0u);
    EXPECT_EQ(item.st_mode & 07777, 0755u);
    EXPECT_EQ(t::statOf("/Library/StartupItems").st_mode & 0777, 0755u);
}

TEST_F(MachineTest, SecondStartAsksNothingAndRunsNoPrivilegedCommand)
{
    preinstall();
    grant(false); // any privileged command would now fail with an alert
    inside("StartUpAlerts", {"EXPECT_TITLES=", "EXPECT_QUIT=0"});
}

// A refused password, or no agent to ask for one, is said as such at every
// step (starting again is all it takes); only an installer that ran and
// failed names the part it could not install.
TEST_F(MachineTest, RefusedRightOrNoDialogSaysSoAndAFailedInstallNamesItsPart)
{
    const auto helperOnly = [] { t::installHelper(); };
    const auto folderToo = [] {
        t::installHelper();
        sh("mkdir -p /Library/StartupItems");
    };
    const struct {
        const char *place;
        std::function<void()> prepare;
        const char *polkit;
        const char *titles;
        const char *text;
    } cases[] = {
        {"refused: the helper", [] {}, "NO", "Authentication|Administrator Password Needed",
            "Start Corvane Gateway again to be asked again."},
        {"refused: /Library/StartupItems", helperOnly, "NO", "Authentication|Administrator Password Needed",
            "needs an administrator's password"},
        {"refused: the startup item", folderToo, "NO", "Authentication|Administrator Password Needed",
            "needs an administrator's password"},
        {"no agent", [] {}, "AUTH_ADMIN", "Authentication|No Password Dialog",
            "\u201CNo password dialog\u201D under Troubleshooting in the README"},
        // A folder at the helper's name nested deeper than the installer
        // removes.
        {"installer failed",
            [] {
                std::string deep = t::kInstalledHelper;
                for (int i = 0; i < 40; ++i)
                    deep += "/d";
                sh("mkdir -p '" + deep + "'");
            },
            "YES", "Authentication|Parts Missing(2)", "remove the directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.place);
        SetUp();
        c.prepare();
        answerWith(c.polkit);
        inside("StartUpAlerts",
            {std::string("EXPECT_TITLES=") + c.titles, "EXPECT_QUIT=1", std::string("EXPECT_TEXT=") + c.text});
    }
}

TEST_F(MachineTest, NonAdministratorIsToldOnceAndTheApplicationQuits)
{
    preinstall();
    inside("StartUpAlerts",
        {"EXPECT_TITLES=Administrators Only", "EXPECT_QUIT=1", "EXPECT_TEXT=sudo adduser corvuser sudo"}, "corvuser");
    // Groups called wheel and admin grant nothing on Debian, nor here.
    sh("groupadd -f wheel && groupadd -f admin && (id corvwheel >/dev/null 2>&1 || useradd -M -d /nonexistent -s "
       "/bin/sh -G wheel,admin corvwheel)");
    inside("StartUpAlerts",
        {"EXPECT_TITLES=Administrators Only", "EXPECT_QUIT=1", "EXPECT_TEXT=sudo adduser corvwheel sudo"}, "corvwheel");
}

TEST_F(MachineTest, HelperOfAnotherOwnerOrModeIsInstalledAgain)
{
    // Not root's, or root's but group-writable (the old 6775): either counts
    // as not installed, and one password dialog puts the bundle's helper in
    // its place, root:root 04755.
    const struct {
        const char *owner;
        mode_t mode;
    } cases[] = {{"corvuser", 0755}, {"root", 06775}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.owner);
        SetUp();
        sh("mkdir -p '/Library/Application Support/Tarnwell'");
        t::writeFile(t::kInstalledHelper, "#!/bin/sh\necho not the bundle's helper\n", c.mode);
        sh(std::string("chown ") + c.owner + " '" + t::kInstalledHelper + "'");
        ASSERT_EQ(::chmod(t::kInstalledHelper, c.mode), 0);
        sh("mkdir -p /Library/StartupItems && cp -r " + std::string(CORVANE_BUNDLE_DIR)
            + "/Contents/Resources/CorvaneGateway /Library/StartupItems/");
        inside("StartUpAlerts", {"EXPECT_TITLES=Authentication", "EXPECT_QUIT=0"});
        EXPECT_EQ(
            slurp(t::kInstalledHelper), slurp(std::string(CORVANE_BUNDLE_DIR) + "/Contents/Resources/corvanehelper"));
        const struct stat st = t::statOf(t::kInstalledHelper);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 04755u);
    }
}

TEST_F(MachineTest, StartupItemOthersCouldChangeIsReplacedByTheProductsOwn)
{
    // A script that others could change may hold anyone's text: one
    // password dialog puts the product's own script there, root's alone;
    // the text found is never adopted.
    preinstall();
    t::writeFile(kStartupItem, "#!/bin/sh\n# planted\n", 0777);
    sh("chmod 777 /Library/StartupItems/CorvaneGateway && chown corvuser " + kStartupItem);
    inside("StartUpAlerts", {"EXPECT_TITLES=Authentication", "EXPECT_QUIT=0"});
    EXPECT_EQ(slurp(kStartupItem), slurp(CORVANE_SOURCE_DIR "/platform/linux/startup-item/CorvaneGateway"));
    for (const std::string &path : {std::string("/Library/StartupItems/CorvaneGateway"), kStartupItem}) {
        const struct stat st = t::statOf(path);
        EXPECT_EQ(st.st_uid, 0u) << path;
        EXPECT_EQ(st.st_mode & 022, 0u) << path;
    }
}

TEST_F(MachineTest, UnusableFolderPathIsNamedInAnAlert)
{
    sh("rm -rf /Library/Preferences && mkdir '/Library/Pr\xc3\xa9"
       "f\xc3\xa9rences' && "
       "ln -s 'Pr\xc3\xa9"
       "f\xc3\xa9rences' /Library/Preferences");
    inside("StartUpAlerts", {"EXPECT_TITLES=Parts Missing", "EXPECT_QUIT=1", "EXPECT_TEXT=/Library/Preferences"});
}

// The saved settings are in the window from the start: behind the password
// dialog of a first start (window disabled), behind the alert after that
// dialog was refused, and on a second start that asks nothing.
TEST_F(MachineTest, SavedSettingsShowBehindThePasswordDialogAndOnASecondStart)
{
    const struct {
        const char *start;
        bool installed;
        const char *polkit;
        const char *titles;
    } cases[] = {
        {"first start", false, "YES", "Authentication"},
        {"password refused", false, "NO", "Authentication|Administrator Password Needed"},
        {"second start", true, "YES", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        SetUp();
        if (c.installed)
            preinstall();
        answerWith(c.polkit);
        writePrefs({"Office", "Sales"}, "pm@example.org");
        inside("SavedSettingsShown", {std::string("EXPECT_TITLES=") + c.titles});
    }
}

TEST_F(MachineTest, StatusAndLogFollowTheMachine)
{
    preinstall();
    inside("StatusAndLog");
}

// ---------------------------------------------------------------------------
// Their Inside tests, run as corvadmin from the bundle.

TEST_F(Inside, StartUpAlerts)
{
    AlertAnswerer answerer;
    load();
    const QStringList expected = env("EXPECT_TITLES").split('|', Qt::SkipEmptyParts);
    EXPECT_EQ(answerer.titles(), expected);
    for (const SeenAlert &a : answerer.seen) {
        EXPECT_EQ(a.buttons, QStringList {"OK"});
        EXPECT_EQ(a.icon, a.title == "Authentication" ? QMessageBox::Information : QMessageBox::Critical);
    }
    if (!env("EXPECT_TEXT").isEmpty()) {
        ASSERT_FALSE(answerer.seen.isEmpty());
        EXPECT_TRUE(answerer.seen.last().message.contains(env("EXPECT_TEXT")))
            << answerer.seen.last().message.toStdString();
    }
    const bool quit = env("EXPECT_QUIT") == "1";
    EXPECT_EQ(apptest::application().isQuitting(), quit);
    EXPECT_EQ(controller->isFollowingLog(), !quit);
}

TEST_F(Inside, FirstWindow)
{
    // Behind the question, the window: shown, taking no input, installing.
    bool windowBehind = false;
    AlertAnswerer answerer([&](const SeenAlert &) {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *main = qobject_cast<QMainWindow *>(top);
            auto *label = main ? main->findChild<QLabel *>("statusField") : nullptr;
            if (label && main->isVisible() && !main->isEnabled() && label->text() == "installing\u2026")
                windowBehind = true;
        }
        return QString();
    });
    load();
    EXPECT_TRUE(windowBehind);
    EXPECT_TRUE(ui.mainWindow->isEnabled());
    ASSERT_EQ(answerer.titles(), QStringList {"Authentication"});
    EXPECT_EQ(answerer.seen[0].message, "Corvane Gateway needs authentication to configure itself to operate.");
    EXPECT_FALSE(apptest::application().isQuitting());
    EXPECT_EQ(status(), "Off");
    EXPECT_EQ(w<QPushButton>("startStopBut")->text(), "Start");
    EXPECT_EQ(w<QLabel>("descriptionField")->text(), corvanetext::kStartText);
    EXPECT_EQ(controller->currentTimerIndex(), 3u);
    // A fresh install's postmaster: the address every mail server accepts.
    EXPECT_EQ(w<QLineEdit>("accSettingPostmaster")->text(), "postmaster");
    EXPECT_FALSE(controller->isDirty());
}

TEST_F(Inside, SavedSettingsShown)
{
    // What the window behind each alert shows: the saved accounts, the
    // postmaster and the interval, and whether it takes input.
    const auto shown = [] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *main = qobject_cast<QMainWindow *>(top);
            if (!main || !main->isVisible())
                continue;
            const QAbstractItemModel *model = main->findChild<QTableView *>("accList")->model();
            QStringList names;
            for (int row = 0; row < model->rowCount(); ++row)
                names << model->index(row, 0).data().toString();
            return QStringLiteral("%1|%2|%3|%4")
                .arg(names.join(','), main->findChild<QLineEdit *>("accSettingPostmaster")->text(),
                    main->findChild<QLabel *>("accTimerTitle")->text(),
                    main->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"));
        }
        return QStringLiteral("no window");
    };
    QStringList behindAlerts;
    AlertAnswerer answerer([&](const SeenAlert &) {
        behindAlerts << shown();
        return QString();
    });
    load();
    const QStringList titles = env("EXPECT_TITLES").split('|', Qt::SkipEmptyParts);
    ASSERT_EQ(answerer.titles(), titles);
    for (const QString &seen : behindAlerts)
        EXPECT_EQ(seen, "Office,Sales|pm@example.org|30 minutes|disabled");
    if (!apptest::application().isQuitting()) {
        EXPECT_EQ(shown(), "Office,Sales|pm@example.org|30 minutes|enabled");
        EXPECT_FALSE(controller->isDirty());
        EXPECT_FALSE(w<QPushButton>("applyNowBut")->isEnabled());
    }
}

TEST_F(Inside, StatusAndLog)
{
    AlertAnswerer answerer;
    load();
    EXPECT_TRUE(answerer.seen.isEmpty());
    auto *log = w<QPlainTextEdit>("mailLogTextField");
    // The last 100 lines of the mail log, then what is added to it.
    ASSERT_TRUE(waitFor([&] { return log->toPlainText().contains("mail line 150\n"); }));
    EXPECT_TRUE(log->toPlainText().contains("mail line 51\n"));
    EXPECT_FALSE(log->toPlainText().contains("mail line 50\n"));
    {
        std::ofstream out("/var/log/mail.log", std::ios::app);
        out << "Dec 12 10:01:00 mx postfix/qmgr[8]: a new line\n";
    }
    ASSERT_TRUE(waitFor([&] { return log->toPlainText().endsWith("a new line\n"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());

    // A daemon started and stopped outside the application shows within 3 s.
    EXPECT_EQ(status(), "Off");
    switchOutside(true);
    EXPECT_TRUE(waitFor([&] { return status() == "On"; }, 3500));
    EXPECT_EQ(w<QPushButton>("startStopBut")->text(), "Stop");
    EXPECT_EQ(w<QLabel>("descriptionField")->text(), corvanetext::kStopText);
    switchOutside(false);
    EXPECT_TRUE(waitFor([&] { return status() == "Off"; }, 3500));
    EXPECT_EQ(w<QPushButton>("startStopBut")->text(), "Start");
}

} // namespace
