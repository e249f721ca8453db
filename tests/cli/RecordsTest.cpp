// SPDX-License-Identifier: GPL-3.0-or-later
// What the command line keeps consistent on a throw-away machine: records
// that say what the daemon is given, one account per mailbox, settings that
// show when they were not applied, and the window's words for input and
// people it refuses.
#include "mailfixture.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace t = corvane::test;

namespace {

const std::string kBundle = "/opt/cli-records-bundle";
const std::string kCli = kBundle + "/Contents/bin/corvane-gateway-cli";
const std::string kRunControl = "/private/var/root/.fetchmailrc";
const std::string kStdin = "/tmp/cli-records-stdin";

void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

t::RunResult cli(const std::string &user, const std::vector<std::string> &args, const std::string &input = "")
{
    t::writeFile(kStdin, input, 0644);
    std::vector<std::string> argv {"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + kStdin, kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    t::RunOptions o;
    o.user = user;
    o.timeoutSeconds = 60;
    o.env = {t::kFixedPath, "HOME=/tmp", "ASAN_OPTIONS=detect_leaks=0"};
    return t::run(argv, o);
}

bool contains(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

class CliRecords : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!t::inSandbox())
            return;
        sh("install -m 644 " + t::sourcePath("platform/linux/rc.common") + " /etc/rc.common");
        sh("rm -rf " + kBundle + " && mkdir -p " + kBundle + "/Contents/bin && cp " + CORVANE_CLI + " " + kCli
            + " && chmod -R a+rX " + kBundle);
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
    }

    static t::RunResult add(const std::string &name, const std::string &server, const std::string &user,
        const std::string &password = "pw\n")
    {
        return cli("corvadmin",
            {"add", name, "--server", server, "--user", user, "--protocol", "pop3", "--password-stdin"}, password);
    }
};

