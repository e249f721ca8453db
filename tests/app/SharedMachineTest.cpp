// SPDX-License-Identifier: GPL-3.0-or-later
// The application on a machine that several administrators share for weeks
// (tests/sandbox): the outer tests run as root, lay out the machine (helper
// and startup item installed, the Preferences folder group sudo and
// set-group-id, a preferences file of some kind) and start this program,
// copied into an application bundle, as one administrator or another with
// one "Inside" test selected. The outer test checks what is on disk.
#include "AppDriver.h"
#include "CorvaneController.h"
#include "testutil.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace t = corvane::test;
using apptest::AlertAnswerer;
using apptest::SeenAlert;
using apptest::waitFor;

namespace {

const std::string kBundle = "/tmp/sharedbundle";
const std::string kBundleProgram = kBundle + "/Contents/bin/app_shared_machine_test";
const std::string kPrefs = "/Library/Preferences/com.tarnwell.corvane.gateway.plist";
const std::string kRunControl = "/private/var/root/.fetchmailrc";
const std::string kMailLog = "/var/log/mail.log";

void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string slurp(const std::string &path)
{
    return t::readFile(path).value_or("");
}

class SharedMachineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!t::inSandbox())
            return;
        // A second administrator beside corvadmin.
        sh("id corvadmin2 >/dev/null 2>&1 || useradd -M -d /nonexistent -s /bin/sh -G sudo corvadmin2");
        ASSERT_EQ(t::makeSelfBundle(kBundle), kBundleProgram);
    }

    void SetUp() override
    {
        if (!t::inSandbox())
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox";
        sh("rm -rf /Library/* /etc/corvaneconfig /private/var/root");
        sh("mkdir -p '/Library/Preferences' '/Library/Application Support' && chown root:sudo /Library/* && "
           "chmod 2775 /Library/* && install -d -m 700 /private/var/root");
        t::installHelper();
        sh("mkdir -p /Library/StartupItems && cp -r " + std::string(CORVANE_BUNDLE_DIR)
            + "/Contents/Resources/CorvaneGateway /Library/StartupItems/ && chown -R root:root /Library/StartupItems");
        t::writeFile(kMailLog, "Dec 12 10:00:00 mx postfix/smtpd[7]: mail line\n", 0644);
    }

    // Runs one Inside test as `user`; extra "NAME=value" settings go into
    // its environment.
    t::RunResult inside(const std::string &user, const std::string &name, const std::vector<std::string> &env = {})
    {
        t::RunResult r = t::runInside(kBundleProgram, name, "CORVANE_SHARED_INSIDE", env, 180, user);
        EXPECT_EQ(r.exitCode(), 0) << "Inside." << name << " as " << user << " failed:\n" << r.out << "\n" << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return r;
    }

    static void expectShared(const std::string &owner)
    {
        const struct stat st = t::statOf(kPrefs);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(st.st_uid, ::getpwnam(owner.c_str())->pw_uid);
        EXPECT_EQ(st.st_gid, ::getgrnam("sudo")->gr_gid);
    }
};

TEST_F(SharedMachineTest, TwoAdministratorsOneAfterTheOtherSeeAndKeepTheSameAccounts)
{
    inside("corvadmin", "Administrator", {"EXPECT_ACCOUNTS=", "ADD_ACCOUNT=Ann"});
    expectShared("corvadmin");
    inside("corvadmin2", "Administrator", {"EXPECT_ACCOUNTS=Ann", "ADD_ACCOUNT=Bob"});
    expectShared("corvadmin2");
    inside("corvadmin", "Administrator", {"EXPECT_ACCOUNTS=Ann|Bob", "ADD_ACCOUNT=Cid"});
    expectShared("corvadmin");
    const std::string rc = slurp(kRunControl);
    for (const char *server : {"poll ann.example.org", "poll bob.example.org", "poll cid.example.org"})
        EXPECT_NE(rc.find(server), std::string::npos) << rc;
}

