// SPDX-License-Identifier: GPL-3.0-or-later
// The application on a throw-away machine (MachineTest.cpp tells how):
// start, stop and Apply through the helper, saves that fail, a restart, and
// two administrators saving.
#include "MachineFixture.h"

#include <gtest/gtest.h>

using namespace machinetest;

namespace {

// ---------------------------------------------------------------------------
// Start, stop, Apply

// Scans every process's command line on the machine, over and over, for a
// text, until stopped; what it caught and how many scans it made.
class CommandLineWatch {
public:
    explicit CommandLineWatch(std::string secret)
        : secret(std::move(secret))
        , thread([this] { watch(); })
    { }
    ~CommandLineWatch() { stop(); }
    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }
    std::vector<std::string> caught;
    int scans = 0;

private:
    void watch()
    {
        while (!done) {
            if (DIR *proc = ::opendir("/proc")) {
                while (const dirent *e = ::readdir(proc)) {
                    if (e->d_name[0] < '1' || e->d_name[0] > '9')
                        continue;
                    std::string line = slurp(std::string("/proc/") + e->d_name + "/cmdline");
                    if (line.find(secret) != std::string::npos) {
                        std::replace(line.begin(), line.end(), '\0', ' ');
                        caught.push_back(line);
                    }
                }
                ::closedir(proc);
            }
            ++scans;
        }
    }
    const std::string secret;
    std::atomic<bool> done {false};
    std::thread thread;
};

TEST_F(MachineTest, StartStopAndApplyThroughTheHelper)
{
    preinstall();
    // The run-control text holds the accounts' passwords; no command line
    // may show it to the machine's other users while it is written.
    CommandLineWatch watch("s3cret");
    inside("StartStopAndApply");
    watch.stop();
    EXPECT_TRUE(watch.caught.empty()) << "a command line held the password: " << watch.caught.front();
    EXPECT_GT(watch.scans, 100);

    const std::string record = slurp(kStandInLog);
    // Two starts by the helper as root with root's home, each reading the
    // run-control file of its moment; each stop through --quit.
    EXPECT_EQ(countOf(record, "uid=0 HOME=/private/var/root/ args= "), 2) << record;
    EXPECT_EQ(countOf(record, "args=--quit"), 2) << record;
    EXPECT_NE(record.find("args= rc=set postmaster \"admin@example.org\""), std::string::npos) << record;
    EXPECT_NE(record.find("args= rc=set postmaster \"admin@example.orgx\""), std::string::npos) << record;
    EXPECT_FALSE(daemonRunning());
    EXPECT_EQ(slurp("/etc/corvaneconfig"), "MAILGATEWAY=-NO-\n");

    // The files hold what the window showed at the last Apply.
    const std::string rc = slurp(kRunControl);
    EXPECT_EQ(rc,
        "#Created by Corvane Gateway\n"
        "set syslog\n"
        "set postmaster \"admin@example.orgx\"\n"
        "set daemon 300\n"
        "\n"
        "poll pop.example.org proto POP3\n"
        "\tenvelope \"Received\"\n"
        "\tlocaldomains example.org\n"
        "\tuser ann with pass \"s3cret\" to * here keep\n"
        "\tsmtphost localhost\n"
        "\n"
        "poll imap.example.net proto IMAP\n"
        "\tqvirtual \"vd-\"\n"
        "\tenvelope \"Delivered-To:\"\n"
        "\tlocaldomains example.net\n"
        "\tuser bob with pass \"pw\" to * here \n"
        "\tsmtphost mail.example.net\n"
        "\n");
    EXPECT_NE(slurp(kStartupItem).find("/usr/bin/fetchmail -v"), std::string::npos);
    const std::string prefs = slurp(kPrefs);
    EXPECT_NE(prefs.find("<string>Renamed</string>"), std::string::npos) << prefs;
    EXPECT_EQ(prefs.find("Deleted"), std::string::npos) << prefs;
}

TEST_F(MachineTest, FailedSaveSaysSoAndKeepsTheChanges)
{
    preinstall();
    sh("chown root:root /Library/Preferences && chmod 755 /Library/Preferences");
    inside("FailedSave");
    EXPECT_FALSE(t::readFile(kRunControl));
    EXPECT_FALSE(t::readFile(kPrefs));
}

TEST_F(MachineTest, RestartShowsTheSavedAccountsAndDrawsEveryChange)
{
    preinstall();
    writePrefs({"Office", "Sales", "Support"}, "pm@example.org");
    inside("Restart");
    EXPECT_EQ(savedNames(), (QStringList {"Office", "Renamed", "Fourth"}));
    EXPECT_NE(slurp(kRunControl).find("poll fourth.example.org"), std::string::npos);
}

