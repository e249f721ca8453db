// SPDX-License-Identifier: GPL-3.0-or-later
// export and sync on a throw-away machine with the real helper, and the
// Ansible role over sync run by Debian's ansible-playbook on that machine.
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace t = corvane::test;

namespace {

// The install location that SetUpTestSuite builds; the CLI is copied into its bin directory and
// the bundle's resources beside it.
const std::string kBundle = "/opt/fleet-bundle";
const std::string kCli = kBundle + "/Contents/bin/corvane-gateway-cli";
// The preferences file a sync writes; tests check that it is absent after --check and compare its
// bytes to show when nothing was written.
const std::string kPrefs = "/Library/Preferences/com.tarnwell.corvane.gateway.plist";
// The run-control file in root's home that an applied sync produces; tests read the generated
// daemon, poll and user lines from it.
const std::string kRunControl = "/private/var/root/.fetchmailrc";
const std::string kAnsible = "/usr/bin/ansible-playbook";

// Fails on a nonzero shell status. As an ASSERT inside a helper, it returns only from the helper,
// and the calling test goes on.
void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs the CLI as the given user with a fixed PATH, HOME=/tmp and leak detection off, then appends
// the extra environment entries; each run has 60 seconds.
t::RunResult cli(
    const std::string &user, const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    std::vector<std::string> argv {kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    t::RunOptions o;
    o.user = user;
    o.timeoutSeconds = 60;
    o.env = {t::kFixedPath, "HOME=/tmp", "ASAN_OPTIONS=detect_leaks=0"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    return t::run(argv, o);
}

// A missing file reads as an empty string, so before-and-after comparisons treat an absent file as
// empty.
std::string slurp(const std::string &path)
{
    return t::readFile(path).value_or("");
}

bool contains(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

// A document in the administrator's hands: readable by corvadmin.
std::string document(const std::string &name, const std::string &text)
{
    // Each name maps to one path under /tmp, so reusing a name, as the refusal loop does with
    // "bad", overwrites the earlier document; mode 0644 lets the administrator's account read it.
    const std::string path = "/tmp/fleet-" + name;
    t::writeFile(path, text, 0644);
    return path;
}

// interval 15m should appear as "set daemon 900" (15 × 60 seconds); s1 and s2 are the passwords
// later checks look for in the run-control file.
const std::string kTwoAccounts = "format: corvane-gateway\n"
                                 "version: 1\n"
                                 "postmaster: postmaster@example.org\n"
                                 "interval: 15m\n"
                                 "accounts:\n"
                                 "  - {name: ann, server: pop.one.test, user: ann, protocol: pop3, keep: true,\n"
                                 "     password: s1}\n"
                                 "  - {name: bob, server: imap.two.test, user: bob, protocol: imap, ssl: true,\n"
                                 "     password: s2}\n";

class SyncMachineTest : public ::testing::Test {
protected:
    // Runs once for the suite. It installs the startup script library and assembles the bundle
    // from the built CLI and resources, readable by all so a non-root user can run it. Outside the
    // sandbox it does nothing, and SetUp skips each test.
    static void SetUpTestSuite()
    {
        if (!t::inSandbox())
            return;
        sh("install -m 644 " + t::sourcePath("platform/linux/rc.common") + " /etc/rc.common");
        sh("rm -rf " + kBundle + " && mkdir -p " + kBundle + "/Contents/bin " + kBundle + "/Contents/Resources && cp "
            + CORVANE_CLI + " " + kCli + " && cp -r " + CORVANE_BUNDLE_DIR + "/Contents/Resources/. " + kBundle
            + "/Contents/Resources/ && chmod -R a+rX " + kBundle);
    }

    void SetUp() override
    {
        if (!t::inSandbox())
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox";
        // Each test starts with no preferences, no stored configuration and an empty root home, so
        // its first sync only adds.
        sh("rm -rf /Library/* /etc/corvaneconfig /private/var/root");
        // The setgid bit in 2775 makes files created in these directories take the sudo group,
        // with group write for its members; root's home stays private at 700.
        sh("mkdir -p '/Library/Preferences' '/Library/Application Support' && chown root:sudo /Library/* && "
           "chmod 2775 /Library/* && install -d -m 700 /private/var/root");
        // Apply needs the helper and the startup item in place.
        t::installHelper();
        sh("mkdir -p /Library/StartupItems && cp -r " + std::string(CORVANE_BUNDLE_DIR)
            + "/Contents/Resources/CorvaneGateway /Library/StartupItems/ && chown -R root:root /Library/StartupItems");
    }
};

// Exit status 7 means changed, 0 unchanged, 3 a refused document or password file, and 1 an
// unreadable or missing file, as the checks below pin down.
TEST_F(SyncMachineTest, SyncConvergesAndReportsWithItsExitStatuses)
{
    const std::string two = document("two.yaml", kTwoAccounts);
    // --check still lists the pending change and exits 7, yet writes no preferences file.
    t::RunResult r = cli("corvadmin", {"sync", two, "--check"});
    EXPECT_EQ(r.exitCode(), 7) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "add account \"ann\"")) << r.out;
    EXPECT_FALSE(contains(r.out, "s1")) << "never a password: " << r.out;
    EXPECT_FALSE(t::readFile(kPrefs)) << "--check writes nothing";

    r = cli("corvadmin", {"sync", two});
    ASSERT_EQ(r.exitCode(), 7) << r.out << r.err;
    // The first eight characters are the status line; the account lines follow it.
    EXPECT_EQ(r.out.substr(0, 8), "changed\n") << r.out;
    std::string rc = slurp(kRunControl);
    // 900 seconds is the document's 15m.
    EXPECT_TRUE(contains(rc, "set daemon 900\n")) << rc;
    EXPECT_TRUE(contains(rc, "poll pop.one.test proto POP3\n")) << rc;
    EXPECT_TRUE(contains(rc, "user ann with pass \"s1\"")) << rc;
    EXPECT_TRUE(contains(rc, "poll imap.two.test proto IMAP")) << rc;

    // Kept to compare byte for byte after the repeated sync and after the later check run.
    const std::string prefs = slurp(kPrefs);
    r = cli("corvadmin", {"sync", two});
    EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;
    EXPECT_EQ(r.out, "unchanged\n");
    EXPECT_EQ(slurp(kPrefs), prefs) << "an unchanged sync writes nothing";

    // What export writes (no passwords) syncs back to "unchanged": passwords stay.
    r = cli("corvadmin", {"export", "--output", "/tmp/fleet-exported.json"});
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    // The export without --with-passwords has no passwords; syncing it back gives status 0 because
    // a missing password keeps the stored one.
    EXPECT_FALSE(contains(slurp("/tmp/fleet-exported.json"), "password"));
    r = cli("corvadmin", {"sync", "/tmp/fleet-exported.json"});
    EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;

    // Change one, remove one, add one; the new password from a password file.
    const std::string next = document("next.json",
        R"({"format": "corvane-gateway", "version": 1, "accounts": [
             {"name": "ann", "server": "pop.one.test", "user": "ann", "protocol": "pop3", "keep": false},
             {"name": "cid", "server": "pop.three.test", "user": "cid", "protocol": "pop3"}]})");
    // Written 0644 and then given to corvadmin, so only its mode is wrong and the run must exit 3,
    // naming mode 0600.
    const std::string passwords = "/tmp/fleet-passwords";
    t::writeFile(passwords, "cid: s3\n", 0644);
    sh("chown corvadmin " + passwords);
    r = cli("corvadmin", {"sync", next, "--password-file", passwords});
    EXPECT_EQ(r.exitCode(), 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "mode 0600")) << r.err;
    sh("chmod 600 " + passwords);
    r = cli("corvadmin", {"sync", next, "--password-file", passwords, "--check"});
    EXPECT_EQ(r.exitCode(), 7) << r.err;
    // Lines after the status are indented two spaces; bob is absent from next.json, so he is
    // removed.
    EXPECT_EQ(r.out,
        "changed (check only: nothing was written)\n  change account \"ann\": keep\n  add account \"cid\"\n"
        "  remove account \"bob\"\n");
    EXPECT_EQ(slurp(kPrefs), prefs);
    // --json comes before the subcommand and turns the report into JSON.
    r = cli("corvadmin", {"--json", "sync", next, "--password-file", passwords});
    ASSERT_EQ(r.exitCode(), 7) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\"changed\": true")) << r.out;
    rc = slurp(kRunControl);
    EXPECT_TRUE(contains(rc, "user cid with pass \"s3\"")) << rc;
    // ann has no password in next.json or in the password file, so her stored s1 stays.
    EXPECT_TRUE(contains(rc, "user ann with pass \"s1\"")) << "kept: " << rc;
    EXPECT_FALSE(contains(rc, "imap.two.test")) << rc;
    // next.json sets no interval, so the first document's 900 stays.
    EXPECT_TRUE(contains(rc, "set daemon 900\n")) << "settings left out stay: " << rc;

    // Refusals change nothing and name the cause.
    const struct {
        std::string text;
        int code;
        const char *message;
    } refusals[] = {
        {"format: corvane-gateway\nversion: 1\naccounts:\n  - {name: x, server: '', user: u}\n", 3, "Account \"x\""},
        {"format: corvane-gateway\nversion: 1\naccount: []\n", 3, "unknown key \"account\""},
    };
    // Taken before the refusals; neither the refused documents nor the missing file may change it.
    const std::string before = slurp(kPrefs);
    for (const auto &c : refusals) {
        r = cli("corvadmin", {"sync", document("bad", c.text)});
        EXPECT_EQ(r.exitCode(), c.code) << c.text << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // A document that does not exist fails with status 1, not as a refusal with status 3.
    r = cli("corvadmin", {"sync", "/tmp/fleet-missing"});
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_EQ(slurp(kPrefs), before);
}

