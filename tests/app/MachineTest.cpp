// The application on a throw-away machine (tests/sandbox): the outer tests
// run as root, lay out the machine (polkit with rules that grant or refuse
// the test user, the helper installed or not, /var/log/mail.log, a stand-in
// daemon) and start this same program, copied into an application bundle,
// as the administrator corvadmin with one "Inside" test selected. That test
// drives the real window offscreen and answers its alerts like a user; the
// outer test then checks what landed on disk, as root.
#include "AppDriver.h"
#include "BLAuthentication.h"
#include "CorvaneController.h"
#include "SettingsStore.h"
#include "IntervalSlider.h"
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
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <cerrno>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace t = corvane::test;
using apptest::AlertAnswerer;
using apptest::SeenAlert;
using apptest::waitFor;

namespace {

// At the installed path, where the polkit policy knows its installer.
const std::string kBundle = "/usr/lib/corvane-gateway";
const std::string kBundleProgram = kBundle + "/Contents/bin/app_machine_test";
const std::string kStandInDir = "/var/lib/corvane-standin";
const std::string kStandInLog = kStandInDir + "/record";
const std::string kStandInPid = kStandInDir + "/pid";
const std::string kStartupItem = "/Library/StartupItems/CorvaneGateway/CorvaneGateway";
const std::string kPrefs = "/Library/Preferences/com.tarnwell.corvane.gateway.plist";
const std::string kRunControl = "/private/var/root/.fetchmailrc";
const char kUmbrella[] = "com.tarnwell.corvane.gateway.system-privilege-admin";

// Stand-in for /usr/bin/fetchmail, which cannot poll real servers here (the
// compiled STANDIN_FETCHMAIL at /usr/bin/fetchmail runs this script): it
// records every call (user, HOME, arguments, the postmaster line of the
// run-control file it would read), daemonises as /usr/bin/fetchmail with its
// output released, keeping root's pid file when root starts it as the real
// one does, and ends that process on --quit. With the file "slow" beside its record every call takes a second;
// with "fail" a start complains, starts nothing and yet ends with status 0
// (as a startup script does whose network check failed); with "stubborn"
// --quit ends nothing.
const char kStandIn[] = R"SH(#!/bin/bash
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

void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string slurp(const std::string &path)
{
    return t::readFile(path).value_or("");
}

int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool daemonRunning()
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
        sh("install -d -m 777 " + kStandInDir + " && touch " + kStandInLog + " " + kStandInPid + " && chmod 666 " +
           kStandInLog + " " + kStandInPid);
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
        const std::string rule =
            std::string("polkit.addRule(function(action, subject) {\n"
                        "  if (subject.user == \"corvadmin\" && (action.id == \"") +
            kUmbrella + "\" || action.id.indexOf(\"com.tarnwell.\") == 0))\n    return polkit.Result." + result +
            ";\n});\n";
        t::writeFile("/tmp/app-test.rules", rule);
        sh(t::sourcePath("tests/sandbox/start-polkit") + " --rule 10-app-test.rules < /tmp/app-test.rules");
    }

    static void preinstall()
    {
        t::installHelper();
        sh("mkdir -p /Library/StartupItems && cp -r " + std::string(CORVANE_BUNDLE_DIR) +
           "/Contents/Resources/CorvaneGateway /Library/StartupItems/ && chown -R root:root /Library/StartupItems");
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
            accounts << QVariantMap{{"name", name},          {"server", name.toLower() + ".example.org"},
                                    {"user", name.toLower()}, {"pass", pass},
                                    {"qmailflag", 0},         {"qvirtual", ""},
                                    {"envelopeflag", 1},      {"envelope", "Received:"},
                                    {"domains", "example.org"}, {"smtphost", "localhost"},
                                    {"keepflag", 0},          {"fetchallflag", 0},
                                    {"protocol", 3}};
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
    t::RunResult inside(const std::string &name, const std::vector<std::string> &env = {},
                        const std::string &user = "corvadmin")
    {
        t::RunResult r = t::runInside(kBundleProgram, name, "CORVANE_APP_INSIDE", env, 180, user);
        EXPECT_EQ(r.exitCode(), 0) << "Inside." << name << " failed:\n" << r.out << "\n" << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return r;
    }
};