// Two administrators' windows at once: a save never lands silently over the
// other one's; Reload (after asking) shows theirs, Overwrite keeps ours.
TEST_F(MachineTest, SettingsSavedElsewhereAreNeverOverwrittenUnasked)
{
    preinstall();
    writePrefs({"Office"}, "pm@example.org");
    inside("OtherAdministratorSaved");
    EXPECT_EQ(savedNames(), QStringList {"Theirs"});
    EXPECT_NE(slurp(kPrefs).find("<string>mine@example.org</string>"), std::string::npos) << slurp(kPrefs);
    EXPECT_NE(slurp(kRunControl).find("set postmaster \"mine@example.org\""), std::string::npos);
}

TEST_F(MachineTest, FailedHelperWriteIsReportedAndTheSettingsStayUnsaved)
{
    const struct {
        const char *what;
        const char *prepare;
        const char *said;
    } cases[] = {
        // (A user who is no administrator, whom the helper would refuse,
        // does not get this far: NonAdministratorIsToldOnceAndTheApplicationQuits.)
        {"run-control folder missing", "rm -rf /private/var/root", "No such file or directory"},
        {"disk full",
            "mount -t tmpfs -o size=16k,mode=700 corvane-full /private/var/root && "
            "(dd if=/dev/zero of=/private/var/root/filler bs=4k 2>/dev/null || true)",
            "No space left on device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        preinstall();
        sh(c.prepare);
        inside("FailedHelperWrite", {std::string("EXPECT_TEXT=") + c.said});
        EXPECT_FALSE(t::readFile(kRunControl)) << "a run-control file was written";
        EXPECT_EQ(countOf(slurp(kStandInLog), "call"), 0) << "the daemon was started";
        EXPECT_FALSE(daemonRunning());
    }
}

TEST_F(MachineTest, FailedStartOrStopSaysWhyAndWhatTheHelperPrinted)
{
    preinstall();
    sh("touch " + kStandInDir + "/fail");
    inside("GatewayFailures", {"CASE=no daemon"});
    // The helper switched the gateway on before the daemon failed, and off
    // when asked to stop the daemon that would not quit.
    EXPECT_EQ(slurp("/etc/corvaneconfig"), "MAILGATEWAY=-NO-\n");
}

// ---------------------------------------------------------------------------
// Their Inside tests, run as corvadmin from the bundle.

TEST_F(Inside, StartStopAndApply)
{
    // Return in the Delete question would keep the account: press Delete.
    AlertAnswerer answerer(
        [](const SeenAlert &a) { return a.buttons.contains("Delete") ? QString("Delete") : QString(); });
    load();
    ASSERT_FALSE(apptest::application().isQuitting());
    auto *button = w<QPushButton>("startStopBut");
    auto *apply = w<QPushButton>("applyNowBut");
    auto *postmaster = w<QLineEdit>("accSettingPostmaster");
    auto *table = w<QTableView>("accList");

    // What the status and the button show while helper runs are waited for.
    QList<QPair<QString, bool>> seen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const QPair<QString, bool> now {status(), button->isEnabled()};
        if (seen.isEmpty() || seen.last() != now)
            seen << now;
    });
    sampler.start(2);

    // Three accounts, the general settings, then Start with unsaved changes:
    // saved first, then started.
    postmaster->setText("admin@example.org");
    QTest::keyClick(postmaster, Qt::Key_Return);
    w<QPushButton>("accAddBut")->click();
    fillSheet("Work", "pop.example.org", "ann", "s3cret");
    sheetField("accSettingDomains")->setText("example.org");
    sheetField("accSettingSMTPHost")->setText("localhost");
    controller->accountEditor()->findChild<QComboBox *>("accSettingProtocol")->setCurrentIndex(3);
    controller->accountEditor()->findChild<QPushButton *>("accOKBut")->click();
    w<QPushButton>("accAddBut")->click();
    fillSheet("Deleted", "gone.example.org", "x", "x");
    controller->accountEditor()->findChild<QPushButton *>("accOKBut")->click();
    w<QPushButton>("accAddBut")->click();
    fillSheet("Home", "imap.example.net", "bob", "pw");
    sheetBox("accSettingQMailFlag")->click();
    sheetField("accSettingQVirtual")->setText("vd-");
    sheetField("accSettingDomains")->setText("example.net");
    sheetField("accSettingSMTPHost")->setText("mail.example.net");
    controller->accountEditor()->findChild<QComboBox *>("accSettingProtocol")->setCurrentIndex(1);
    controller->accountEditor()->findChild<QPushButton *>("accOKBut")->click();
    w<IntervalSlider>("accTimerSlider")->setValue(0);
    ASSERT_TRUE(controller->isDirty());

    button->click();
    EXPECT_TRUE(seen.contains(QPair<QString, bool> {corvanetext::kStartingUp, false}));
    EXPECT_TRUE(waitFor([&] { return status() == "On"; }, 15000));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), "Stop");
    EXPECT_EQ(w<QLabel>("descriptionField")->text(), corvanetext::kStopText);
    EXPECT_FALSE(controller->isDirty());
    EXPECT_FALSE(apply->isEnabled());

    // Apply while running: stopped, written, started again.
    QTest::keyClick(postmaster, Qt::Key_End);
    QTest::keyClick(postmaster, Qt::Key_X);
    ASSERT_TRUE(apply->isEnabled());
    seen.clear();
    apply->click();
    EXPECT_TRUE(seen.contains(QPair<QString, bool> {corvanetext::kShuttingDown, false}));
    EXPECT_TRUE(waitFor([&] { return status() == "On"; }, 15000));
    EXPECT_FALSE(apply->isEnabled());

    // Stop from the button.
    seen.clear();
    button->click();
    EXPECT_TRUE(seen.contains(QPair<QString, bool> {corvanetext::kShuttingDown, false}));
    EXPECT_TRUE(waitFor([&] { return status() == "Off"; }, 15000));
    EXPECT_EQ(button->text(), "Start");
    EXPECT_TRUE(button->isEnabled());

    // Edits, then Apply while stopped: written, still stopped.
    table->selectRow(1);
    w<QPushButton>("accDelBut")->click(); // answered with "Delete"
    ASSERT_TRUE(waitFor([&] { return controller->store().getStorageDictionary()["accounts"].toList().size() == 2; }));
    table->selectRow(0);
    w<QPushButton>("accEditBut")->click();
    sheetBox("accSettingKeepFlag")->click();
    controller->accountEditor()->findChild<QPushButton *>("accOKBut")->click();
    table->model()->setData(table->model()->index(0, 0), "Renamed", Qt::EditRole);
    w<QCheckBox>("accSettingVerboseFlag")->click();
    ASSERT_TRUE(apply->isEnabled());
    apply->click();
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(status(), "Off");
    EXPECT_EQ(answerer.titles(), QStringList {"Are you sure you want to delete the account named \"Deleted\"?"});

    // The summary says when the settings differ from what was applied (it
    // follows at the next status refresh), and no longer once Apply wrote
    // them; the keep box goes back as it was.
    auto *summary = w<QLabel>("healthSummaryField");
    const auto unapplied = [&] { return summary->text().endsWith("; changes not applied"); };
    EXPECT_TRUE(waitFor([&] { return !unapplied(); })) << summary->text().toStdString();
    for (int round = 0; round < 2; ++round) {
        table->selectRow(0);
        w<QPushButton>("accEditBut")->click();
        sheetBox("accSettingKeepFlag")->click();
        controller->accountEditor()->findChild<QPushButton *>("accOKBut")->click();
        EXPECT_TRUE(waitFor(unapplied)) << summary->text().toStdString();
        apply->click();
        EXPECT_TRUE(waitFor([&] { return !unapplied(); })) << summary->text().toStdString();
    }
}