TEST_F(SyncMachineTest, ExportWritesPasswordsOnlyToANewPrivateFile)
{
    t::RunResult r = cli("corvadmin", {"sync", document("two.yaml", kTwoAccounts)});
    ASSERT_EQ(r.exitCode(), 7) << r.err;
    // Passwords are never written to standard output: without --output the run exits 2 and prints
    // nothing.
    r = cli("corvadmin", {"export", "--with-passwords"});
    EXPECT_EQ(r.exitCode(), 2) << r.out;
    EXPECT_EQ(r.out, "");
    // An existing file, even an empty one writable by all, is not overwritten: the run exits 1 and
    // the file stays empty.
    t::writeFile("/tmp/fleet-taken", "", 0666);
    r = cli("corvadmin", {"export", "--with-passwords", "--output", "/tmp/fleet-taken"});
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_EQ(slurp("/tmp/fleet-taken"), "");

    r = cli("corvadmin", {"export", "--yaml", "--with-passwords", "--output", "/tmp/fleet-secret.yaml"});
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    // Only the permission bits are compared; the new file is readable by its owner alone.
    EXPECT_EQ(t::statOf("/tmp/fleet-secret.yaml").st_mode & 07777, 0600u);
    EXPECT_TRUE(contains(slurp("/tmp/fleet-secret.yaml"), "password: \"s2\"")) << slurp("/tmp/fleet-secret.yaml");

    r = cli("corvadmin", {"export", "--yaml"});
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    // rfind from position 0 is a prefix test: the YAML output starts with the quoted format and
    // the version.
    EXPECT_EQ(r.out.rfind("format: \"corvane-gateway\"\nversion: 1\n", 0), 0u) << r.out;
    EXPECT_FALSE(contains(r.out, "password")) << r.out;
}