// A file saved private by an older version: the other administrator is told
// whose it is and what to do, and nothing is saved over it; its owner's next
// save shares it.
TEST_F(SharedMachineTest, UnreadableFileIsNamedLeftAloneAndSharedByItsOwnersNextSave)
{
    inside("corvadmin", "Administrator", {"EXPECT_ACCOUNTS=", "ADD_ACCOUNT=Ann"});
    sh("chmod 600 " + kPrefs + " && chgrp corvadmin " + kPrefs);
    const std::string before = slurp(kPrefs);
    const std::string rcBefore = slurp(kRunControl);

    inside("corvadmin2", "Administrator",
        {"EXPECT_ACCOUNTS=", "ADD_ACCOUNT=Bob", "EXPECT_LOAD_ALERT=Permission denied|corvadmin|chmod 660",
            "EXPECT_SAVE_REFUSED=1"});
    EXPECT_EQ(slurp(kPrefs), before);
    EXPECT_EQ(t::statOf(kPrefs).st_mode & 07777, 0600u);
    EXPECT_EQ(slurp(kRunControl), rcBefore);

    inside("corvadmin", "Administrator", {"EXPECT_ACCOUNTS=Ann", "ADD_ACCOUNT=Cid"});
    expectShared("corvadmin");
    inside("corvadmin2", "Administrator", {"EXPECT_ACCOUNTS=Ann|Cid"});
}

TEST_F(SharedMachineTest, DamagedFileIsNamedAndLeftByteForByte)
{
    const std::string damaged = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                "\t<key>accounts</key>\n\t<array>\n\t\t<dict>\n\t\t\t<key>name</key>\n";
    t::writeFile(kPrefs, damaged, 0660);
    sh("chgrp sudo " + kPrefs);
    inside("corvadmin", "Administrator",
        {"EXPECT_ACCOUNTS=", "ADD_ACCOUNT=Ann", "EXPECT_LOAD_ALERT=not a property list|.damaged",
            "EXPECT_SAVE_REFUSED=1"});
    EXPECT_EQ(slurp(kPrefs), damaged);
    EXPECT_FALSE(t::readFile(kRunControl));
}

// Debian rotates the mail log weekly, and a fresh machine has none until the
// log daemon writes its first mail line: the view follows the file by name.
TEST_F(SharedMachineTest, LogViewFollowsTheLogThatAppearsLaterAndAcrossRotation)
{
    ::unlink(kMailLog.c_str());
    sh("chmod 1777 /var/log"); // the administrator plays the log daemon here
    inside("corvadmin", "LogFollowsByName");
}

// ---------------------------------------------------------------------------
// The Inside tests: run as an administrator from the bundle by the tests above.

class Inside : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("CORVANE_SHARED_INSIDE"))
            GTEST_SKIP() << "started by SharedMachineTest as an administrator";
        apptest::application();
    }
    void load()
    {
        ui = loadMainInterface(apptest::application());
        controller = static_cast<CorvaneController *>(ui.owner.get());
        ASSERT_FALSE(apptest::application().isQuitting());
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
    QStringList shownAccounts()
    {
        QAbstractItemModel *model = w<QTableView>("accList")->model();
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->data(model->index(row, 0)).toString();
        return names;
    }

    LoadedInterface ui;
    CorvaneController *controller = nullptr;
};