TEST_F(Inside, FailedSave)
{
    AlertAnswerer answerer;
    load();
    ASSERT_FALSE(apptest::application().isQuitting());
    auto *apply = w<QPushButton>("applyNowBut");
    QTest::keyClicks(w<QLineEdit>("accSettingPostmaster"), "pm@example.org");
    ASSERT_TRUE(controller->isDirty());
    apply->click();
    ASSERT_EQ(answerer.titles(), QStringList {"Settings Not Saved"});
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
    // The file named once, the reason, and what helps: the folder's rights.
    const QString message = answerer.seen[0].message;
    EXPECT_EQ(message.count("/Library/Preferences/com.tarnwell.corvane.gateway.plist"), 1) << message.toStdString();
    EXPECT_TRUE(message.contains("Permission denied")) << message.toStdString();
    EXPECT_TRUE(message.contains("sudo chmod 2775 \"/Library/Preferences\"")) << message.toStdString();
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(apply->isEnabled());
}

TEST_F(Inside, OtherAdministratorSaved)
{
    QStringList answers {"Reload", "Reload", "Overwrite"};
    AlertAnswerer answerer([&](const SeenAlert &) { return answers.isEmpty() ? QString() : answers.takeFirst(); });
    load();
    ASSERT_FALSE(apptest::application().isQuitting());
    auto *table = w<QTableView>("accList");
    auto *postmaster = w<QLineEdit>("accSettingPostmaster");
    auto *apply = w<QPushButton>("applyNowBut");
    const auto otherWindowSaves = [](const QString &pm, const QString &name) {
        SettingsStore store;
        ASSERT_TRUE(store.loadPrefs(QString::fromStdString(kPrefs), QString(), false, 3));
        QVariantMap account = store.getStorageDictionary().value("accounts").toList().value(0).toMap();
        account["name"] = name;
        store.getStorageDictionary().insert("accounts", QVariantList {account});
        store.getStorageDictionary().insert("postmaster", pm);
        ASSERT_TRUE(store.savePrefs(QString::fromStdString(kPrefs)));
    };
    const auto change = [&](const QString &pm) {
        postmaster->setText(pm);
        controller->touchGeneralSettings();
        ASSERT_TRUE(controller->isDirty());
    };

    change("mine@example.org");
    otherWindowSaves("theirs@example.org", "Theirs");
    apply->click();
    // Asked, and asked again before the change is lost; the window then
    // shows the other one's settings.
    EXPECT_EQ(answerer.titles(), (QStringList {"Settings Changed Elsewhere", "Reload and lose your changes?"}));
    EXPECT_TRUE(answerer.seen.value(0).message.contains(QString::fromStdString(kPrefs)));
    EXPECT_EQ(postmaster->text(), "theirs@example.org");
    apptest::expectAccountRows(table, {"Theirs"});
    EXPECT_FALSE(controller->isDirty());
    EXPECT_FALSE(apply->isEnabled());

    // Again, and this time this window's settings are saved over theirs.
    change("mine@example.org");
    otherWindowSaves("again@example.org", "Again");
    apply->click();
    EXPECT_EQ(answerer.titles().size(), 3);
    EXPECT_FALSE(controller->isDirty());
    // Saved by this window: the next save asks nothing. (Typing the saved
    // postmaster again changes nothing; verbose logging does.)
    change("mine@example.orgx");
    postmaster->setText("mine@example.org");
    controller->touchGeneralSettings();
    EXPECT_FALSE(controller->isDirty());
    w<QCheckBox>("accSettingVerboseFlag")->click();
    ASSERT_TRUE(controller->isDirty());
    apply->click();
    EXPECT_EQ(answerer.titles().size(), 3);
    EXPECT_FALSE(controller->isDirty());
}

