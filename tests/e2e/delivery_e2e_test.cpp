// SPDX-License-Identifier: GPL-3.0-or-later
// Mail reaches its owner: a typical personal account (POP3, keep, all mail to
// one local user) added and applied with the command line as the
// administrator, the file written by the real set-user-id helper, then
// polled by the real daemon as the gateway runs it (root, that file),
// delivering over SMTP to a sink, over LMTP to Dovecot, and through an
// offered delivery program.
#include "mailfixture.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <vector>

namespace t = corvane::test;
namespace e2e = corvane::e2e;

namespace {

const std::string kBundle = "/opt/delivery-bundle";
const std::string kCli = kBundle + "/Contents/bin/corvane-gateway-cli";
const std::string kRunControl = "/private/var/root/.fetchmailrc";
const std::string kStdin = "/tmp/delivery-stdin";

void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

t::RunResult cli(const std::vector<std::string> &args, const std::string &input = "")
{
    t::writeFile(kStdin, input, 0644);
    std::vector<std::string> argv {"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + kStdin, kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    t::RunOptions o;
    o.user = "corvadmin";
    o.timeoutSeconds = 60;
    o.env = {t::kFixedPath, "HOME=/tmp", "ASAN_OPTIONS=detect_leaks=0"};
    return t::run(argv, o);
}

bool contains(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

class DeliveryE2E : public e2e::WithMailServers<> {
protected:
    static void SetUpTestSuite()
    {
        WithMailServers::SetUpTestSuite();
        if (!t::inSandbox() || !std::getenv("CORVANE_SANDBOX"))
            return;
        // The administrator may install and run the helper through polkit.
        sh(t::sourcePath("tests/sandbox/start-polkit") + " >/dev/null");
        t::writeFile("/tmp/delivery-test.rules",
            "polkit.addRule(function(action, subject) {\n"
            "  if (subject.user == \"corvadmin\" && action.id.indexOf(\"com.tarnwell.\") == 0)\n"
            "    return polkit.Result.YES;\n});\n");
        sh(t::sourcePath("tests/sandbox/start-polkit") + " --rule 10-delivery-test.rules < /tmp/delivery-test.rules");
        sh("rm -rf " + kBundle + " && mkdir -p " + kBundle + "/Contents/bin " + kBundle + "/Contents/Resources && cp "
            + CORVANE_CLI + " " + kCli + " && cp -r " + CORVANE_BUNDLE_DIR + "/Contents/Resources/. " + kBundle
            + "/Contents/Resources/ && chmod -R a+rX " + kBundle);
        sh("install -m 644 " + t::sourcePath("platform/linux/rc.common") + " /etc/rc.common");
        // The local user who owns the mail, with a mailbox in /var/mail.
        std::system("id joe >/dev/null 2>&1 || useradd -m joe");
    }

    void SetUp() override
    {
        WithMailServers::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        sh("rm -rf /Library/* /private/var/root /var/mail/joe");
        sh("mkdir -p '/Library/Preferences' '/Library/Application Support' && chown root:sudo /Library/* && "
           "chmod 2775 /Library/* && install -d -m 700 /private/var/root");
        t::installHelper();
        sh("mkdir -p /Library/StartupItems && cp -r " + std::string(CORVANE_BUNDLE_DIR)
            + "/Contents/Resources/CorvaneGateway /Library/StartupItems/ && chown -R root:root /Library/StartupItems");
    }

    // Adds alice's POP3 mailbox on the test server with `options`, applies,
    // and has the daemon poll once, as root, with the file the helper wrote.
    // Answers the daemon's output.
    std::string addApplyAndPoll(const std::vector<std::string> &options)
    {
        std::vector<std::string> args {"add", "alice", "--server", servers().host(), "--user", "alice", "--protocol",
            "pop3", "--keep", "--password-stdin"};
        args.insert(args.end(), options.begin(), options.end());
        t::RunResult r = cli(args, servers().password("alice"));
        EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;
        r = cli({"apply"});
        EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;
        const std::string rc = t::readFile(kRunControl).value_or("");
        EXPECT_TRUE(contains(rc, "\tuser alice with pass \"")) << rc;
        const e2e::ProcessResult polled =
            e2e::runProcess({"/usr/bin/fetchmail", "-d0", "-f", kRunControl, "--nosyslog"},
                {t::kFixedPath, "HOME=/private/var/root", "LC_ALL=C"}, std::chrono::seconds(60));
        EXPECT_FALSE(polled.timedOut);
        return "--- file:\n" + rc + "--- daemon:\n" + polled.output;
    }
};

} // namespace

TEST_F(DeliveryE2E, EverythingToTheLocalUserOverSmtp)
{
    const std::string said = addApplyAndPoll({"--deliver", "user", "--local-user", "joe", "--smtp-host", "127.0.0.1"});
    EXPECT_TRUE(contains(said, "is joe here keep")) << said;
    // No postmaster is needed: a fresh install has one all the same.
    const std::vector<e2e::SinkMessage> got =
        e2e::waitForSinkMessages(servers().sinkDir(), 2, std::chrono::seconds(20));
    ASSERT_EQ(got.size(), 2u) << said;
    for (const e2e::SinkMessage &m : got) {
        ASSERT_EQ(m.rcpts.size(), 1u) << said;
        EXPECT_EQ(m.rcpts[0].rfind("<joe@", 0), 0u) << m.rcpts[0] << said;
    }
    EXPECT_EQ(got[0].message.header("Subject"), "alice-1 first message");
    // keep: the messages stay on the server.
    EXPECT_EQ(e2e::maildirMessages(servers().maildir("alice")).size(), seeded("alice").size());
}

TEST_F(DeliveryE2E, OverLmtpIntoTheUsersDovecotMailbox)
{
    const std::string socket = servers().value("MAIL_LMTP_SOCKET");
    if (socket.empty())
        GTEST_SKIP() << "Dovecot's LMTP server is not installed (scripts/install-deps.sh installs dovecot-lmtpd)";
    const size_t before = e2e::maildirMessages(servers().maildir("bob")).size();
    const std::string said = addApplyAndPoll({"--deliver", "lmtp", "--local-user", "bob", "--smtp-host", socket});
    EXPECT_TRUE(contains(said, "\tlmtp smtphost \"" + socket + "\"")) << said;
    const std::vector<e2e::MaildirMessage> box = e2e::maildirMessages(servers().maildir("bob"));
    ASSERT_EQ(box.size(), before + 2) << said;
    int fromAlice = 0;
    for (const e2e::MaildirMessage &m : box)
        fromAlice += m.message.header("Message-ID").rfind("<alice-", 0) == 0;
    EXPECT_EQ(fromAlice, 2) << said;
    EXPECT_TRUE(e2e::sinkMessages(servers().sinkDir()).empty()) << "nothing goes over SMTP";
}

TEST_F(DeliveryE2E, ThroughAnOfferedDeliveryProgram)
{
    const std::string said = addApplyAndPoll({"--deliver", "program", "--local-user", "joe", "--program", "procmail"});
    EXPECT_TRUE(contains(said, "\tmda \"/usr/bin/procmail -d %T\"")) << said;
    const std::string mailbox = t::readFile("/var/mail/joe").value_or("");
    EXPECT_TRUE(contains(mailbox, "Subject: alice-1 first message")) << said << mailbox;
    EXPECT_TRUE(contains(mailbox, "Subject: alice-2 second message")) << said << mailbox;
    EXPECT_EQ(t::statOf("/var/mail/joe").st_uid, getpwnam("joe")->pw_uid) << "procmail delivers as joe";
    EXPECT_TRUE(e2e::sinkMessages(servers().sinkDir()).empty()) << "nothing goes over SMTP";
}
