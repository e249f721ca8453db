// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-gateway-cli driven as its users would, on a throw-away machine:
// the administrator corvadmin, an ordinary user corvuser, and root by sudo,
// with the real set-user-id helper and the real daemon.
#include "testutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace t = corvane::test;

namespace {

// Not under /tmp: the installer installs only from a folder of root's alone.
const std::string kBundle = "/opt/cli-bundle";
// The CLI under test: SetUpTestSuite copies the built program here, and each cli() call runs this
// copy, not the build output.
const std::string kCli = kBundle + "/Contents/bin/corvane-gateway-cli";
// Preferences file the CLI writes. Tests check that its owner stays corvadmin and that its bytes
// are unchanged by refused input.
const std::string kPrefs = "/Library/Preferences/com.tarnwell.corvane.gateway.plist";
// Run-control file that apply writes. Tests compare it with exact text; stopDaemon points HOME at
// the same folder.
const std::string kRunControl = "/private/var/root/.fetchmailrc";
// Each cli() call overwrites it, so input from one call never reaches the next.
const std::string kStdin = "/tmp/cli-stdin";

// ASSERT_EQ inside a helper records a fatal failure but returns only from sh, so the calling test
// goes on after a failed command.
void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs the CLI as `user` ("" for root) with `input` on standard input.
t::RunResult cli(const std::string &user, const std::vector<std::string> &args, const std::string &input = "",
    const std::vector<std::string> &extraEnv = {})
{
    // Mode 0644 because the redirection below is done by the shell running as `user`, which must
    // be able to read the file; an empty input gives an empty file, not the previous call's text.
    t::writeFile(kStdin, input, 0644);
    // The shell gets kCli as $0 and the arguments as "$@", and exec replaces it with the CLI. The
    // CLI is then the process run as `user`, with standard input from kStdin and not a terminal;
    // the tests that expect exit 6 for an unconfirmed delete or import depend on that.
    std::vector<std::string> argv {"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + kStdin, kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    t::RunOptions o;
    o.user = user;
    o.timeoutSeconds = 60;
    // A fixed environment for every user. HOME is /tmp whoever runs, and AddressSanitizer's leak
    // report is turned off through ASAN_OPTIONS.
    o.env = {t::kFixedPath, "HOME=/tmp", "ASAN_OPTIONS=detect_leaks=0"};
    // Added after the fixed entries, e.g. the SUDO_UID and SUDO_GID that
    // SudoKeepsTheAdministratorsPreferences passes when running as root.
    o.env.insert(o.env.end(), extraEnv.begin(), extraEnv.end());
    return t::run(argv, o);
}

std::string slurp(const std::string &path)
{
    // A missing file reads as "", so contains() on it is false and an EXPECT_EQ against text
    // fails, not crashes.
    return t::readFile(path).value_or("");
}

bool contains(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

// Each test starts from a fresh install that SetUp prepares. Tests that need the helper and
// startup item call preinstall(); tests that need an account call addHome().
class CliTest : public ::testing::Test {
protected:
    // Runs once for the suite. Outside the sandbox it does nothing, and SetUp then skips each
    // test.
    static void SetUpTestSuite()
    {
        if (!t::inSandbox())
            return;
        sh(t::sourcePath("tests/sandbox/start-polkit") + " >/dev/null");
        // The administrator may run the installer through pkexec.
        t::writeFile("/tmp/cli-test.rules",
            "polkit.addRule(function(action, subject) {\n"
            "  if (subject.user == \"corvadmin\" && (action.id.indexOf(\"com.tarnwell.\") == 0 ||\n"
            "      action.id == \"org.freedesktop.policykit.exec\"))\n"
            "    return polkit.Result.YES;\n});\n");
        // Second run of the same script installs the rule read from standard input as
        // 10-cli-test.rules. The rule grants corvadmin the actions with the suite's id prefix and
        // pkexec, and nobody else.
        sh(t::sourcePath("tests/sandbox/start-polkit") + " --rule 10-cli-test.rules < /tmp/cli-test.rules");
        sh("install -m 644 " + t::sourcePath("platform/linux/rc.common") + " /etc/rc.common");
        // Builds a bundle at kBundle from the CLI and bundle paths given as CORVANE_CLI and
        // CORVANE_BUNDLE_DIR: the CLI in Contents/bin and the resources beside it. a+rX lets every
        // test user read the files and run the program.
        sh("rm -rf " + kBundle + " && mkdir -p " + kBundle + "/Contents/bin " + kBundle + "/Contents/Resources && cp "
            + CORVANE_CLI + " " + kCli + " && cp -r " + CORVANE_BUNDLE_DIR + "/Contents/Resources/. " + kBundle
            + "/Contents/Resources/ && chmod -R a+rX " + kBundle);
    }

    void SetUp() override
    {
        if (!t::inSandbox())
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox";
        // Stops a daemon left by an earlier test before its files are removed below.
        stopDaemon();
        // Removes preferences, the switch file and root's home, so no test sees another's accounts
        // or run-control file.
        sh("rm -rf /Library/* /etc/corvaneconfig /private/var/root");
        // Group sudo and mode 2775 make the folders writable by the group and, through the
        // set-group-id bit, give new files group sudo. That is how corvadmin, but not corvuser,
        // can write preferences. Root's home is recreated for root alone (700).
        sh("mkdir -p '/Library/Preferences' '/Library/Application Support' && chown root:sudo /Library/* && "
           "chmod 2775 /Library/* && install -d -m 700 /private/var/root");
    }

    void TearDown() override { stopDaemon(); }

    // --quit with HOME at root's home reaches the daemon started from that home. Output and exit
    // status are ignored, because usually nothing runs.
    static void stopDaemon() { std::system("HOME=/private/var/root/ /usr/bin/fetchmail --quit >/dev/null 2>&1"); }

    // Installs the set-user-id helper and a root-owned startup item.
    // MissingHelperIsInstalledThroughPolkit skips this call so that the helper is absent.
    static void preinstall()
    {
        t::installHelper();
        sh("mkdir -p /Library/StartupItems && cp -r " + std::string(CORVANE_BUNDLE_DIR)
            + "/Contents/Resources/CorvaneGateway /Library/StartupItems/ && chown -R root:root /Library/StartupItems");
    }

    // Creates the account "home" as corvadmin, with a password holding a double quote given on
    // standard input. Later checks look at how that quote is written and that it is never printed.
    static void addHome()
    {
        const t::RunResult r = cli("corvadmin",
            {"add", "home", "--server", "127.0.0.1", "--user", "joe", "--protocol", "pop3", "--keep", "--smtp-host",
                "localhost", "--password-stdin"},
            "pa\"ss\n");
        ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    }
};

TEST_F(CliTest, AdministratorAddsAppliesStartsAndStops)
{
    preinstall();
    addHome();
    const struct stat prefs = t::statOf(kPrefs);
    // The account's creator owns the preferences.
    EXPECT_EQ(prefs.st_uid, getpwnam("corvadmin")->pw_uid);

    t::RunResult r = cli("corvadmin", {"--json", "list"});
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"name\": \"home\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"passwordSet\": true")) << r.out;
    // The password in the escaped form a JSON listing would use is absent from the output.
    EXPECT_FALSE(contains(r.out, "pa\\\"ss")) << "the password is never shown: " << r.out;

    // A fresh install's postmaster.
    EXPECT_TRUE(contains(r.out, "\"postmaster\": \"postmaster\"")) << r.out;

    r = cli("corvadmin", {"apply"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    const std::string rc = slurp(kRunControl);
    EXPECT_TRUE(contains(rc, "poll 127.0.0.1 proto POP3\n")) << rc;
    // The quote in the password is written as the escape \x22 inside the quoted pass value; lines
    // of an account start with a tab.
    EXPECT_TRUE(contains(rc, "\tuser joe with pass \"pa\\x22ss\" to * here keep\n")) << rc;

    // Everything to the local user, with options; show prints them back.
    r = cli("corvadmin",
        {"edit", "home", "--deliver", "user", "--local-user", "joe", "--keep", "--fetch-all", "--timeout", "60",
            "--sslproto", "", "--antispam", "571,550"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    // A warning only: the SMTP host may know joe.
    EXPECT_TRUE(contains(r.err, "Warning: There is no user \u201Cjoe\u201D on this machine")) << r.err;
    // show prints the delivery back in words, and the empty sslproto as "" with a note.
    r = cli("corvadmin", {"show", "home"});
    EXPECT_TRUE(contains(r.out, "everything to the local user joe over SMTP")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"\" (no STARTTLS)")) << r.out;
    // The postmaster is not needed then: an empty one is left out.
    ASSERT_EQ(cli("corvadmin", {"set", "postmaster", ""}).exitCode(), 0);
    ASSERT_EQ(cli("corvadmin", {"set", "bouncemail", "off"}).exitCode(), 0);
    r = cli("corvadmin", {"apply"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    // The whole file. With the postmaster empty no postmaster line is written, bouncemail off
    // gives "set no bouncemail", and the options follow the poll line in the order smtphost,
    // sslproto, antispam.
    EXPECT_EQ(slurp(kRunControl),
        "#Created by Corvane Gateway\nset syslog\nset daemon 3600\nset no bouncemail\n\n"
        "poll 127.0.0.1 proto POP3 timeout 60\n"
        "\tuser joe with pass \"pa\\x22ss\" is joe here keep fetchall\n"
        "\tsmtphost localhost\n"
        "\tsslproto \"\"\n"
        "\tantispam 571 550\n\n");
    // Sorting again, under the empty postmaster: refused, the account named.
    ASSERT_EQ(cli("corvadmin", {"edit", "home", "--deliver", "sort", "--keep"}).exitCode(), 0);
    r = cli("corvadmin", {"apply"});
    // Exit 3 is the refusal of invalid settings; the message names the account that needs the
    // postmaster.
    EXPECT_EQ(r.exitCode(), 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "The postmaster is empty, but \u201Chome\u201D sorts mail by recipient")) << r.err;
    ASSERT_EQ(cli("corvadmin", {"set", "postmaster", "postmaster"}).exitCode(), 0);
    // Empty values and --no-sslproto clear the options again, so the next apply succeeds.
    ASSERT_EQ(cli("corvadmin", {"edit", "home", "--no-sslproto", "--antispam", "", "--timeout", ""}).exitCode(), 0);
    r = cli("corvadmin", {"apply"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;

    r = cli("corvadmin", {"check-now"});
    // Before start there is no daemon to wake, so check-now exits 1.
    EXPECT_EQ(r.exitCode(), 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "The gateway is not running")) << r.err;

    r = cli("corvadmin", {"start"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    r = cli("corvadmin", {"check-now"});
    EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;
    r = cli("corvadmin", {"--json", "status"});
    EXPECT_TRUE(contains(r.out, "\"running\": true")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"gateway\": \"on\"")) << r.out;
    // No check has been recorded yet, so lastCheck is JSON null.
    EXPECT_TRUE(contains(r.out, "\"lastCheck\": null")) << r.out;

    // A change while the daemon runs: apply stops it, writes, starts it again.
    r = cli("corvadmin", {"set", "interval", "15m"});
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    // Applying while the daemon runs must leave it running; 15m is written as 15 × 60 = 900
    // seconds.
    r = cli("corvadmin", {"apply"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    EXPECT_TRUE(contains(slurp(kRunControl), "set daemon 900\n"));
    r = cli("corvadmin", {"--json", "status"});
    EXPECT_TRUE(contains(r.out, "\"running\": true")) << r.out;

    r = cli("corvadmin", {"stop"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    r = cli("corvadmin", {"--json", "status"});
    EXPECT_TRUE(contains(r.out, "\"running\": false")) << r.out;
    // stop writes the switch file with MAILGATEWAY=-NO-.
    EXPECT_EQ(slurp("/etc/corvaneconfig"), "MAILGATEWAY=-NO-\n");
}

TEST_F(CliTest, StatusShowsEachAccountsLastCheckFromTheMailLog)
{
    for (const char *name : {"alice", "carol", "dave"}) {
        const t::RunResult r = cli("corvadmin",
            {"add", name, "--server", "mail.test", "--user", name, "--protocol", "pop3", "--password-stdin"}, "pw\n");
        ASSERT_EQ(r.exitCode(), 0) << r.err;
    }
    // Saves any existing mail log; errors are ignored and the command always succeeds.
    sh("mkdir -p /var/log && cp /var/log/mail.log /tmp/cli-mail.log.saved 2>/dev/null; true");
    // One line not from fetchmail, a success for alice with 2 messages, and an authentication
    // failure for carol. dave has no line.
    t::writeFile("/var/log/mail.log",
        "Dec 12 22:20:40 vm postfix/smtpd[90]: connect from localhost[127.0.0.1]\n"
        "2026-12-12T22:20:40.263637+00:00 vm fetchmail[186]: 2 messages for alice at mail.test (1259 "
        "octets).\n"
        "2026-12-12T22:20:42.117561+00:00 vm fetchmail[186]: Authorization failure on carol@mail.test\n"
        "2026-12-12T22:20:42.120379+00:00 vm fetchmail[186]: Query status=3 (AUTHFAIL)\n",
        0644);
    t::RunResult r = cli("corvadmin", {"status"});
    // Restored right after the one call that reads it and before any ASSERT, so the real log comes
    // back even when the checks below fail.
    sh("mv /tmp/cli-mail.log.saved /var/log/mail.log 2>/dev/null || rm -f /var/log/mail.log");
    // Exit 8 when an account's last check failed.
    ASSERT_EQ(r.exitCode(), 8) << "an account is failing: " << r.err;
    EXPECT_TRUE(contains(r.out, "alice  (POP3 mail.test)  last check 2026-12-12T22:20:40")) << r.out;
    EXPECT_TRUE(contains(r.out, ": OK, 2 messages\n")) << r.out;
    EXPECT_TRUE(contains(r.out, ": authentication failed\n      Authorization failure on carol@mail.test\n")) << r.out;
    // An account absent from the log is shown as not checked yet.
    EXPECT_TRUE(contains(r.out, "dave  (POP3 mail.test)  not checked yet\n")) << r.out;
}

TEST_F(CliTest, EditRenameDeleteKeepTheSheetsCouplings)
{
    addHome();
    // The qmail setting fixes the envelope header, as the sheet's check box does.
    t::RunResult r = cli("corvadmin", {"edit", "home", "--qvirtual", "vd-", "--fetch-all"});
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    r = cli("corvadmin", {"--json", "show", "home"});
    EXPECT_TRUE(contains(r.out, "\"envelope\": \"Delivered-To:\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"fetchAll\": true")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"keep\": false")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"passwordSet\": true")) << "edit keeps the password: " << r.out;
    r = cli("corvadmin", {"edit", "home", "--envelope", "X-To:"});
    // With qmail on, another envelope header is refused as bad usage (exit 2).
    EXPECT_EQ(r.exitCode(), 2) << r.err;
    r = cli("corvadmin", {"edit", "home", "--no-qmail"});
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    r = cli("corvadmin", {"--json", "show", "home"});
    EXPECT_TRUE(contains(r.out, "\"envelope\": \"Received:\"")) << r.out;
    // Turning qmail off returns the envelope to Received: and marks it as the default.
    EXPECT_TRUE(contains(r.out, "\"defaultEnvelope\": true")) << r.out;

    // The account test of the sheet: nothing listens on the POP3 port here.
    r = cli("corvadmin", {"--json", "test", "home"});
    // With nothing listening the test exits 1, and its message starts with the account's name.
    EXPECT_EQ(r.exitCode(), 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\"error\": \"failed\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"message\": \"home: ")) << r.out;

    EXPECT_EQ(cli("corvadmin", {"rename", "home", "office"}).exitCode(), 0);
    // After the rename the old name is unknown (exit 1).
    EXPECT_EQ(cli("corvadmin", {"show", "home"}).exitCode(), 1);
    r = cli("corvadmin", {"delete", "office"});
    // Standard input is a file, not a terminal, so without --yes the delete is not confirmed (exit
    // 6).
    EXPECT_EQ(r.exitCode(), 6) << "no terminal and no --yes: " << r.err;
    EXPECT_EQ(cli("corvadmin", {"delete", "office", "--yes"}).exitCode(), 0);
    r = cli("corvadmin", {"list"});
    // list prints nothing when there are no accounts.
    EXPECT_EQ(r.out, "");
}

TEST_F(CliTest, BadInputIsRefusedWithTheSheetsMessages)
{
    addHome();
    // Taken before the cases so the last check can show that no refused add changed the file.
    const std::string before = slurp(kPrefs);
    // Arguments appended to `base`, text for standard input, expected exit code, and a part of the
    // message expected on standard error.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exit;
        std::string message;
    };
    const std::vector<std::string> base {"add", "x", "--password-stdin"};
    // Exit 3 for field values the account sheet would refuse, exit 2 for misuse of options:
    // conflicting flags, unknown words, a password on the command line.
    const Case cases[] = {
        {{"--server", "", "--user", "u"}, "", 3, "The field \u201CServer\u201D must not be empty."},
        {{"--server", "s"}, "", 3, "The field \u201CUser name\u201D must not be empty."},
        {{"--server", "s", "--user", "u", "--smtp-host", "a\tb"}, "", 3,
            "The field \u201CSMTP host\u201D holds a line break or another control character."},
        {{"--server", "s", "--user", "u"}, "two\nlines\n", 3,
            "The field \u201CPassword\u201D holds a line break or another control character."},
        {{"--server", "s", "--user", "u"}, "\u20AC", 3, "a password may hold only ISO 8859-1 (Latin-1) characters."},
        {{"--server", "s", "--user", "u", "--port", "70000"}, "", 3,
            "The field \u201CPort\u201D must be empty (the protocol's default port) or a number from 1 to 65535."},
        {{"--server", "s", "--user", "u", "--fingerprint", "zz"}, "", 3,
            "The field \u201CCertificate fingerprint\u201D must be the server certificate's MD5 fingerprint"},
        {{"--server", "s", "--user", "u", "--keep", "--no-keep"}, "", 2, "--no-keep excludes --keep"},
        {{"--server", "s", "--user", "u", "--deliver", "program", "--local-user", "joe", "--program", "/bin/sh"}, "", 3,
            "The field \u201CDelivery program\u201D must be one of procmail, maildrop"},
        {{"--server", "s", "--user", "u", "--deliver", "user"}, "", 3,
            "The field \u201CLocal user\u201D must not be empty"},
        {{"--server", "s", "--user", "u", "--sslkey", "/root/k"}, "", 3,
            "The field \u201CClient key\u201D must lie under /etc/ssl/private/ or /etc/fetchmail/."},
        {{"--server", "s", "--user", "u", "--deliver", "mailbox"}, "", 2, "unknown delivery"},
        {{"--server", "s", "--user", "u", "--protocol", "smtp"}, "", 2, "unknown protocol"},
        {{"--server", "s", "--user", "u", "--password", "secret"}, "", 2, "never taken on the command line"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const t::RunResult r = cli("corvadmin", args, c.input);
        EXPECT_EQ(r.exitCode(), c.exit) << c.message << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // A taken name, and the same refusal for scripts.
    t::RunResult r = cli("corvadmin", {"--json", "add", "home", "--server", "s", "--user", "u", "--password-stdin"});
    EXPECT_EQ(r.exitCode(), 3);
    EXPECT_TRUE(contains(r.out, "\"error\": \"invalid\"")) << r.out;
    EXPECT_EQ(slurp(kPrefs), before) << "nothing refused reaches the preferences";
}

TEST_F(CliTest, OrdinaryUserIsRefused)
{
    preinstall();
    // Without preferences corvuser may look, but not write.
    t::RunResult r = cli("corvuser", {"add", "x", "--server", "s", "--user", "u", "--password-stdin"}, "pw\n");
    EXPECT_EQ(r.exitCode(), 4) << r.err;
    addHome();
    // Once preferences exist, reading and applying are refused to corvuser too.
    for (const std::vector<std::string> &args :
        {std::vector<std::string> {"list"}, {"apply"}, {"set", "verbose", "on"}}) {
        r = cli("corvuser", args);
        EXPECT_EQ(r.exitCode(), 4) << args[0] << ": " << r.err;
    }
    for (const char *command : {"start", "stop"}) {
        r = cli("corvuser", {command});
        EXPECT_EQ(r.exitCode(), 4) << command << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "Only root and members of the group sudo")) << r.err;
    }
    // Neither the switch file nor the run-control file was created by any refused command.
    EXPECT_FALSE(t::readFile("/etc/corvaneconfig")) << "no switch was touched";
    EXPECT_FALSE(t::readFile(kRunControl));
}

// Groups called wheel or admin make no administrator on Debian (sudoers and
// polkit name group sudo alone), and none here.
TEST_F(CliTest, WheelAndAdminGroupsAreNotAdministrators)
{
    preinstall();
    addHome();
    // -f and the id check let this run again in a sandbox where the groups or user already exist;
    // corvwheel gets no home.
    sh("groupadd -f wheel && groupadd -f admin && (id corvwheel >/dev/null 2>&1 || useradd -M -d /nonexistent -s "
       "/bin/sh -G wheel,admin corvwheel)");
    // apply stops earlier: the preferences are the administrators' alone.
    EXPECT_EQ(cli("corvwheel", {"apply"}).exitCode(), 4);
    for (const char *command : {"start", "stop", "check-now"}) {
        const t::RunResult r = cli("corvwheel", {command});
        EXPECT_EQ(r.exitCode(), 4) << command << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "Only root and members of the group sudo")) << r.err;
    }
    EXPECT_FALSE(t::readFile("/etc/corvaneconfig")) << "no switch was touched";
    EXPECT_FALSE(t::readFile(kRunControl));
}

// An ordinary user's own fetchmail daemon, running throughout, is never the
// gateway's: status says not running, apply neither stops nor switches,
// start and stop act on root's daemon alone, the user's runs on.
TEST_F(CliTest, AUsersOwnDaemonIsNeverTheGateways)
{
    preinstall();
    addHome();
    // A home of corvuser's own with a run-control file only that user may read.
    sh("rm -rf /tmp/corvuser-home && install -d -o corvuser -g corvuser /tmp/corvuser-home && printf 'poll "
       "127.0.0.1 proto pop3 user u password p\\n' > /tmp/corvuser-home/.fetchmailrc && chown corvuser "
       "/tmp/corvuser-home/.fetchmailrc && chmod 600 /tmp/corvuser-home/.fetchmailrc");
    // Starts fetchmail as corvuser with a 300 second interval; it writes its pid into that home.
    sh("setpriv --reuid=corvuser --regid=corvuser --init-groups env HOME=/tmp/corvuser-home /usr/bin/fetchmail -d "
       "300 </dev/null >/dev/null 2>&1");
    std::string usersPid;
    // Polls the pid file up to 100 times at 50 ms, about 5 seconds, keeping only its first line.
    for (int i = 0; i < 100 && usersPid.empty(); ++i) {
        usersPid = slurp("/tmp/corvuser-home/.fetchmail.pid");
        usersPid = usersPid.substr(0, usersPid.find('\n'));
        if (usersPid.empty())
            usleep(50000);
    }
    ASSERT_FALSE(usersPid.empty()) << "the user's daemon did not start";
    // Signal 0 only checks that the process still exists.
    const auto usersRuns = [&] { return ::kill(std::atoi(usersPid.c_str()), 0) == 0; };

    t::RunResult r = cli("corvadmin", {"--json", "status"});
    EXPECT_TRUE(contains(r.out, "\"running\": false")) << r.out;
    r = cli("corvadmin", {"apply"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    // Since the gateway's daemon was not running, apply neither starts it nor writes the switch
    // file.
    EXPECT_FALSE(t::readFile("/etc/corvaneconfig")) << "apply switched the gateway";

    r = cli("corvadmin", {"--json", "start"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    // Root's daemon writes this pid file; its first line is the pid that start and status must
    // report.
    std::string rootsPid = slurp("/var/run/fetchmail.pid");
    rootsPid = rootsPid.substr(0, rootsPid.find('\n'));
    ASSERT_FALSE(rootsPid.empty());
    EXPECT_NE(rootsPid, usersPid);
    EXPECT_TRUE(contains(r.out, "\"pid\": " + rootsPid)) << r.out;
    r = cli("corvadmin", {"--json", "status"});
    EXPECT_TRUE(contains(r.out, "\"pid\": " + rootsPid)) << r.out;

    r = cli("corvadmin", {"stop"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    r = cli("corvadmin", {"--json", "status"});
    EXPECT_TRUE(contains(r.out, "\"running\": false")) << r.out;
    EXPECT_EQ(slurp("/etc/corvaneconfig"), "MAILGATEWAY=-NO-\n");
    r = cli("corvadmin", {"check-now"});
    // After stop only the user's daemon runs, and check-now does not take it for the gateway's.
    EXPECT_EQ(r.exitCode(), 1) << "nothing of the gateway's to wake: " << r.out << r.err;
    EXPECT_TRUE(usersRuns()) << "the user's daemon was ended";
    ::kill(std::atoi(usersPid.c_str()), SIGTERM);
}

TEST_F(CliTest, SudoKeepsTheAdministratorsPreferences)
{
    preinstall();
    addHome();
    const passwd *admin = getpwnam("corvadmin");
    // The variables sudo sets for the invoking user. cli("") runs as root with them added.
    const std::vector<std::string> sudoEnv {
        "SUDO_UID=" + std::to_string(admin->pw_uid), "SUDO_GID=" + std::to_string(admin->pw_gid)};
    t::RunResult r = cli("", {"set", "postmaster", "hostmaster"}, "", sudoEnv);
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    // A write as root keeps corvadmin as owner, so the administrator can still read the file.
    EXPECT_EQ(t::statOf(kPrefs).st_uid, admin->pw_uid) << "still readable by the administrator";
    r = cli("", {"apply"}, "", sudoEnv);
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_TRUE(contains(slurp(kRunControl), "set postmaster \"hostmaster\"\n"));
    r = cli("corvadmin", {"--json", "list"});
    EXPECT_TRUE(contains(r.out, "\"postmaster\": \"hostmaster\"")) << r.out;
}

TEST_F(CliTest, MissingHelperIsInstalledThroughPolkit)
{
    // The bundle's own installer, which this test depends on: run through
    // pkexec as the command line runs it.
    const std::string installer = kBundle + "/Contents/Resources/corvaneinstall";
    // Without the installer this test cannot run, so it stops here with the hint.
    ASSERT_TRUE(t::readFile(installer)) << installer << " is missing (the target corvaneinstall builds it)";
    addHome();
    // polkit grants corvadmin (a rule of this suite), not corvuser; no agent
    // runs to ask anyone.
    t::RunResult r = cli("corvuser", {"start"});
    EXPECT_EQ(r.exitCode(), 4) << r.err;
    EXPECT_FALSE(t::readFile(t::kInstalledHelper));
    // For corvadmin the rule lets pkexec run the installer; the helper then exists, owned by root.
    r = cli("corvadmin", {"apply"});
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(t::statOf(t::kInstalledHelper).st_uid, 0u);
    EXPECT_TRUE(contains(slurp(kRunControl), "poll 127.0.0.1"));
}

TEST_F(CliTest, ImportAddsAccountsAfterListingWhatDoesNotMap)
{
    addHome();
    t::writeFile("/tmp/old.fetchmailrc",
        "set postmaster \"ops\"\nset daemon 1800\n"
        "poll pop.example.net proto pop3 user \"ann\" pass \"s3\" is ann here mda \"/usr/bin/procmail\"\n"
        "poll 127.0.0.1 proto imap user joe pass x to * here fetchall\n",
        0644);
    // Without a terminal or --yes nothing is imported (exit 6), but the plan and the changes are
    // printed.
    t::RunResult r = cli("corvadmin", {"import", "/tmp/old.fetchmailrc"});
    EXPECT_EQ(r.exitCode(), 6) << "not confirmed without a terminal: " << r.err;
    EXPECT_TRUE(contains(r.out,
        "ann at pop.example.net: mail for the local user ann will go over SMTP to localhost "
        "instead of through the program \"/usr/bin/procmail\""))
        << r.out;
    EXPECT_TRUE(contains(r.out, "ann at pop.example.net  (POP3 pop.example.net): everything to the local user ann"))
        << r.out;

    r = cli("corvadmin", {"--json", "import", "/tmp/old.fetchmailrc"});
    EXPECT_EQ(r.exitCode(), 6);
    EXPECT_TRUE(contains(r.out, "\"name\": \"ann at pop.example.net\"")) << "scripts see the plan: " << r.out;

    // The account name is built as "<user> at <server>".
    r = cli("corvadmin", {"import", "/tmp/old.fetchmailrc", "--yes"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    // joe's mailbox is collected by "home" already: a second account for it
    // would deliver every message twice.
    EXPECT_TRUE(contains(
        r.out, "Not imported:\n  The account \u201Chome\u201D already collects the mailbox of joe on 127.0.0.1."))
        << r.out;
    r = cli("corvadmin", {"list"});
    // One line per account, tab-separated: name, protocol, user@server. joe's IMAP entry was not
    // added although its protocol differs from home's POP3.
    EXPECT_EQ(r.out, "home\tPOP3\tjoe@127.0.0.1\nann at pop.example.net\tPOP3\tann@pop.example.net\n");
    r = cli("corvadmin", {"--json", "status"});
    // The interval comes from "set daemon 1800" in the imported file.
    EXPECT_TRUE(contains(r.out, "\"interval\": 1800")) << r.out;
    // An unreadable file ends with exit 1 even with --yes.
    EXPECT_EQ(cli("corvadmin", {"import", "/tmp/missing.rc", "--yes"}).exitCode(), 1);
}

} // namespace
