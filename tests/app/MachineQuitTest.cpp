// SPDX-License-Identifier: GPL-3.0-or-later
// The application on a throw-away machine (MachineTest.cpp tells how):
// quitting with and without changes, input and quitting while the helper
// runs, and an ordinary user's own daemon.
#include "MachineFixture.h"

#include <gtest/gtest.h>

using namespace machinetest;

namespace {

// While the helper runs, quitting waits and every other input is held; no
// run is cut short.
TEST_F(MachineTest, QuitDuringStartWaitsForTheRun)
{
    for (const char *request : {"menu", "close", "session"}) {
        SCOPED_TRACE(request);
        SetUp();
        preinstall();
        writePrefs({"Office"}, "pm@example.org");
        sh("touch " + kStandInDir + "/slow");
        inside("QuitDuringStart", {std::string("REQUEST=") + request});
        EXPECT_TRUE(daemonRunning());
        EXPECT_EQ(slurp("/etc/corvaneconfig"), "MAILGATEWAY=-YES-\n");
    }
}

TEST_F(MachineTest, InputDuringApplyIsHeldAndQuitFollowsTheApply)
{
    preinstall();
    writePrefs({"Office", "Sales"}, "pm@example.org");
    inside("HeldDuringApply");
    // Apply ran to its end: saved, written, the daemon started again.
    EXPECT_EQ(savedNames(), (QStringList {"Office", "Renamed"}));
    EXPECT_NE(slurp(kRunControl).find("set postmaster \"pm@example.orgx\""), std::string::npos);
    EXPECT_TRUE(daemonRunning());
    const std::string record = slurp(kStandInLog);
    EXPECT_EQ(countOf(record, "args=--quit"), 1) << record;
    EXPECT_EQ(countOf(record, "args= "), 2) << record;
}

// An ordinary user's own fetchmail, running throughout, is never the
// gateway's daemon: the window shows the gateway off, Apply neither stops
// nor switches anything, Start and Stop act on root's daemon alone, and the
// user's daemon is left alone.
TEST_F(MachineTest, AUsersOwnDaemonIsNeverTheGateways)
{
    preinstall();
    writePrefs({"Office"}, "pm@example.org");
    const passwd *user = ::getpwnam("corvuser");
    ASSERT_TRUE(user);
    const pid_t users = ::fork();
    if (users == 0) {
        if (::setgid(user->pw_gid) == 0 && ::setgroups(0, nullptr) == 0 && ::setuid(user->pw_uid) == 0)
            ::execl("/usr/bin/fetchmail", "/usr/bin/fetchmail", "--standin-daemon", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(users, 0);
    ASSERT_TRUE(waitFor([&] {
        return slurp("/proc/" + std::to_string(users) + "/cmdline").find("--standin-daemon") != std::string::npos;
    }));
    inside("UsersDaemon", {"USERS_PID=" + std::to_string(users)});
    EXPECT_EQ(::kill(users, 0), 0) << "the user's daemon was ended";
    const std::string record = slurp(kStandInLog);
    EXPECT_EQ(countOf(record, "uid=0 HOME=/private/var/root/ args= "), 1) << "one start, by Start: " << record;
    EXPECT_EQ(countOf(record, "args=--quit"), 1) << "one stop, by Stop: " << record;
    EXPECT_EQ(slurp("/etc/corvaneconfig"), "MAILGATEWAY=-NO-\n");
    EXPECT_NE(slurp(kRunControl).find("set postmaster \"pm@example.orgx\""), std::string::npos);
    ::kill(users, SIGKILL);
    ::waitpid(users, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Quitting

TEST_F(MachineTest, QuitWithoutChangesEndsTheLogFollowerAndLeavesTheDaemonRunning)
{
    preinstall();
    inside("QuitClean");
    EXPECT_TRUE(daemonRunning());
}

TEST_F(MachineTest, QuitWithChangesAsksAndFollowsTheAnswer)
{
    preinstall();
    t::RunResult r = inside("QuitAnswers", {"ANSWER=Don't Save"});
    EXPECT_NE(r.err.find("saveSheetDidEnd, returnCode: -1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("saveSheetDidEnd, returnCode: 0"), std::string::npos) << r.err;
    EXPECT_FALSE(t::readFile(kPrefs));

    SetUp();
    preinstall();
    r = inside("QuitAnswers", {"ANSWER=Save"});
    EXPECT_NE(r.err.find("saveSheetDidEnd, returnCode: 1"), std::string::npos) << r.err;
    EXPECT_NE(slurp(kPrefs).find("quit@example.org"), std::string::npos);
    EXPECT_NE(slurp(kRunControl).find("set postmaster \"quit@example.org\""), std::string::npos);
}

// ---------------------------------------------------------------------------
// Their Inside tests, run as corvadmin from the bundle.

TEST_F(Inside, QuitClean)
{
    AlertAnswerer answerer;
    load();
    switchOutside(true);
    ASSERT_TRUE(waitFor([&] { return status() == "On"; }, 15000));
    ASSERT_TRUE(waitFor([&] { return BLAuthentication::sharedInstance()->getPID("tail") != 0; }));
    QTest::keySequence(ui.mainWindow, QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(apptest::application().isQuitting());
    EXPECT_TRUE(answerer.seen.isEmpty());
    EXPECT_FALSE(controller->isFollowingLog());
    EXPECT_TRUE(waitFor([&] { return BLAuthentication::sharedInstance()->getPID("tail") == 0; }, 3000));
}

TEST_F(Inside, QuitAnswers)
{
    const QString last = env("ANSWER");
    int asked = 0;
    AlertAnswerer answerer(
        [&](const SeenAlert &) { return ++asked == 1 && last != "Save" ? QString("Cancel") : last; });
    load();
    ASSERT_FALSE(apptest::application().isQuitting());
    w<QLineEdit>("accSettingPostmaster")->clear();
    QTest::keyClicks(w<QLineEdit>("accSettingPostmaster"), "quit@example.org");
    ASSERT_TRUE(controller->isDirty());

    if (last != "Save") {
        // Closing the window asks; "Cancel" keeps window, changes and Apply.
        EXPECT_FALSE(ui.mainWindow->close());
        ASSERT_TRUE(waitFor([&] { return asked == 1 && !QApplication::activeModalWidget(); }));
        EXPECT_TRUE(ui.mainWindow->isVisible());
        EXPECT_FALSE(apptest::application().isQuitting());
        EXPECT_TRUE(controller->isDirty());
        EXPECT_TRUE(w<QPushButton>("applyNowBut")->isEnabled());
    }
    apptest::application().requestQuit();
    EXPECT_TRUE(waitFor([&] { return apptest::application().isQuitting(); }, 10000));
    EXPECT_EQ(controller->isDirty(), last != "Save");
}

TEST_F(Inside, UsersDaemon)
{
    AlertAnswerer answerer;
    load();
    ASSERT_FALSE(apptest::application().isQuitting());
    auto *button = w<QPushButton>("startStopBut");
    auto *apply = w<QPushButton>("applyNowBut");
    const int users = env("USERS_PID").toInt();
    ASSERT_GT(users, 0);
    // The status timer has looked more than once.
    QTest::qWait(3500);
    EXPECT_EQ(status(), "Off");
    EXPECT_EQ(button->text(), "Start");

    // Apply with the gateway off: written, nothing stopped or switched.
    auto *postmaster = w<QLineEdit>("accSettingPostmaster");
    QTest::keyClick(postmaster, Qt::Key_End);
    QTest::keyClick(postmaster, Qt::Key_X);
    ASSERT_TRUE(apply->isEnabled());
    apply->click();
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(status(), "Off");
    EXPECT_FALSE(QFile::exists("/etc/corvaneconfig")) << "Apply switched the gateway";

    // Start: root's daemon, not the user's.
    button->click();
    EXPECT_TRUE(waitFor([&] { return status() == "On"; }, 15000));
    const int pid = BLAuthentication::sharedInstance()->getPID("fetchmail");
    EXPECT_GT(pid, 0);
    EXPECT_NE(pid, users);
    EXPECT_TRUE(slurp("/proc/" + std::to_string(pid) + "/status").find("\nUid:\t0\t0\t") != std::string::npos);

    // Stop: off again, while the user's daemon runs on.
    button->click();
    EXPECT_TRUE(waitFor([&] { return status() == "Off"; }, 15000));
    QTest::qWait(3500);
    EXPECT_EQ(status(), "Off");
    EXPECT_EQ(::kill(users, 0) == 0 || errno == EPERM, true) << "the user's daemon ended";
    EXPECT_TRUE(answerer.seen.isEmpty()) << answerer.titles().join("|").toStdString();
}

// Runs `act` once, from inside the wait for the first helper run (the
// start/stop button is disabled only while one runs).
class DuringHelperRun {
public:
    DuringHelperRun(CorvaneController *controller, QPushButton *button, std::function<void()> act)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, controller, button, act] {
            if (done || !controller->isBusy() || button->isEnabled())
                return;
            done = true;
            act();
        });
        timer.start(5);
    }
    bool done = false;

private:
    QTimer timer;
};

TEST_F(Inside, QuitDuringStart)
{
    AlertAnswerer answerer;
    load();
    ASSERT_FALSE(apptest::application().isQuitting());
    auto *button = w<QPushButton>("startStopBut");
    const QString request = env("REQUEST");
    ui.mainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ui.mainWindow));
    bool closed = false;
    DuringHelperRun during(controller, button, [&] {
        if (request == "menu")
            QTest::keySequence(ui.mainWindow, QKeySequence(Qt::CTRL | Qt::Key_Q));
        else if (request == "close")
            closed = ui.mainWindow->close();
        else
            apptest::application().requestQuit();
        // Asked, not yet answered: the run goes on.
        EXPECT_TRUE(apptest::application().isQuitPending());
        EXPECT_FALSE(apptest::application().isQuitting());
    });
    button->click();
    ASSERT_TRUE(during.done) << "the request was not made during the run";
    EXPECT_FALSE(closed);
    // The run ended on its own, the daemon runs; then the quit goes ahead,
    // without a question (nothing unsaved).
    EXPECT_EQ(status(), "On") << w<QPlainTextEdit>("mailLogTextField")->toPlainText().toStdString()
                              << answerer.titles().join("|").toStdString();
    EXPECT_TRUE(waitFor([&] { return apptest::application().isQuitting(); }));
    EXPECT_TRUE(answerer.seen.isEmpty());
}

TEST_F(Inside, HeldDuringApply)
{
    QString answer = "Cancel";
    AlertAnswerer answerer([&](const SeenAlert &) { return answer; });
    load();
    ASSERT_FALSE(apptest::application().isQuitting());
    switchOutside(true);
    ASSERT_TRUE(waitFor([&] { return status() == "On"; }, 5000));
    auto *table = w<QTableView>("accList");
    auto *button = w<QPushButton>("startStopBut");
    ui.mainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ui.mainWindow));

    // The list's Delete key works while nothing runs (answered "Cancel").
    table->selectRow(0);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return answerer.seen.size() == 1 && !QApplication::activeModalWidget(); }));

    // Changes, then Apply; while its helper runs: Delete, Ctrl+Del, Ctrl+N,
    // Ctrl+E, Ctrl+S, then Ctrl+Q.
    table->model()->setData(table->model()->index(1, 0), "Renamed", Qt::EditRole);
    auto *postmaster = w<QLineEdit>("accSettingPostmaster");
    postmaster->setText("pm@example.orgx");
    controller->touchGeneralSettings();
    answer = "Delete";
    ui.mainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ui.mainWindow));
    table->selectRow(0);
    table->setFocus();
    DuringHelperRun during(controller, button, [&] {
        QTest::keyClick(table, Qt::Key_Delete);
        for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Delete), QKeySequence(Qt::CTRL | Qt::Key_N),
                 QKeySequence(Qt::CTRL | Qt::Key_E), QKeySequence(Qt::CTRL | Qt::Key_S),
                 QKeySequence(Qt::CTRL | Qt::Key_Q)})
            QTest::keySequence(ui.mainWindow, keys);
        EXPECT_TRUE(apptest::application().isQuitPending());
    });
    w<QPushButton>("applyNowBut")->click();
    ASSERT_TRUE(during.done) << "the keys were not pressed during the run";

    // Nothing of it acted: no question, no sheet, the list as it was; the
    // Apply ran to its end, and the quit followed without a question.
    EXPECT_EQ(answerer.seen.size(), 1);
    EXPECT_FALSE(controller->accountEditor()->isVisible());
    EXPECT_EQ(table->model()->rowCount(), 2);
    EXPECT_FALSE(controller->isDirty());
    EXPECT_EQ(status(), "On");
    EXPECT_TRUE(waitFor([&] { return apptest::application().isQuitting(); }));
    EXPECT_EQ(answerer.seen.size(), 1);
}

} // namespace