// The CLI runs without a user switch but with SUDO_UID, SUDO_GID and SUDO_USER set to the
// administrator's ids, and must open the files given to it with those rights.
TEST_F(SyncMachineTest, RunBySudoReadsWithTheAdministratorsRights)
{
    const passwd *admin = getpwnam("corvadmin");
    ASSERT_NE(admin, nullptr);
    const std::vector<std::string> sudo {"SUDO_UID=" + std::to_string(admin->pw_uid),
        "SUDO_GID=" + std::to_string(admin->pw_gid), "SUDO_USER=corvadmin"};
    const std::string rootOnly = document("root-only.yaml", kTwoAccounts);
    // At 0600 and never given to corvadmin, the document cannot be read with the administrator's
    // rights, so the run fails with Permission denied and status 1 and writes nothing.
    sh("chmod 600 " + rootOnly);
    t::RunResult r = cli("", {"sync", rootOnly}, sudo);
    EXPECT_EQ(r.exitCode(), 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "Permission denied")) << r.err;
    EXPECT_FALSE(t::readFile(kPrefs));

    // The password file must be the administrator's, not root's.
    sh("chmod 644 " + rootOnly);
    const std::string passwords = "/tmp/fleet-sudo-passwords";
    // Not chowned to corvadmin yet, so the run refuses it with status 3 until the chown below.
    t::writeFile(passwords, "ann: s9\n", 0600);
    r = cli("", {"sync", rootOnly, "--password-file", passwords}, sudo);
    EXPECT_EQ(r.exitCode(), 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "does not belong to you")) << r.err;
    sh("chown corvadmin " + passwords);
    r = cli("", {"sync", rootOnly, "--password-file", passwords}, sudo);
    EXPECT_EQ(r.exitCode(), 7) << r.out << r.err;
    // The document gives ann s1 and the password file s9; s1 in the run-control file shows the
    // document's password wins.
    EXPECT_TRUE(contains(slurp(kRunControl), "user ann with pass \"s1\"")) << "the document's password comes first";
}

