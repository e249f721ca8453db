// SPDX-License-Identifier: GPL-3.0-or-later
// What the machine tests share: the machine's paths, the stand-in daemon,
// the outer fixture that lays out the machine as root and runs one Inside
// test as the administrator, and the Inside fixture that opens the window.
#pragma once

#include "AppDriver.h"
#include "BLAuthentication.h"
#include "CorvaneController.h"
#include "IntervalSlider.h"
#include "SettingsStore.h"
#include "testutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

namespace machinetest {

namespace t = corvane::test;
using apptest::AlertAnswerer;
using apptest::SeenAlert;
using apptest::waitFor;

// At the installed path, where the polkit policy knows its installer.
inline const std::string kBundle = "/usr/lib/corvane-gateway";
inline const std::string kBundleProgram = kBundle + "/Contents/bin/app_machine_test";
inline const std::string kStandInDir = "/var/lib/corvane-standin";
inline const std::string kStandInLog = kStandInDir + "/record";
inline const std::string kStandInPid = kStandInDir + "/pid";
inline const std::string kStartupItem = "/Library/StartupItems/CorvaneGateway/CorvaneGateway";
inline const std::string kPrefs = "/Library/Preferences/com.tarnwell.corvane.gateway.plist";
inline const std::string kRunControl = "/private/var/root/.fetchmailrc";
inline const char kUmbrella[] = "com.tarnwell.corvane.gateway.system-privilege-admin";

// Stand-in for /usr/bin/fetchmail, which cannot poll real servers here (the
// compiled STANDIN_FETCHMAIL at /usr/bin/fetchmail runs this script): it
// records every call (user, HOME, arguments, the postmaster line of the
// run-control file it would read), daemonises as /usr/bin/fetchmail with its
// output released, keeping root's pid file when root starts it as the real
// one does, and ends that process on --quit. With the file "slow" beside its record every call takes a second;
// with "fail" a start complains, starts nothing and yet ends with status 0
// (as a startup script does whose network check failed); with "stubborn"
// --quit ends nothing.
inline const char kStandIn[] = R"SH(#!/bin/bash
d=/var/lib/corvane-standin
pm=$(grep -s '^set postmaster' "${HOME%/}/.fetchmailrc")
echo "call uid=$(id -u) HOME=$HOME args=$* rc=$pm" >> $d/record
[ -e $d/slow ] && sleep 1
if [ "$1" = "--quit" ]; then
    if [ -e $d/stubborn ]; then
        echo "fetchmail: stand-in told not to quit"
        exit 0
    fi
    if [ -s $d/pid ] && kill "$(cat $d/pid)" 2>/dev/null; then
        : > $d/pid
        [ "$(id -u)" = 0 ] && rm -f /var/run/fetchmail.pid
        echo "fetchmail: background fetchmail killed."
    else
        echo "fetchmail: no other fetchmail is running"
    fi
    exit 0
fi
if [ -e $d/fail ]; then
    echo "fetchmail: stand-in told not to start"
    exit 0
fi
setsid /usr/bin/fetchmail --standin-daemon </dev/null >/dev/null 2>&1 &
echo $! > $d/pid
[ "$(id -u)" = 0 ] && (umask 077; echo $! > /var/run/fetchmail.pid)
)SH";

inline void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline std::string slurp(const std::string &path)
{
    return t::readFile(path).value_or("");
}

inline int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

inline bool daemonRunning()
{
    const std::string pid = slurp(kStandInPid);
    return !pid.empty() && ::kill(std::atoi(pid.c_str()), 0) == 0;
}

class MachineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!t::inSandbox())
            return;
        sh(t::sourcePath("tests/sandbox/start-polkit") + " >/dev/null");
        sh("install -m 644 " + t::sourcePath("platform/linux/rc.common") + " /etc/rc.common");
        // The bundle: this program beside the built helper and startup item.
        ASSERT_EQ(t::makeSelfBundle(kBundle), kBundleProgram);
    }

    void SetUp() override
    {
        if (!t::inSandbox())
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox";
        if (daemonRunning())
            ::kill(std::atoi(slurp(kStandInPid).c_str()), SIGTERM);
        sh("usermod -a -G sudo corvadmin && (! mountpoint -q /private/var/root || umount /private/var/root)");
        sh("rm -rf /Library/* /etc/corvaneconfig /private/var/root " + kStandInDir);
        sh("mkdir -p '/Library/Preferences' '/Library/Application Support' && chown root:sudo /Library/* && "
           "chmod 2775 /Library/* && install -d -m 700 /private/var/root");
        sh("install -d -m 777 " + kStandInDir + " && touch " + kStandInLog + " " + kStandInPid + " && chmod 666 "
            + kStandInLog + " " + kStandInPid);
        t::writeFile(kStandInDir + "/fetchmail.sh", kStandIn, 0755);
        sh("install -m 755 " + std::string(STANDIN_FETCHMAIL) + " /usr/bin/fetchmail && rm -f /var/run/fetchmail.pid");
        std::string log;
        for (int i = 1; i <= 150; ++i)
            log += "Dec 12 10:00:00 mx postfix/smtpd[7]: mail line " + std::to_string(i) + "\n";
        t::writeFile("/var/log/mail.log", log, 0666);
        grant(true);
    }

    static void grant(bool yes) { answerWith(yes ? "YES" : "NO"); }

    // polkit's answer to corvadmin: YES, NO, or AUTH_ADMIN (a password
    // dialog, which no agent in the sandbox can show).
    static void answerWith(const std::string &result)
    {
        const std::string rule = std::string("polkit.addRule(function(action, subject) {\n"
                                             "  if (subject.user == \"corvadmin\" && (action.id == \"")
            + kUmbrella + "\" || action.id.indexOf(\"com.tarnwell.\") == 0))\n    return polkit.Result." + result
            + ";\n});\n";
        t::writeFile("/tmp/app-test.rules", rule);
        sh(t::sourcePath("tests/sandbox/start-polkit") + " --rule 10-app-test.rules < /tmp/app-test.rules");
    }

    static void preinstall()
    {
        t::installHelper();
        sh("mkdir -p /Library/StartupItems && cp -r " + std::string(CORVANE_BUNDLE_DIR)
            + "/Contents/Resources/CorvaneGateway /Library/StartupItems/ && chown -R root:root /Library/StartupItems");
    }

    // A preferences file as an earlier Apply left it: these accounts, in
    // this order, and the postmaster.
    static void writePrefs(const QStringList &names, const QString &postmaster)
    {
        SettingsStore store;
        store.loadPrefs("/nonexistent", postmaster, false, 2);
        QVariantList accounts;
        for (const QString &name : names) {
            QString pass = "pw-" + name;
            obsficateString(pass);
            accounts << QVariantMap {{"name", name}, {"server", name.toLower() + ".example.org"},
                {"user", name.toLower()}, {"pass", pass}, {"qmailflag", 0}, {"qvirtual", ""}, {"envelopeflag", 1},
                {"envelope", "Received:"}, {"domains", "example.org"}, {"smtphost", "localhost"}, {"keepflag", 0},
                {"fetchallflag", 0}, {"protocol", 3}};
        }
        store.getStorageDictionary().insert("accounts", accounts);
        store.getStorageDictionary().insert("postmaster", postmaster);
        ASSERT_TRUE(store.savePrefs(QString::fromStdString(kPrefs)));
        sh("chown corvadmin:sudo " + kPrefs + " && chmod 660 " + kPrefs);
    }

    static QStringList savedNames()
    {
        SettingsStore store;
        EXPECT_TRUE(store.loadPrefs(QString::fromStdString(kPrefs), QString(), false, 3));
        QStringList names;
        for (const QVariant &a : store.getStorageDictionary().value("accounts").toList())
            names << a.toMap().value("name").toString();
        return names;
    }

    // Runs one Inside test as corvadmin; extra "NAME=value" settings go
    // into its environment.
    t::RunResult inside(
        const std::string &name, const std::vector<std::string> &env = {}, const std::string &user = "corvadmin")
    {
        t::RunResult r = t::runInside(kBundleProgram, name, "CORVANE_APP_INSIDE", env, 180, user);
        EXPECT_EQ(r.exitCode(), 0) << "Inside." << name << " failed:\n" << r.out << "\n" << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return r;
    }
};

// The Inside tests' fixture: run as corvadmin from the bundle by the outer
// tests, it opens the window offscreen as an administrator would.
class Inside : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("CORVANE_APP_INSIDE"))
            GTEST_SKIP() << "started by MachineTest as the test user";
        apptest::application();
    }
    void load()
    {
        ui = loadMainInterface(apptest::application());
        controller = static_cast<CorvaneController *>(ui.owner.get());
        if (!apptest::application().isQuitting())
            ui.mainWindow->show();
    }
    template <typename T>
    T *w(const char *name)
    {
        T *found = ui.mainWindow->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString env(const char *name) { return QString::fromLocal8Bit(std::getenv(name)); }
    // The gateway switched on or off outside the window: through the helper,
    // as the command line does, so the daemon is root's.
    static void switchOutside(bool on)
    {
        const QStringList args =
            on ? QStringList {"--start", "/Library/StartupItems/CorvaneGateway"} : QStringList {"--stop"};
        ASSERT_EQ(QProcess::execute(QString::fromLatin1(t::kInstalledHelper), args), 0);
    }
    QString status() { return w<QLabel>("statusField")->text(); }
    void fillSheet(const QString &name, const QString &server, const QString &user, const QString &pass)
    {
        QDialog *sheet = controller->accountEditor();
        sheet->findChild<QLineEdit *>("accSettingName")->setText(name);
        sheet->findChild<QLineEdit *>("accSettingServer")->setText(server);
        sheet->findChild<QLineEdit *>("accSettingUser")->setText(user);
        sheet->findChild<QLineEdit *>("accSettingPass")->setText(pass);
    }
    QLineEdit *sheetField(const char *name) { return controller->accountEditor()->findChild<QLineEdit *>(name); }
    QCheckBox *sheetBox(const char *name) { return controller->accountEditor()->findChild<QCheckBox *>(name); }

    LoadedInterface ui;
    CorvaneController *controller = nullptr;
};

} // namespace machinetest