TEST_F(Inside, Restart)
{
    // Return in the Delete question would keep the account: press Delete.
    AlertAnswerer answerer(
        [](const SeenAlert &a) { return a.buttons.contains("Delete") ? QString("Delete") : QString(); });
    load();
    ASSERT_FALSE(apptest::application().isQuitting());
    auto *table = w<QTableView>("accList");
    auto *edit = w<QPushButton>("accEditBut");
    auto *del = w<QPushButton>("accDelBut");
    // The saved accounts are drawn as soon as the window is.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.mainWindow));
    apptest::expectAccountRows(table, {"Office", "Sales", "Support"});
    EXPECT_EQ(w<QLineEdit>("accSettingPostmaster")->text(), "pm@example.org");
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(controller->isDirty());
    // A click on a row enables Edit and Delete.
    const QRect second = table->visualRect(table->model()->index(1, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(controller->selectedRow(), 1);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(del->isEnabled());

    // Add.
    w<QPushButton>("accAddBut")->click();
    fillSheet("Fourth", "fourth.example.org", "four", "pw4");
    controller->accountEditor()->findChild<QPushButton *>("accOKBut")->click();
    apptest::expectAccountRows(table, {"Office", "Sales", "Support", "Fourth"});
    // Edit.
    table->selectRow(0);
    edit->click();
    sheetField("accSettingServer")->setText("office2.example.org");
    controller->accountEditor()->findChild<QPushButton *>("accOKBut")->click();
    apptest::expectAccountRows(table, {"Office", "Sales", "Support", "Fourth"});
    // Rename in place, through the list's own editor.
    table->selectRow(1);
    QTest::keyClick(table, Qt::Key_F2);
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "Renamed");
    QTest::keyClick(editor, Qt::Key_Return);
    apptest::expectAccountRows(table, {"Office", "Renamed", "Support", "Fourth"});
    // Delete (answered "Delete").
    table->selectRow(2);
    del->click();
    ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 3; }));
    apptest::expectAccountRows(table, {"Office", "Renamed", "Fourth"});

    w<QPushButton>("applyNowBut")->click();
    EXPECT_FALSE(controller->isDirty());
    EXPECT_EQ(answerer.titles(), QStringList {"Are you sure you want to delete the account named \"Support\"?"});
}