// ---------------------------------------------------------------------------
// Start-up and installation

TEST_F(MachineTest, WithoutTheDaemonOnlyPartsMissingAndQuit)
{
    ::unlink("/usr/bin/fetchmail");
    inside("StartUpAlerts", {"EXPECT_TITLES=Parts Missing", "EXPECT_QUIT=1",
                             "EXPECT_TEXT=it wasn't found at: /usr/bin/fetchmail."});
    EXPECT_FALSE(t::readFile("/Library/Application Support/Tarnwell/corvanehelper_v2"));
    struct stat st {};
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
           {"EXPECT_TITLES=Administrators Only", "EXPECT_QUIT=1", "EXPECT_TEXT=sudo adduser corvuser sudo"},
           "corvuser");
    // Groups called wheel and admin grant nothing on Debian, nor here.
    sh("groupadd -f wheel && groupadd -f admin && (id corvwheel >/dev/null 2>&1 || useradd -M -d /nonexistent -s "
       "/bin/sh -G wheel,admin corvwheel)");
    inside("StartUpAlerts",
           {"EXPECT_TITLES=Administrators Only", "EXPECT_QUIT=1", "EXPECT_TEXT=sudo adduser corvwheel sudo"},
           "corvwheel");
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
        sh("mkdir -p /Library/StartupItems && cp -r " + std::string(CORVANE_BUNDLE_DIR) +
           "/Contents/Resources/CorvaneGateway /Library/StartupItems/");
        inside("StartUpAlerts", {"EXPECT_TITLES=Authentication", "EXPECT_QUIT=0"});
        EXPECT_EQ(slurp(t::kInstalledHelper),
                  slurp(std::string(CORVANE_BUNDLE_DIR) + "/Contents/Resources/corvanehelper"));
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
    sh("rm -rf /Library/Preferences && mkdir '/Library/Pr\xc3\xa9" "f\xc3\xa9rences' && "
       "ln -s 'Pr\xc3\xa9" "f\xc3\xa9rences' /Library/Preferences");
    inside("StartUpAlerts", {"EXPECT_TITLES=Parts Missing", "EXPECT_QUIT=1", "EXPECT_TEXT=/Library/Preferences"});
}

TEST_F(MachineTest, StatusAndLogFollowTheMachine)
{
    preinstall();
    inside("StatusAndLog");
}

// ---------------------------------------------------------------------------
// Start, stop, Apply

// Scans every process's command line on the machine, over and over, for a
// text, until stopped; what it caught and how many scans it made.
class CommandLineWatch {
public:
    explicit CommandLineWatch(std::string secret)
        : secret(std::move(secret)), thread([this] { watch(); })
    {
    }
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
    std::atomic<bool> done{false};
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
    EXPECT_EQ(savedNames(), (QStringList{"Office", "Renamed", "Fourth"}));
    EXPECT_NE(slurp(kRunControl).find("poll fourth.example.org"), std::string::npos);
}

