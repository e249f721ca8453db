// SPDX-License-Identifier: GPL-3.0-or-later
// BLAuthentication against a real polkitd on a private system bus inside the
// sandbox. The requests come from auth_driver running as the unprivileged
// administrator corvadmin; rules files decide whether polkit grants, and
// auth_agent answers in place of the desktop's authentication dialog.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn in the kept-right test passes this to give the spawned program the test's own
// environment.
extern char **environ;

namespace {

const QString kStartPolkit = QStringLiteral(CORVANE_SOURCE_DIR "/tests/sandbox/start-polkit");
const QString kPolicy = QStringLiteral(CORVANE_SOURCE_DIR "/platform/linux/com.tarnwell.corvane.gateway.policy");
// The probe's output and exit status and the agent's log live under this directory; SetUp deletes
// those files before each test so the checks see only that test's traces.
const QString kWork = QStringLiteral("/run/corvane-test");
const QString kProbe = QStringLiteral("/opt/corvane-test/probe");
const QString kProbeOut = kWork + QStringLiteral("/probe.out");
const QString kProbeExit = kWork + QStringLiteral("/probe.exit");
const QString kAgentLog = kWork + QStringLiteral("/agent.log");
const QString kRuleName = QStringLiteral("10-corvane-test.rules");
const QString kAdminAction = QStringLiteral("com.tarnwell.corvane.gateway.system-privilege-admin");

// ASSERT_TRUE inside this void helper returns only from the helper, so a caller carries on after a
// failed open. Permissions are set only when some are given; otherwise the file keeps what
// creation gave it.
void writeFile(const QString &path, const QByteArray &text, QFileDevice::Permissions perms = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    f.write(text);
    f.close();
    if (perms)
        f.setPermissions(perms);
}

// A missing or unreadable file reads as an empty array, so an expected-text comparison fails
// plainly and agentRequests counts 0.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs start-polkit with `args` (and `input` on its standard input).
bool startPolkit(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    // Forwarding both channels puts the script's own messages in the test log.
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(kStartPolkit, args);
    // The input is written and the write channel closed even when empty, so a script reading
    // standard input sees end of file and does not wait.
    p.write(input);
    p.closeWriteChannel();
    // Success needs all three: finished within 60 s, a normal exit, and exit code 0.
    return p.waitForFinished(60'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A rule answering `result` (a polkit.Result name) to corvadmin for our
// administrator action; an empty result removes the rule.
bool setRule(const QString &result)
{
    // With no input after --rule, start-polkit is left to drop the named rules file.
    if (result.isEmpty())
        return startPolkit({QStringLiteral("--rule"), kRuleName});
    // The rule answers only for the administrator action and only for corvadmin; any other action
    // or user falls through to the policy defaults. For example, "YES" gives "return
    // polkit.Result.YES;".
    const QString rule = QStringLiteral("polkit.addRule(function(action, subject) {\n"
                                        "    if (action.id == \"%1\" && subject.user == \"corvadmin\")\n"
                                        "        return polkit.Result.%2;\n"
                                        "});\n")
                             .arg(kAdminAction, result);
    return startPolkit({QStringLiteral("--rule"), kRuleName}, rule.toUtf8());
}

int agentRequests()
{
    // auth_agent writes one BEGIN line per request it answers, so this counts the dialogs shown
    // for our action.
    return int(readFile(kAgentLog).count("BEGIN " + kAdminAction.toUtf8()));
}

// What one driver operation printed.
struct Reply {
    QString result;
    // Stays -1, with an empty result, when the driver sent no RESULT line before DONE or before
    // reading stopped.
    qint64 ms = -1;
    int beeps = 0;
    QStringList notifications;
    QStringList console; // console log messages, without date and process
};

// One auth_driver process running as corvadmin.
class Driver {
public:
    Driver()
    {
        // Merging the channels lets console messages arrive in the same line stream as the
        // protocol lines.
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(QStringLiteral("/usr/bin/setpriv"),
            {QStringLiteral("--reuid=corvadmin"), QStringLiteral("--regid=corvadmin"), QStringLiteral("--init-groups"),
                QStringLiteral(AUTH_DRIVER)});
        // The driver's first line is "READY <pid>"; the six characters of "READY " are skipped.
        // Without it pid stays 0 and an Agent would be registered for pid 0.
        const QString ready = readLine();
        if (ready.startsWith(QLatin1String("READY ")))
            pid = ready.mid(6).toInt();
    }
    ~Driver()
    {
        // Closing standard input lets the driver end on its own; it is killed only after 10 s, and
        // the second wait reaps it either way.
        proc.closeWriteChannel();
        if (!proc.waitForFinished(10'000))
            proc.kill();
        proc.waitForFinished();
    }

    Reply run(const QStringList &fields)
    {
        // One operation is one line of tab-separated fields, so an argument may hold blanks.
        proc.write(fields.join(QLatin1Char('\t')).toUtf8() + '\n');
        // Matches date, time with milliseconds, a process name and "[pid]", capturing the message
        // after them; static, so it is compiled once for all calls.
        static const QRegularExpression consoleLine(
            QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+\] (.*)$)"));
        Reply reply;
        // Lines are read until DONE, or until readLine gives a null string on timeout or end of
        // output. "RESULT 1 42" gives result "1" and ms 42; lines of no known kind are dropped.
        for (;;) {
            const QString line = readLine();
            if (line.isNull() || line == QLatin1String("DONE"))
                break;
            if (line == QLatin1String("BEEP"))
                ++reply.beeps;
            else if (line.startsWith(QLatin1String("NOTIFY ")))
                reply.notifications << line.mid(7);
            else if (line.startsWith(QLatin1String("RESULT "))) {
                const QStringList parts = line.split(QLatin1Char(' '));
                reply.result = parts.value(1);
                reply.ms = parts.value(2).toLongLong();
            } else if (auto m = consoleLine.match(line); m.hasMatch())
                reply.console << m.captured(1);
        }
        return reply;
    }

    int pid = 0;

private:
    QString readLine()
    {
        // Each wait allows 120 s without data; only a complete line is taken.
        while (!proc.canReadLine()) {
            if (!proc.waitForReadyRead(120'000))
                return {};
        }
        // readLine keeps the newline, which chopped(1) drops.
        return QString::fromUtf8(proc.readLine()).chopped(1);
    }

    QProcess proc;
};

// auth_agent registered for one driver process.
class Agent {
public:
    Agent(int subjectPid, const char *mode)
    {
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The agent gets the subject's pid, the answer it should give and the log path; its
        // standard error is forwarded while its first output line is read here.
        proc.start(QStringLiteral(AUTH_AGENT), {QString::number(subjectPid), QString::fromLatin1(mode), kAgentLog});
        // Waits until a whole line is there, or until 20 s pass with no new data.
        while (!proc.canReadLine() && proc.waitForReadyRead(20'000)) {
        }
        // Registered only when that first line is exactly REGISTERED.
        registered = proc.readLine().trimmed() == "REGISTERED";
    }
    ~Agent()
    {
        // Ending the process at scope exit is what leaves a driver with no agent to ask, which the
        // kept-right test relies on.
        proc.terminate();
        proc.waitForFinished(5'000);
    }
    bool registered = false;

private:
    QProcess proc;
};

class AuthPolkitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Outside the sandbox nothing is prepared and SetUp skips every test.
        if (!std::getenv("CORVANE_SANDBOX"))
            return;
        // The probe records who ran it and its arguments, and exits with the
        // status in probe.exit. Our policy, with an action for the probe that
        // the administrator action implies (as it implies chown, chmod, ...).
        writeFile(kProbe,
            "#!/bin/sh\n"
            "{ id -u; echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >"
                + kProbeOut.toUtf8()
                + "\n"
                  "exit $(cat "
                + kProbeExit.toUtf8() + " 2>/dev/null || echo 0)\n",
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
        QByteArray policy = readFile(kPolicy);
        const QByteArray imply = "<annotate key=\"org.freedesktop.policykit.imply\">";
        // The imply annotation must already exist, since the test action is added by inserting its
        // id at the front of that list.
        ASSERT_TRUE(policy.contains(imply));
        policy.replace(imply, imply + "com.tarnwell.corvane.gateway.test-probe ");
        // The appended action gives the probe the same auth_admin_keep defaults and binds it to
        // the probe's path for pkexec.
        policy.replace("</policyconfig>",
            "  <action id=\"com.tarnwell.corvane.gateway.test-probe\">\n"
            "    <description>probe</description><message>probe</message>\n"
            "    <defaults><allow_any>auth_admin_keep</allow_any>"
            "<allow_inactive>auth_admin_keep</allow_inactive>"
            "<allow_active>auth_admin_keep</allow_active></defaults>\n"
            "    <annotate key=\"org.freedesktop.policykit.exec.path\">"
                + kProbe.toUtf8()
                + "</annotate>\n"
                  "  </action>\n</policyconfig>");
        writeFile(kWork + QStringLiteral("/com.tarnwell.corvane.gateway.policy"), policy);
        // polkit is started with this altered copy, not the shipped file.
        ASSERT_TRUE(startPolkit({kWork + QStringLiteral("/com.tarnwell.corvane.gateway.policy")}));
    }

    void SetUp() override
    {
        if (!std::getenv("CORVANE_SANDBOX"))
            GTEST_SKIP() << "needs the test sandbox (tests/sandbox/sandbox) for polkitd and the test users";
        QFile::remove(kProbeOut);
        QFile::remove(kProbeExit);
        QFile::remove(kAgentLog);
        // Removes a rule left by an earlier test, so each test starts from the policy defaults.
        ASSERT_TRUE(setRule({}));
    }
};

TEST_F(AuthPolkitTest, GrantedRequestRunsTheCommandAsRootWithAtMost19Arguments)
{
    ASSERT_TRUE(setRule(QStringLiteral("YES")));
    QStringList many;
    // Each argument holds a blank, a semicolon and $HOME, so any shell splitting or expansion on
    // the way would change what the probe records.
    for (int i = 1; i <= 25; ++i)
        many << QStringLiteral("arg %1;$HOME").arg(i);
    const struct {
        const char *what;
        QStringList args;
        QStringList arrive;
    } cases[] = {
        {"no arguments", {}, {}},
        {"one argument, blanks and all", {QStringLiteral("two words *")}, {QStringLiteral("two words *")}},
        {"25 arguments", many, many.mid(0, 19)},
    };
    Driver driver;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(kProbeOut);
        const Reply r = driver.run(QStringList {QStringLiteral("exec"), kProbe} + c.args);
        EXPECT_EQ(r.result, "1");
        EXPECT_EQ(r.beeps, 0);
        EXPECT_TRUE(r.console.isEmpty()) << qPrintable(r.console.join('\n'));
        // The expected record is "0" for root, the count, then the arguments, for example "0\n0\n"
        // with none; for 25 arguments only the first 19 arrive.
        const QString expected =
            (QStringList {QStringLiteral("0"), QString::number(c.arrive.size())} + c.arrive).join(QLatin1Char('\n'))
            + QLatin1Char('\n');
        EXPECT_EQ(QString::fromUtf8(readFile(kProbeOut)), expected);
    }
}

TEST_F(AuthPolkitTest, CommandExitingNonZeroIsAFailureWithBeepAndConsoleLine)
{
    ASSERT_TRUE(setRule(QStringLiteral("YES")));
    // The probe now runs and exits with status 3, which the driver reports in its console line.
    writeFile(kProbeExit, "3\n");
    Driver driver;
    const Reply r = driver.run({QStringLiteral("exec"), kProbe, QStringLiteral("x")});
    EXPECT_EQ(r.result, "0");
    EXPECT_EQ(r.beeps, 1);
    EXPECT_EQ(r.console, QStringList {QStringLiteral("Error 3 in AuthorizationExecuteWithPrivileges")});
    EXPECT_TRUE(QFile::exists(kProbeOut)) << "the probe should have run";
}

TEST_F(AuthPolkitTest, RefusedRightIsFalseWithoutBeepOrConsoleLineAndRunsNothing)
{
    const struct {
        const char *what;
        const char *rule;      // polkit.Result for corvadmin, or none (policy default)
        const char *agentMode; // the dialog's answer, or no agent at all
    } cases[] = {
        {"rule refuses", "NO", nullptr},
        {"no agent to show the dialog", "", nullptr},
        {"dialog dismissed", "", "dismiss"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The log is cleared per case so agentRequests counts only this case's dialog.
        QFile::remove(kAgentLog);
        ASSERT_TRUE(setRule(QString::fromLatin1(c.rule)));
        Driver driver;
        std::unique_ptr<Agent> agent;
        if (c.agentMode) {
            // The agent is created after the driver because it registers for the driver's pid.
            agent = std::make_unique<Agent>(driver.pid, c.agentMode);
            ASSERT_TRUE(agent->registered);
        }
        const Reply r = driver.run({QStringLiteral("exec"), kProbe, QStringLiteral("x")});
        EXPECT_EQ(r.result, "0");
        EXPECT_EQ(r.beeps, 0);
        EXPECT_TRUE(r.console.isEmpty()) << qPrintable(r.console.join('\n'));
        EXPECT_TRUE(r.notifications.isEmpty());
        EXPECT_FALSE(QFile::exists(kProbeOut)) << "the probe ran";
        if (c.agentMode) {
            EXPECT_EQ(agentRequests(), 1) << "one dialog, dismissed";
        }
    }
}

TEST_F(AuthPolkitTest, OneDialogCoversEveryLaterRequestAndCommand)
{
    // Policy default (auth_admin_keep): the first request needs a dialog.
    Driver driver;
    Agent agent(driver.pid, "approve");
    ASSERT_TRUE(agent.registered);

    // isauth checks without interaction, so under the default it is refused and must not reach the
    // agent.
    EXPECT_EQ(driver.run({QStringLiteral("isauth"), QStringLiteral("/usr/sbin/chown")}).result, "0");
    EXPECT_EQ(agentRequests(), 0) << "the check without interaction asked";

    const Reply first = driver.run({QStringLiteral("auth"), QStringLiteral("/usr/sbin/chown")});
    EXPECT_EQ(first.result, "1");
    EXPECT_EQ(agentRequests(), 1);
    EXPECT_EQ(first.notifications, QStringList {QString::fromLatin1("BLAuthenticatedNotification")});

    // A different command is granted by the right kept from the first dialog, and no second
    // notification goes out.
    const Reply again = driver.run({QStringLiteral("auth"), QStringLiteral("/bin/chmod")});
    EXPECT_EQ(again.result, "1");
    EXPECT_TRUE(again.notifications.isEmpty());

    // pkexec is granted through the kept right: the installer at its
    // installed path (as the first start runs it, with what it installs
    // beside it) and the probe run without a dialog.
    const QString installed = QStringLiteral("/usr/lib/corvane-gateway/Contents");
    const QString installer = installed + QStringLiteral("/Resources/corvaneinstall");
    // The bundle's resources are copied to the installed path so that pkexec's exec.path for the
    // installer matches.
    ASSERT_EQ(std::system(("rm -rf " + installed + " && mkdir -p " + installed
                  + " && cp -r " CORVANE_BUNDLE_DIR "/Contents/Resources " + installed + "/")
                              .toUtf8()
                              .constData()),
        0);
    const Reply install = driver.run({QStringLiteral("exec"), installer});
    EXPECT_EQ(install.result, "1") << qPrintable(install.console.join('\n'));
    struct stat helper { };
    ASSERT_EQ(::lstat("/Library/Application Support/Tarnwell/corvanehelper_v2", &helper), 0);
    EXPECT_EQ(helper.st_uid, 0u);
    // The installed helper must be owned by root and set-user-ID, mode 04755.
    EXPECT_EQ(helper.st_mode & 07777, 04755u);
    EXPECT_EQ(driver.run({QStringLiteral("exec"), kProbe}).result, "1");
    EXPECT_EQ(readFile(kProbeOut), "0\n0\n");
    EXPECT_EQ(agentRequests(), 1) << "asked again after the grant";
}

TEST_F(AuthPolkitTest, NotificationsGoOutOnceEach)
{
    ASSERT_TRUE(setRule(QStringLiteral("YES")));
    Driver driver;
    const QStringList authenticated {QStringLiteral("BLAuthenticatedNotification")};
    const QStringList deauthenticated {QStringLiteral("BLDeauthenticatedNotification")};
    const QStringList none;

    EXPECT_EQ(driver.run({QStringLiteral("deauth")}).notifications, none) << "nothing held yet";
    EXPECT_EQ(driver.run({QStringLiteral("isauth"), QStringLiteral("/bin/cp")}).notifications, none);
    // The first grant for the process sends the authenticated notification.
    EXPECT_EQ(driver.run({QStringLiteral("fetch"), QStringLiteral("/bin/cp")}).notifications, authenticated);
    EXPECT_EQ(driver.run({QStringLiteral("auth"), QStringLiteral("/bin/cp")}).notifications, none)
        << "authenticate while granted needs no request";
    EXPECT_EQ(driver.run({QStringLiteral("deauth")}).notifications, deauthenticated);
    EXPECT_EQ(driver.run({QStringLiteral("deauth")}).notifications, none);
    // fetchPassword never creates the reference; isAuthenticated does.
    EXPECT_EQ(driver.run({QStringLiteral("fetch"), QStringLiteral("/bin/cp")}).result, "0");
    EXPECT_EQ(driver.run({QStringLiteral("isauth"), QStringLiteral("/bin/cp")}).result, "1");
    // destroy sends the deauthenticated notification because the isauth before it left the right
    // held again.
    EXPECT_EQ(driver.run({QStringLiteral("destroy")}).notifications, deauthenticated);
}

TEST_F(AuthPolkitTest, EmptyCommandListIsNeverGranted)
{
    ASSERT_TRUE(setRule(QStringLiteral("YES")));
    Driver driver;
    Agent agent(driver.pid, "approve");
    ASSERT_TRUE(agent.registered);
    // Even with a granting rule and an approving agent, each operation without a command is
    // refused without a notification or dialog.
    for (const char *op : {"isauth", "fetch", "auth"}) {
        const Reply r = driver.run({QString::fromLatin1(op)});
        EXPECT_EQ(r.result, "0") << op;
        EXPECT_TRUE(r.notifications.isEmpty()) << op;
    }
    EXPECT_EQ(agentRequests(), 0);
}

TEST_F(AuthPolkitTest, KeptRightGrantsNoPkexecOfOtherPrograms)
{
    // An administrator authenticated once (the right is kept for the
    // process); with no agent left to ask, pkexec of a program that is not
    // ours, such as /bin/kill, is refused rather than granted through our
    // right, while the installer at its installed path still is.
    const QString program = kWork + QStringLiteral("/corvtestd");
    // A copy of sleep under our work directory; a copy left by an earlier run is accepted.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program) || QFile::exists(program));
    const QByteArray path = program.toLocal8Bit();
    char *argv[] = {const_cast<char *>(path.constData()), const_cast<char *>("300"), nullptr};
    pid_t pid = 0;
    // It sleeps 300 s, long enough to still be running when kill is tried.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);

    Driver driver;
    {
        Agent agent(driver.pid, "approve");
        ASSERT_TRUE(agent.registered);
        // Authenticating once keeps the right for the driver; the agent then ends with this scope.
        ASSERT_EQ(driver.run({QStringLiteral("auth"), QStringLiteral("/bin/kill")}).result, "1");
    }
    const Reply killed = driver.run({QStringLiteral("exec"), QStringLiteral("/bin/kill"), QString::number(pid)});
    EXPECT_EQ(killed.result, "0");
    // WNOHANG returning 0 means the program is still running.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the program was ended as root through our right";
    EXPECT_EQ(driver.run({QStringLiteral("exec"), kProbe}).result, "1") << "an implied action of ours";
    // The program is ended and reaped whatever the checks found.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Stops polkit, and starts it again when done however the test ends, so the
// tests after it (in any order) find it as they expect. "At once" is well
// below the 25 s a D-Bus call waits for an answer that does not come.
TEST_F(AuthPolkitTest, WithoutPolkitEveryRequestIsFalseAtOnce)
{
    // Its destructor runs at scope exit even when an ASSERT returns early, restarting polkit with
    // the test policy.
    struct Restart {
        ~Restart() { EXPECT_TRUE(startPolkit({kWork + QStringLiteral("/com.tarnwell.corvane.gateway.policy")})); }
    } restart;
    ASSERT_TRUE(startPolkit({QStringLiteral("--stop")}));
    {
        Driver driver;
        const QStringList ops[] = {
            {QStringLiteral("isauth"), QStringLiteral("/bin/mkdir")},
            {QStringLiteral("fetch"), QStringLiteral("/bin/mkdir")},
            {QStringLiteral("auth"), QStringLiteral("/bin/mkdir")},
            {QStringLiteral("exec"), kProbe},
            {QStringLiteral("exec"), QStringLiteral("/bin/mkdir"), kWork + QStringLiteral("/made")},
        };
        for (const QStringList &op : ops) {
            const Reply r = driver.run(op);
            EXPECT_EQ(r.result, "0") << qPrintable(op.join(' '));
            // Each request must answer within 10 s.
            EXPECT_LT(r.ms, 10000) << qPrintable(op.join(' '));
            EXPECT_EQ(r.beeps, 0) << qPrintable(op.join(' '));
            EXPECT_TRUE(r.console.isEmpty()) << qPrintable(op.join(' '));
        }
        EXPECT_FALSE(QFile::exists(kProbeOut));
        EXPECT_FALSE(QFile::exists(kWork + QStringLiteral("/made")));
    }
}

} // namespace