TEST_F(Inside, FailedHelperWrite)
{
    AlertAnswerer answerer(
        [&](const SeenAlert &a) { return a.buttons.contains("Save") ? QString("Save") : QString(); });
    load();
    ASSERT_FALSE(apptest::application().isQuitting());
    auto *apply = w<QPushButton>("applyNowBut");
    QTest::keyClicks(w<QLineEdit>("accSettingPostmaster"), "pm@example.org");
    ASSERT_TRUE(controller->isDirty());
    const auto expectReported = [&](int count) {
        ASSERT_EQ(answerer.seen.size(), count);
        const SeenAlert &a = answerer.seen.last();
        EXPECT_EQ(a.title, "Run-Control File Not Written");
        EXPECT_EQ(a.icon, QMessageBox::Critical);
        EXPECT_EQ(a.message.count("/private/var/root/.fetchmailrc"), 1) << a.message.toStdString();
        EXPECT_TRUE(a.message.contains(env("EXPECT_TEXT"))) << a.message.toStdString();
        EXPECT_TRUE(controller->isDirty());
        EXPECT_TRUE(apply->isEnabled());
    };

    apply->click();
    expectReported(1);
    // Start saves first; that fails the same way, and nothing is started.
    w<QPushButton>("startStopBut")->click();
    expectReported(2);
    EXPECT_EQ(status(), "Off");
    // "Save" in the quit question fails too: the application stays, with
    // its changes.
    apptest::application().requestQuit();
    ASSERT_TRUE(waitFor([&] { return answerer.seen.size() == 4 && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(answerer.seen[2].title, "Do you want to save the changes you made to the settings before quitting?");
    expectReported(4);
    EXPECT_FALSE(apptest::application().isQuitting());
    EXPECT_FALSE(apptest::application().isQuitPending());
    EXPECT_TRUE(ui.mainWindow->isVisible());
}

TEST_F(Inside, GatewayFailures)
{
    AlertAnswerer answerer;
    load();
    ASSERT_FALSE(apptest::application().isQuitting());
    auto *button = w<QPushButton>("startStopBut");
    const QString standIn = QString::fromStdString(kStandInDir);

    button->click();
    ASSERT_EQ(answerer.titles(), QStringList {"Gateway Not Started"});
    const QString said = answerer.seen[0].message;
    EXPECT_TRUE(said.startsWith("Corvane Gateway could not be started: ")) << said.toStdString();
    // The startup script ran, and its daemon said why it did not start.
    EXPECT_TRUE(said.contains("no fetchmail daemon is running")) << said.toStdString();
    EXPECT_TRUE(said.contains("Starting Corvane Gateway services")) << said.toStdString();
    EXPECT_TRUE(said.contains("fetchmail: stand-in told not to start")) << said.toStdString();
    EXPECT_TRUE(said.contains("it will start at the next boot")) << said.toStdString();
    EXPECT_EQ(status(), "Off");
    EXPECT_EQ(button->text(), "Start");
    EXPECT_TRUE(button->isEnabled());

    // A daemon that does not quit when told.
    ASSERT_TRUE(QFile::remove(standIn + "/fail"));
    switchOutside(true);
    ASSERT_TRUE(waitFor([&] { return status() == "On"; }, 3500));
    QFile stubborn(standIn + "/stubborn");
    ASSERT_TRUE(stubborn.open(QIODevice::WriteOnly));
    stubborn.close();
    button->click();
    ASSERT_EQ(answerer.seen.size(), 2);
    EXPECT_EQ(answerer.seen[1].title, "Gateway Not Stopped");
    EXPECT_TRUE(answerer.seen[1].message.contains("the fetchmail daemon is still running"));
    EXPECT_TRUE(answerer.seen[1].message.contains("stand-in told not to quit"));
    EXPECT_EQ(status(), "On");
    ASSERT_TRUE(stubborn.remove());
    switchOutside(false);
}

} // namespace