// Runs the playbook as root on this machine; answers the PLAY RECAP's
// changed= count (-1 when there is none or the run failed).
int playbook(const std::string &playbookPath, bool check, std::string *log)
{
    // Local connection and an inline inventory: the trailing comma in "localhost," makes the
    // argument a host list instead of an inventory file path.
    std::vector<std::string> argv {kAnsible, "-c", "local", "-i", "localhost,", playbookPath};
    if (check)
        argv.push_back("--check");
    t::RunOptions o;
    o.timeoutSeconds = 240;
    // No colour codes, so the recap regex sees plain text; the roles come from the source tree,
    // and HOME and the temp directory are the ones the test creates.
    o.env = {t::kFixedPath, "HOME=/tmp/fleet-ansible-home", "LC_ALL=C.UTF-8", "ANSIBLE_NOCOLOR=1",
        "ANSIBLE_ROLES_PATH=" + t::sourcePath("contrib/ansible/roles"), "ANSIBLE_LOCAL_TEMP=/tmp/fleet-ansible-tmp",
        "ANSIBLE_RETRY_FILES_ENABLED=0", "ASAN_OPTIONS=detect_leaks=0"};
    const t::RunResult r = t::run(argv, o);
    *log = r.out + r.err;
    std::smatch m;
    // Matches the recap only when no host was unreachable and no task failed, and captures the
    // changed count; a nonzero exit or no match gives -1.
    static const std::regex recap(R"(localhost\s*:\s*ok=\d+\s+changed=(\d+)\s+unreachable=0\s+failed=0)");
    if (r.exitCode() != 0 || !std::regex_search(r.out, m, recap))
        return -1;
    return std::stoi(m[1]);
}

TEST_F(SyncMachineTest, AnsibleRoleConvergesInOneRunAndHonoursCheckMode)
{
    struct stat st { };
    if (::stat(kAnsible.c_str(), &st) != 0)
        GTEST_SKIP() << kAnsible << " is missing: install ansible-core (scripts/install-deps.sh)";
    sh("mkdir -p /tmp/fleet-ansible-home /tmp/fleet-ansible-tmp");
    // The role's no_log switch is off, so the sync's difference lines reach the log; interval 2h
    // should become "set daemon 7200" (2 × 3600).
    const std::string site = document("site.yml",
        "- hosts: all\n"
        "  gather_facts: false\n"
        "  roles:\n"
        "    - role: corvane_gateway\n"
        "      corvane_gateway_cli: "
            + kCli
            + "\n"
              "      corvane_gateway_no_log: false\n"
              "      corvane_gateway_config:\n"
              "        postmaster: postmaster@example.org\n"
              "        verbose: true\n"
              "        interval: 2h\n"
              "        accounts:\n"
              "          - {name: ann, server: pop.one.test, user: ann, protocol: pop3, password: s1}\n"
              "          - {name: bob, server: imap.two.test, user: bob, protocol: imap, ssl: true, port: 993,\n"
              "             password: s2}\n");
    std::string log;
    // Check mode reports one changed task and writes nothing; the log shows the difference lines
    // JSON-escaped, hence the backslashes before the quotes.
    EXPECT_EQ(playbook(site, true, &log), 1) << log;
    EXPECT_FALSE(t::readFile(kPrefs)) << "check mode writes nothing\n" << log;
    EXPECT_TRUE(contains(log, "add account \\\"bob\\\"")) << log;

    ASSERT_EQ(playbook(site, false, &log), 1) << log;
    const std::string prefs = slurp(kPrefs);
    const std::string rc = slurp(kRunControl);
    EXPECT_TRUE(contains(prefs, "<string>pop.one.test</string>")) << prefs;
    EXPECT_TRUE(contains(rc, "set daemon 7200\n")) << rc;
    EXPECT_TRUE(contains(rc, "user ann with pass \"s1\"")) << rc;
    EXPECT_TRUE(contains(rc, "poll imap.two.test proto IMAP service 993")) << rc;

    // A second real run changes nothing and leaves both files byte for byte as they were, and
    // check mode then agrees with zero.
    EXPECT_EQ(playbook(site, false, &log), 0) << log;
    EXPECT_EQ(slurp(kPrefs), prefs);
    EXPECT_EQ(slurp(kRunControl), rc);
    EXPECT_EQ(playbook(site, true, &log), 0) << log;

    // A refused account fails the play with the gateway's message, and the
    // hidden task shows no password.
    const std::string bad = document("bad-site.yml",
        "- hosts: all\n"
        "  gather_facts: false\n"
        "  roles:\n"
        "    - role: corvane_gateway\n"
        "      corvane_gateway_cli: "
            + kCli
            + "\n"
              "      corvane_gateway_config:\n"
              "        accounts:\n"
              "          - {name: ann, server: '', user: ann, password: s3cr3t-x}\n");
    // This play keeps the role's default hiding. It fails with the CLI's status 3 and message,
    // must not show the password anywhere in the log, and leaves the preferences as the last good
    // run wrote them.
    EXPECT_EQ(playbook(bad, false, &log), -1) << log;
    EXPECT_TRUE(contains(log, "failed=1")) << log;
    EXPECT_TRUE(contains(log, "exited with 3: corvane-gateway-cli: Account \\\"ann\\\"")) << log;
    EXPECT_FALSE(contains(log, "s3cr3t-x")) << log;
    EXPECT_EQ(slurp(kPrefs), prefs);
}

} // namespace