TEST_F(Inside, Administrator)
{
    AlertAnswerer answerer;
    load();
    const QStringList loadAlert = env("EXPECT_LOAD_ALERT").split('|', Qt::SkipEmptyParts);
    if (loadAlert.isEmpty()) {
        EXPECT_EQ(answerer.titles(), QStringList());
    } else {
        ASSERT_EQ(answerer.titles(), QStringList {"Settings Not Loaded"});
        const QString message = answerer.seen[0].message;
        EXPECT_TRUE(message.contains(QString::fromStdString(kPrefs))) << message.toStdString();
        EXPECT_TRUE(message.contains("nothing will be saved over it")) << message.toStdString();
        for (const QString &part : loadAlert)
            EXPECT_TRUE(message.contains(part)) << part.toStdString() << " in " << message.toStdString();
    }
    EXPECT_EQ(shownAccounts(), env("EXPECT_ACCOUNTS").split('|', Qt::SkipEmptyParts));

    const QString name = env("ADD_ACCOUNT");
    if (name.isEmpty())
        return;
    w<QPushButton>("accAddBut")->click();
    QDialog *sheet = controller->accountEditor();
    sheet->findChild<QLineEdit *>("accSettingName")->setText(name);
    sheet->findChild<QLineEdit *>("accSettingServer")->setText(name.toLower() + ".example.org");
    sheet->findChild<QLineEdit *>("accSettingUser")->setText(name.toLower());
    sheet->findChild<QLineEdit *>("accSettingPass")->setText("pw-" + name);
    sheet->findChild<QPushButton *>("accOKBut")->click();
    ASSERT_TRUE(controller->isDirty());
    const qsizetype alertsBefore = answerer.seen.size();
    const bool refused = env("EXPECT_SAVE_REFUSED") == "1";
    w<QPushButton>("applyNowBut")->click();
    // Apply has finished: the window is idle with no alert open, and the
    // settings are saved or the refusal was shown. Only then is the absence
    // of any other alert worth checking.
    ASSERT_TRUE(waitFor([&] {
        return !controller->isBusy() && !QApplication::activeModalWidget()
            && (refused ? answerer.seen.size() > alertsBefore : !controller->isDirty());
    })) << answerer.titles().join(", ").toStdString();
    if (refused) {
        ASSERT_EQ(answerer.seen.size(), alertsBefore + 1);
        const SeenAlert &refusal = answerer.seen.last();
        EXPECT_EQ(refusal.title, "Settings Not Saved");
        EXPECT_TRUE(refusal.message.contains(QString::fromStdString(kPrefs))) << refusal.message.toStdString();
        EXPECT_TRUE(controller->isDirty());
    } else {
        EXPECT_EQ(answerer.seen.size(), alertsBefore) << answerer.titles().join(", ").toStdString();
        EXPECT_FALSE(controller->isDirty());
    }
}

TEST_F(Inside, LogFollowsByName)
{
    AlertAnswerer answerer;
    load();
    auto *log = w<QPlainTextEdit>("mailLogTextField");
    auto append = [](const std::string &path, const std::string &line) {
        std::ofstream(path, std::ios::app) << line << "\n";
    };
    // No log yet: tail has found none (its complaint shows), and the log is
    // followed from the moment it appears.
    ASSERT_TRUE(waitFor([&] { return log->toPlainText().contains("No such file or directory"); }, 10000))
        << log->toPlainText().toStdString();
    append(kMailLog, "Dec 12 10:00:01 mx postfix/smtpd[7]: first line of a new log");
    ASSERT_TRUE(waitFor([&] { return log->toPlainText().contains("first line of a new log\n"); }, 10000))
        << log->toPlainText().toStdString();

    // Rotated: the old file renamed, a new one made; lines in the new file show.
    ASSERT_EQ(std::rename(kMailLog.c_str(), (kMailLog + ".1").c_str()), 0);
    append(kMailLog, "Dec 19 06:25:00 mx postfix/qmgr[8]: after rotation");
    ASSERT_TRUE(waitFor([&] { return log->toPlainText().contains("after rotation\n"); }, 10000))
        << log->toPlainText().toStdString();
    append(kMailLog, "Dec 19 06:25:01 mx postfix/qmgr[8]: and the next one");
    EXPECT_TRUE(waitFor([&] { return log->toPlainText().endsWith("and the next one\n"); }, 10000))
        << log->toPlainText().toStdString();
    EXPECT_TRUE(answerer.seen.isEmpty());
}

} // namespace
