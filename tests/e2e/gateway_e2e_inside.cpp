// SPDX-License-Identifier: GPL-3.0-or-later
// The administrator's side of the end-to-end tests: each Inside test is run
// as corvadmin from the bundle by the Gateway tests (gateway_e2e_test.cpp),
// opens the window offscreen, as an administrator opening the application
// again, and works it like a user.
#include "AppDriver.h"
#include "CorvaneController.h"
#include "IntervalSlider.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using apptest::AlertAnswerer;
using apptest::waitFor;

namespace {

class Inside : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("CORVANE_E2E_INSIDE"))
            GTEST_SKIP() << "started by the Gateway tests as the administrator";
        // The answerer is made before the interface loads, so an alert raised during start-up,
        // such as the first start's request for the right to install, is recorded in its titles.
        apptest::application();
        answerer = std::make_unique<AlertAnswerer>();
        ui = loadMainInterface(apptest::application());
        // The owner is taken to be a CorvaneController with an unchecked cast; every later use of
        // controller relies on loadMainInterface giving that type.
        controller = static_cast<CorvaneController *>(ui.owner.get());
        // A refused start ends the test here, before any widget lookup can fail for another
        // reason.
        ASSERT_FALSE(apptest::application().isQuitting()) << "the application quit at start-up";
        ui.mainWindow->show();
    }
    // Finds a named child of the main window; a missing one is a non-fatal failure that names it
    // and yields null, which callers then use without a check.
    template <typename T>
    T *w(const char *name)
    {
        T *found = ui.mainWindow->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The same search, made in the controller's account editor, where the sheet's fields are
    // looked up.
    template <typename T>
    T *s(const char *name)
    {
        T *found = controller->accountEditor()->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString status() { return w<QLabel>("statusField")->text(); }
    QString logView() { return w<QPlainTextEdit>("mailLogTextField")->toPlainText(); }
    static QString env(const char *name) { return QString::fromLocal8Bit(std::getenv(name)); }

    // One account as typed into the sheet; protocol is an index, so 3 and 1 below depend on the
    // pop-up's order, and keep and fetchall are ticked by clicks, toggling whatever state the
    // sheet starts in.
    struct Account {
        QString name, user, pass;
        int protocol; // position in the protocol pop-up
        bool keep = false, fetchall = false;
        QString qvirtual {}; // ticks the qmail box when set
        QString domains = "mail.test";
    };
    void addAccount(const Account &a)
    {
        w<QPushButton>("accAddBut")->click();
        ASSERT_TRUE(controller->accountEditor()->isVisible());
        s<QLineEdit>("accSettingName")->setText(a.name);
        s<QLineEdit>("accSettingServer")->setText("mail.test");
        s<QLineEdit>("accSettingUser")->setText(a.user);
        s<QLineEdit>("accSettingPass")->setText(a.pass);
        s<QComboBox>("accSettingProtocol")->setCurrentIndex(a.protocol);
        if (a.keep)
            s<QCheckBox>("accSettingKeepFlag")->click();
        if (a.fetchall)
            s<QCheckBox>("accSettingFetchAllFlag")->click();
        if (!a.qvirtual.isEmpty()) {
            s<QCheckBox>("accSettingQMailFlag")->click();
            s<QLineEdit>("accSettingQVirtual")->setText(a.qvirtual);
        }
        s<QLineEdit>("accSettingDomains")->setText(a.domains);
        s<QLineEdit>("accSettingSMTPHost")->setText("127.0.0.1");
        s<QPushButton>("accOKBut")->click();
        ASSERT_FALSE(controller->accountEditor()->isVisible()) << a.name.toStdString();
    }
    // Apply must be enabled, that is, there are unsaved changes; its turning disabled again within
    // 30 seconds is taken as the apply having finished.
    void apply()
    {
        auto *button = w<QPushButton>("applyNowBut");
        ASSERT_TRUE(button->isEnabled());
        button->click();
        ASSERT_TRUE(waitFor([&] { return !button->isEnabled(); }, 30000));
    }

    std::unique_ptr<AlertAnswerer> answerer;
    LoadedInterface ui;
    CorvaneController *controller = nullptr;
};

TEST_F(Inside, FirstStartConfigureAndStart)
{
    // The first start announced its one request for the right to install.
    EXPECT_EQ(answerer->titles(), QStringList {"Authentication"});
    EXPECT_EQ(status(), "Off");
    EXPECT_EQ(w<QPushButton>("startStopBut")->text(), "Start");

    w<QLineEdit>("accSettingPostmaster")->setText("postmaster@office.test");
    w<QCheckBox>("accSettingVerboseFlag")->click();
    // Slider position 0, which the daemon later reports as sleeping for 300 seconds, the figure
    // checked in the log below.
    w<IntervalSlider>("accTimerSlider")->setValue(0 * IntervalSlider::kScale); // 5 minutes
    // Passwords come from the MAIL_PASS_ variables the outer test passes; an unset variable gives
    // an empty password.
    addAccount({.name = "Alice POP3", .user = "alice", .pass = env("MAIL_PASS_alice"), .protocol = 3, .keep = true});
    addAccount({.name = "Bob IMAP", .user = "bob", .pass = env("MAIL_PASS_bob"), .protocol = 1, .fetchall = true});
    // E2E_TWO_ACCOUNTS=1 leaves Carol out, which the benchmark uses to time Apply with two
    // accounts.
    if (env("E2E_TWO_ACCOUNTS") != "1")
        addAccount({.name = "Carol qmail",
            .user = "carol",
            .pass = env("MAIL_PASS_carol"),
            .protocol = 1,
            .qvirtual = "vdom-",
            .domains = "office.test"});
    apply();
    EXPECT_FALSE(controller->isDirty());

    w<QPushButton>("startStopBut")->click();
    EXPECT_TRUE(waitFor([&] { return status() == "On"; }, 20000));
    EXPECT_EQ(w<QPushButton>("startStopBut")->text(), "Stop");
    // The daemon's own lines in the mail log view: a whole round, ending in
    // its sleep.
    EXPECT_TRUE(waitFor([&] { return logView().contains("sleeping at"); }, 30000)) << logView().toStdString();
    // One snapshot taken after the round's sleep line, so all three checks read the same text.
    const QString log = logView();
    EXPECT_TRUE(log.contains("starting fetchmail 6.4")) << log.toStdString();
    EXPECT_TRUE(log.contains("2 messages for alice at mail.test")) << log.toStdString();
    EXPECT_TRUE(log.contains("for 300 seconds")) << log.toStdString();
    // The helper's and the startup script's own output shows there too.
    EXPECT_TRUE(log.contains("Starting Corvane Gateway services")) << log.toStdString();
    // Configuring and starting raised no alert beyond the first start's one.
    EXPECT_EQ(answerer->titles(), QStringList {"Authentication"});

    // File > Quit: nothing unsaved, so no question.
    ui.mainWindow->findChild<QAction *>("actionQuit")->trigger();
    EXPECT_TRUE(apptest::application().isQuitting());
    EXPECT_EQ(answerer->titles(), QStringList {"Authentication"});
}

// A second launch: everything the first test saved must load back, the daemon still runs, and seen
// being empty means not even the install request was shown.
TEST_F(Inside, StartAgainShowsEverything)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.mainWindow));
    apptest::expectAccountRows(w<QTableView>("accList"), {"Alice POP3", "Bob IMAP", "Carol qmail"});
    EXPECT_EQ(w<QLineEdit>("accSettingPostmaster")->text(), "postmaster@office.test");
    EXPECT_TRUE(w<QCheckBox>("accSettingVerboseFlag")->isChecked());
    EXPECT_EQ(w<QLabel>("accTimerTitle")->text(), "5 minutes");
    // Index 0 is the slider position the first test chose.
    EXPECT_EQ(controller->currentTimerIndex(), 0u);
    EXPECT_FALSE(controller->isDirty());
    EXPECT_FALSE(w<QPushButton>("applyNowBut")->isEnabled());
    EXPECT_EQ(status(), "On");
    EXPECT_EQ(w<QPushButton>("startStopBut")->text(), "Stop");
    EXPECT_TRUE(answerer->seen.isEmpty());
}