// Two administrators' windows at once: a save never lands silently over the
// other one's; Reload (after asking) shows theirs, Overwrite keeps ours.
TEST_F(MachineTest, SettingsSavedElsewhereAreNeverOverwrittenUnasked)
{
    preinstall();
    writePrefs({"Office"}, "pm@example.org");
    inside("OtherAdministratorSaved");
    EXPECT_EQ(savedNames(), QStringList{"Theirs"});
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
    EXPECT_EQ(savedNames(), (QStringList{"Office", "Renamed"}));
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
    ASSERT_TRUE(waitFor([&] { return slurp("/proc/" + std::to_string(users) + "/cmdline").find("--standin-daemon")
                                         != std::string::npos; }));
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
// The Inside tests: run as corvadmin from the bundle by the tests above.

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
    template <typename T> T *w(const char *name)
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
        const QStringList args = on ? QStringList{"--start", "/Library/StartupItems/CorvaneGateway"}
                                    : QStringList{"--stop"};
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

TEST_F(Inside, StartUpAlerts)
{
    AlertAnswerer answerer;
    load();
    const QStringList expected = env("EXPECT_TITLES").split('|', Qt::SkipEmptyParts);
    EXPECT_EQ(answerer.titles(), expected);
    for (const SeenAlert &a : answerer.seen) {
        EXPECT_EQ(a.buttons, QStringList{"OK"});
        EXPECT_EQ(a.icon, a.title == "Authentication" ? QMessageBox::Information : QMessageBox::Critical);
    }
    if (!env("EXPECT_TEXT").isEmpty()) {
        ASSERT_FALSE(answerer.seen.isEmpty());
        EXPECT_TRUE(answerer.seen.last().message.contains(env("EXPECT_TEXT"))) << answerer.seen.last().message.toStdString();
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
    ASSERT_EQ(answerer.titles(), QStringList{"Authentication"});
    EXPECT_EQ(answerer.seen[0].message, "Corvane Gateway needs authentication to configure itself to operate.");
    EXPECT_FALSE(apptest::application().isQuitting());
    EXPECT_EQ(status(), "Off");
    EXPECT_EQ(w<QPushButton>("startStopBut")->text(), "Start");
    EXPECT_EQ(w<QLabel>("descriptionField")->text(), corvanetext::kStartText);
    EXPECT_EQ(controller->currentTimerIndex(), 3u);
    EXPECT_FALSE(controller->isDirty());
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

TEST_F(Inside, StartStopAndApply)
{
    // Return in the Delete question would keep the account: press Delete.
    AlertAnswerer answerer([](const SeenAlert &a) { return a.buttons.contains("Delete") ? QString("Delete") : QString(); });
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
        const QPair<QString, bool> now{status(), button->isEnabled()};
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
    EXPECT_TRUE(seen.contains(QPair<QString, bool>{corvanetext::kStartingUp, false}));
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
    EXPECT_TRUE(seen.contains(QPair<QString, bool>{corvanetext::kShuttingDown, false}));
    EXPECT_TRUE(waitFor([&] { return status() == "On"; }, 15000));
    EXPECT_FALSE(apply->isEnabled());

    // Stop from the button.
    seen.clear();
    button->click();
    EXPECT_TRUE(seen.contains(QPair<QString, bool>{corvanetext::kShuttingDown, false}));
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
    EXPECT_EQ(answerer.titles(), QStringList{"Are you sure you want to delete the account named \"Deleted\"?"});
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
    ASSERT_EQ(answerer.titles(), QStringList{"Settings Not Saved"});
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
    // The file named once, the reason, and what helps: the folder's rights.
    const QString message = answerer.seen[0].message;
    EXPECT_EQ(message.count("/Library/Preferences/com.tarnwell.corvane.gateway.plist"), 1) << message.toStdString();
    EXPECT_TRUE(message.contains("Permission denied")) << message.toStdString();
    EXPECT_TRUE(message.contains("sudo chmod 2775 \"/Library/Preferences\"")) << message.toStdString();
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(apply->isEnabled());
}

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
    AlertAnswerer answerer([&](const SeenAlert &) { return ++asked == 1 && last != "Save" ? QString("Cancel") : last; });
    load();
    ASSERT_FALSE(apptest::application().isQuitting());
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

TEST_F(Inside, OtherAdministratorSaved)
{
    QStringList answers{"Reload", "Reload", "Overwrite"};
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
        store.getStorageDictionary().insert("accounts", QVariantList{account});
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
    EXPECT_EQ(answerer.titles(), (QStringList{"Settings Changed Elsewhere", "Reload and lose your changes?"}));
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
    // Saved by this window: the next save asks nothing.
    change("mine@example.orgx");
    change("mine@example.org");
    apply->click();
    EXPECT_EQ(answerer.titles().size(), 3);
    EXPECT_FALSE(controller->isDirty());
}

TEST_F(Inside, Restart)
{
    // Return in the Delete question would keep the account: press Delete.
    AlertAnswerer answerer([](const SeenAlert &a) { return a.buttons.contains("Delete") ? QString("Delete") : QString(); });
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
    EXPECT_EQ(answerer.titles(), QStringList{"Are you sure you want to delete the account named \"Support\"?"});
}

TEST_F(Inside, FailedHelperWrite)
{
    AlertAnswerer answerer([&](const SeenAlert &a) { return a.buttons.contains("Save") ? QString("Save") : QString(); });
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
    ASSERT_EQ(answerer.titles(), QStringList{"Gateway Not Started"});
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