// Accounts made by add name the standard envelope header in the daemon's
// file, as the window's do; a record stored without it gains it when edited.
TEST_F(CliRecords, EveryAccountNamesTheEnvelopeHeaderItShows)
{
    ASSERT_EQ(add("home", "mail.example.org", "joe").exitCode(), 0);
    t::RunResult r = cli("corvadmin", {"apply"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    std::string rc = t::readFile(kRunControl).value_or("");
    EXPECT_TRUE(contains(rc, "poll mail.example.org proto POP3\n\tenvelope \"Received\"\n")) << rc;

    // A record of an earlier version: the key is missing until an edit.
    sh("sed -i '/<key>envelopenamed<\\/key>/,+1d' /Library/Preferences/com.tarnwell.corvane.gateway.plist");
    ASSERT_EQ(cli("corvadmin", {"apply"}).exitCode(), 0);
    EXPECT_FALSE(contains(t::readFile(kRunControl).value_or(""), "envelope")) << "written as it always was";
    ASSERT_EQ(cli("corvadmin", {"edit", "home", "--keep"}).exitCode(), 0);
    ASSERT_EQ(cli("corvadmin", {"apply"}).exitCode(), 0);
    rc = t::readFile(kRunControl).value_or("");
    EXPECT_TRUE(contains(rc, "\tenvelope \"Received\"\n")) << rc;
}

// One mailbox, one account: add and edit refuse a second one (server names
// compared without regard to case), with the message that says why.
TEST_F(CliRecords, ASecondAccountForOneMailboxIsRefused)
{
    ASSERT_EQ(add("home", "mail.example.org", "joe").exitCode(), 0);
    ASSERT_EQ(add("work", "mail.example.org", "ann").exitCode(), 0);
    const std::string why = "The account \u201Chome\u201D already collects the mailbox of joe on ";
    t::RunResult r = add("again", "MAIL.example.org", "joe");
    EXPECT_EQ(r.exitCode(), 3);
    EXPECT_TRUE(contains(r.err, why)) << r.err;
    r = cli("corvadmin", {"edit", "work", "--user", "joe"});
    EXPECT_EQ(r.exitCode(), 3);
    EXPECT_TRUE(contains(r.err, why)) << r.err;
    // Editing an account keeps its own mailbox.
    EXPECT_EQ(cli("corvadmin", {"edit", "home", "--keep"}).exitCode(), 0);
    EXPECT_EQ(cli("corvadmin", {"list"}).out, "home\tPOP3\tjoe@mail.example.org\nwork\tPOP3\tann@mail.example.org\n");
}

// Input the account sheet refuses is refused here with its words; someone
// outside the administrators' group hears what the window says to them.
TEST_F(CliRecords, InputAndPeopleAreRefusedWithTheWindowsWords)
{
    const struct {
        std::string server, password, message;
    } cases[] = {
        {"mail example.org", "pw\n", "The field \u201CServer\u201D holds a blank"},
        {"mail.example.org", "\n", "The field \u201CPassword\u201D must not be empty."},
        {"mail.example.org", "", "The field \u201CPassword\u201D must not be empty."},
    };
    for (const auto &c : cases) {
        const t::RunResult r = add("x", c.server, "joe", c.password);
        EXPECT_EQ(r.exitCode(), 3) << c.server;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    EXPECT_EQ(cli("corvadmin", {"list"}).out, "");

    ASSERT_EQ(add("home", "mail.example.org", "joe").exitCode(), 0);
    sh("chmod 0660 /Library/Preferences/com.tarnwell.corvane.gateway.plist");
    const t::RunResult r = cli("corvuser", {"list"});
    EXPECT_EQ(r.exitCode(), 4);
    EXPECT_TRUE(contains(r.err,
        "Administrators Only: Corvane Gateway is for administrators: members of the group "
        "sudo. Your account, corvuser, is not one."))
        << r.err;
    EXPECT_FALSE(contains(r.err, "cannot be read")) << r.err;
}

// Settings stored but not applied say so in status until apply writes them.
TEST_F(CliRecords, StatusShowsChangesNotApplied)
{
    ASSERT_EQ(add("home", "mail.example.org", "joe").exitCode(), 0);
    ASSERT_EQ(cli("corvadmin", {"apply"}).exitCode(), 0);
    t::RunResult r = cli("corvadmin", {"status"});
    EXPECT_FALSE(contains(r.out, "changes not applied")) << r.out;

    for (const std::vector<std::string> &change :
        {std::vector<std::string> {"set", "interval", "15m"}, {"set", "verbose", "on"}, {"edit", "home", "--keep"}}) {
        ASSERT_EQ(cli("corvadmin", change).exitCode(), 0) << change[1];
        r = cli("corvadmin", {"status"});
        EXPECT_TRUE(contains(r.out, "Settings: changes not applied")) << change[1] << "\n" << r.out;
        r = cli("corvadmin", {"--json", "status"});
        EXPECT_TRUE(contains(r.out, "\"applied\": false")) << r.out;
        ASSERT_EQ(cli("corvadmin", {"apply"}).exitCode(), 0);
        r = cli("corvadmin", {"--json", "status"});
        EXPECT_TRUE(contains(r.out, "\"applied\": true")) << r.out;
    }
}

// An administrator who may not read the mail log is told how to, in the
// window's words, instead of seeing no health at all.
TEST_F(CliRecords, StatusSaysHowToReadTheMailLog)
{
    ASSERT_EQ(add("home", "mail.example.org", "joe").exitCode(), 0);
    sh("gpasswd -d corvadmin adm >/dev/null 2>&1 || true; mkdir -p /var/log && install -o root -g adm -m 0640 "
       "/dev/null /var/log/mail.log");
    const t::RunResult r = cli("corvadmin", {"status"});
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_TRUE(contains(r.out,
        "The mail log /var/log/mail.log can be read only by members of the group adm. To see it here: sudo adduser "
        "corvadmin adm, then log out, log in again and start Corvane Gateway again."))
        << r.out;
}

} // namespace

namespace {

// A server whose certificate comes from a CA nobody trusts: test names its
// fingerprint and the edit that pins it; after that edit the test passes.
TEST_F(CliRecords, TestPrintsTheFingerprintToPin)
{
    const corvane::e2e::MailServers &servers = corvane::e2e::MailServers::start();
    ASSERT_EQ(add("Other box", "other.test", "alice", servers.password("alice") + "\n").exitCode(), 0);
    t::RunResult r = cli("corvadmin", {"test", "Other box"});
    EXPECT_EQ(r.exitCode(), 1) << r.out << r.err;
    const std::string fingerprint = servers.value("MAIL_UNTRUSTED_CERT_MD5");
    ASSERT_FALSE(fingerprint.empty());
    EXPECT_TRUE(contains(r.err, "The server's certificate fingerprint is " + fingerprint)) << r.err;
    const std::string pin = "corvane-gateway-cli edit 'Other box' --fingerprint " + fingerprint;
    EXPECT_TRUE(contains(r.err, pin)) << r.err;

    ASSERT_EQ(cli("corvadmin", {"edit", "Other box", "--fingerprint", fingerprint}).exitCode(), 0);
    r = cli("corvadmin", {"test", "Other box"});
    EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;
}

} // namespace

// OAuth2 accounts: no password asked for, a preset's server filled in, the
// client secret only from standard input and never shown; show and list
// print the provider, the client id and the account ID.
TEST_F(CliRecords, OAuthAccountsKeepTheirSecretOffTheCommandLine)
{
    t::RunResult r = cli("corvadmin",
        {"add", "work", "--user", "joe@contoso.example", "--oauth", "microsoft", "--client-id", "0000-1111"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    r = cli("corvadmin", {"--json", "show", "work"});
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    for (const char *part : {"\"server\": \"outlook.office365.com\"", "\"ssl\": true", "\"provider\": \"microsoft\"",
             "\"clientId\": \"0000-1111\"", "\"accountId\": \"53cc0d2aadc2900d\"", "\"clientSecretSet\": false"})
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;

    r = cli("corvadmin",
        {"add", "test", "--server", "mail.test", "--user", "oauthuser", "--protocol", "pop3", "--oauth", "generic",
            "--client-id", "gw", "--auth-url", "https://auth.test:8443/authorize", "--token-url",
            "https://auth.test:8443/token", "--scope", "mail", "--client-secret", "-"},
        "typed-secret\n");
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    r = cli("corvadmin", {"show", "test"});
    EXPECT_TRUE(contains(r.out, "Sign-in:           OAuth2, generic provider\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Client secret:     (set)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Token URL:         https://auth.test:8443/token\n")) << r.out;
    r = cli("corvadmin", {"--json", "list"});
    EXPECT_FALSE(contains(r.out, "typed-secret")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"clientSecretSet\": true")) << r.out;
    EXPECT_FALSE(
        contains(t::readFile("/Library/Preferences/com.tarnwell.corvane.gateway.plist").value_or(""), "typed-secret"))
        << "scrambled like a password";

    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } refused[] = {
        {{"edit", "test", "--client-secret", "typed-secret"}, 2, "never taken on the command line"},
        {{"edit", "test", "--oauth", "yahoo"}, 2, "unknown OAuth2 provider \"yahoo\""},
        {{"edit", "test", "--protocol", "apop"}, 3, "APOP has no OAuth2 sign-in"},
        {{"edit", "test", "--token-url", "http://auth.test/token"}, 3, "\u201CToken URL\u201D must be an https://"},
        {{"edit", "work", "--client-id", ""}, 3, "\u201CClient ID\u201D must not be empty"},
        {{"add", "x", "--server", "mail.test", "--user", "u", "--client-id", "gw"}, 2, "give --oauth too"},
    };
    for (const auto &c : refused) {
        r = cli("corvadmin", c.args);
        EXPECT_EQ(r.exitCode(), c.exitCode) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // The password test does not apply: the proxy would refuse it.
    r = cli("corvadmin", {"test", "work"});
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_TRUE(contains(r.err, "an account that signs in with OAuth2 is checked by its sign-in")) << r.err;

    // Back to a password account: the sign-in fields go.
    r = cli("corvadmin", {"edit", "test", "--oauth", "none", "--password-stdin"}, "pw\n");
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    r = cli("corvadmin", {"--json", "show", "test"});
    EXPECT_TRUE(contains(r.out, "\"oauth\": null")) << r.out;
}