TEST_F(Inside, ApplyNewIntervalWhileRunning)
{
    EXPECT_EQ(status(), "On");
    // Lines for 900 seconds already in the view are counted first, so only a new one satisfies the
    // wait below.
    const int before = logView().count("for 900 seconds");
    // Position 1 is 15 minutes, which the daemon reports as 900 seconds.
    w<IntervalSlider>("accTimerSlider")->setValue(1 * IntervalSlider::kScale); // 15 minutes
    apply();
    // Status may leave On while the daemon restarts, so it is awaited rather than read once.
    EXPECT_TRUE(waitFor([&] { return status() == "On"; }, 20000));
    EXPECT_TRUE(waitFor([&] { return logView().count("for 900 seconds") > before; }, 30000)) << logView().toStdString();
    EXPECT_TRUE(answerer->seen.isEmpty());
}

TEST_F(Inside, Stop)
{
    ASSERT_EQ(status(), "On");
    auto *button = w<QPushButton>("startStopBut");
    button->click();
    EXPECT_TRUE(waitFor([&] { return status() == "Off"; }, 15000));
    EXPECT_EQ(button->text(), "Start");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(answerer->seen.isEmpty());
}

TEST_F(Inside, WrongPasswordWhileRunning)
{
    // This runs after the boot step, whose daemon the window has to notice, hence the wait rather
    // than a single read.
    EXPECT_TRUE(waitFor([&] { return status() == "On"; }, 10000)) << "the daemon started at boot";
    auto *table = w<QTableView>("accList");
    int row = -1;
    // The row is matched on column 0's text; if none matches, row stays -1 and the test stops.
    for (int r = 0; r < table->model()->rowCount(); ++r)
        if (table->model()->index(r, 0).data().toString() == "Alice POP3")
            row = r;
    ASSERT_GE(row, 0);
    table->selectRow(row);
    w<QPushButton>("accEditBut")->click();
    ASSERT_TRUE(controller->accountEditor()->isVisible());
    s<QLineEdit>("accSettingPass")->setText("not-alices-password");
    s<QPushButton>("accOKBut")->click();
    apply();
    EXPECT_TRUE(waitFor([&] { return logView().contains("Authorization failure on alice@mail.test"); }, 30000))
        << logView().toStdString();
    // A failing account does not stop the daemon; status stays On.
    EXPECT_EQ(status(), "On");
}

TEST_F(Inside, BenchApply)
{
    ASSERT_EQ(status(), "On");
    auto *postmaster = w<QLineEdit>("accSettingPostmaster");
    // Each round types a postmaster with the current milliseconds, so the text always differs and
    // Apply becomes enabled; Return commits the edit.
    postmaster->selectAll();
    QTest::keyClicks(postmaster, "pm" + QString::number(QDateTime::currentMSecsSinceEpoch()) + "@office.test");
    QTest::keyClick(postmaster, Qt::Key_Return);
    auto *button = w<QPushButton>("applyNowBut");
    ASSERT_TRUE(button->isEnabled());
    // The clock covers only the click until Apply turns disabled again.
    QElapsedTimer clock;
    clock.start();
    button->click();
    ASSERT_TRUE(waitFor([&] { return !button->isEnabled(); }, 30000));
    // Nanoseconds over 1e6 give fractional milliseconds, e.g. 1234567 ns prints APPLY_MS=1.235,
    // the key the outer test searches the output for.
    std::printf("APPLY_MS=%.3f\n", double(clock.nsecsElapsed()) / 1e6);
    EXPECT_TRUE(waitFor([&] { return status() == "On"; }, 20000));
}

TEST_F(Inside, BenchStartToFirstMessage)
{
    // The outer test has stopped the daemon and emptied the sink before each round, so the first
    // file that appears there is this start's first delivery.
    ASSERT_EQ(status(), "Off");
    const QDir sink(env("MAIL_SINK_DIR"));
    QElapsedTimer clock;
    clock.start();
    w<QPushButton>("startStopBut")->click();
    ASSERT_TRUE(waitFor([&] { return !sink.entryList(QDir::Files).isEmpty(); }, 30000));
    std::printf("FIRST_MS=%.3f\n", double(clock.nsecsElapsed()) / 1e6);
}

} // namespace
