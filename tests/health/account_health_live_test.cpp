// SPDX-License-Identifier: GPL-3.0-or-later
// The installed daemon, as the startup script runs it (verbose logging off),
// against the sandbox's mail servers: what it writes to the mail log now
// gives the statuses the captured fixture gives.
#include "AccountHealth.h"
#include "mailfixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace corvane::e2e;
using namespace std::chrono_literals;
using Status = AccountHealth::Status;

TEST(AccountHealthLive, InstalledDaemonGivesTheExpectedStatuses)
{
    if (!std::getenv("CORVANE_SANDBOX"))
        GTEST_SKIP() << "runs only inside tests/sandbox/sandbox --net";
    const MailServers &servers = MailServers::start();

    const std::string home = "/private/var/root";
    std::filesystem::create_directories(home);
    {
        std::ofstream rc(home + "/.fetchmailrc");
        rc << "set syslog\nset postmaster \"\"\nset daemon 300\n\n"
           << "poll mail.test proto POP3\n\tuser alice with pass \"" << servers.password("alice")
           << "\" to * here keep\n\tsmtphost 127.0.0.1\n\n"
           << "poll mail.test proto IMAP\n\tuser carol with pass \"wrong\" to * here keep\n\tsmtphost 127.0.0.1\n\n"
           << "poll other.test proto IMAP\n\tuser bob with pass \"" << servers.password("bob")
           << "\" to * here keep\n\tsmtphost 127.0.0.1\n\n"
           << "poll mail.test proto IMAP port 2143\n\tuser dave with pass \"x\" to * here keep\n\tsmtphost 127.0.0.1\n";
    }
    chmod((home + "/.fetchmailrc").c_str(), 0600);
    const std::vector<std::string> env {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home};

    const LogMark mark;
    const auto started = runProcess({"/usr/bin/fetchmail"}, env, 30s);
    ASSERT_EQ(started.exitCode, 0) << started.output;
    // The last account fails at once: its line ends the poll.
    const bool polled = waitForLog(mark, "IMAP connection to mail.test failed", 60s);
    runProcess({"/usr/bin/fetchmail", "--quit"}, env, 30s);
    ASSERT_TRUE(polled) << mark.since();

    AccountHealth health;
    health.setAccounts({{"Alice", "mail.test", "alice", "POP3"}, {"Carol", "mail.test", "carol", "IMAP"},
        {"Bob", "other.test", "bob", "IMAP"}, {"Dave", "mail.test", "dave", "IMAP"}});
    health.feed(QString::fromStdString(mark.since()));
    const struct {
        Status status;
        const char *text;
    } expected[] = {{Status::Ok, "OK, 2 messages"}, {Status::AuthFailed, "authentication failed"},
        {Status::CertificateUntrusted, "certificate not trusted"}, {Status::CannotConnect, "cannot connect"}};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(health.status(row).status, expected[row].status) << row << "\n" << mark.since();
        EXPECT_EQ(health.statusText(row), QLatin1String(expected[row].text));
    }
    EXPECT_EQ(health.summaryText(), QLatin1String("4 accounts: 1 OK, 3 failing"));
}

namespace {

// Starts tests/health/smtp-peer in the background (it ends with the
// sandbox) and waits until it accepts connections.
bool startPeer(const std::string &mode, int port, bool lmtp = false)
{
    const std::string command = std::string(CORVANE_SOURCE_DIR "/tests/health/smtp-peer ") + mode + " "
        + std::to_string(port) + (lmtp ? " LMTP" : "") + " >/dev/null 2>&1 &";
    if (std::system(command.c_str()) != 0)
        return false;
    for (int i = 0; i < 100; ++i) {
        if (runProcess({"/bin/bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port)}, {}, 5s).exitCode == 0)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

} // namespace

// Collected is not delivered: a peer that refuses the recipient (550), one
// that refuses the message after its data (554), an LMTP peer that refuses
// it, and one that accepts and throws it away. The daemon reports the first
// three, and the account fails with its line; what a peer drops after
// accepting it is invisible to the daemon, so that account stays OK.
TEST(AccountHealthLive, RefusedDeliveryFailsTheAccount)
{
    if (!std::getenv("CORVANE_SANDBOX"))
        GTEST_SKIP() << "runs only inside tests/sandbox/sandbox --net";
    const MailServers &servers = MailServers::start();
    ASSERT_TRUE(startPeer("refuse-rcpt", 2526));
    ASSERT_TRUE(startPeer("refuse-data", 2527));
    ASSERT_TRUE(startPeer("discard", 2528));
    ASSERT_TRUE(startPeer("refuse-data", 2529, true));
    std::ofstream("/etc/hosts", std::ios::app) << "127.0.0.1\tlmtp.test\n";

    const std::string home = "/private/var/root";
    std::filesystem::create_directories(home);
    std::filesystem::remove(home + "/.fetchids");
    {
        std::ofstream rc(home + "/.fetchmailrc");
        rc << "set syslog\nset postmaster \"\"\nset daemon 300\n\n";
        const auto account = [&](const char *host, const char *proto, const char *user, const char *smtp,
                                 const char *options = "") {
            rc << "poll " << host << " proto " << proto << " envelope \"Received\"\n\tuser " << user << " with pass \""
               << servers.password(user) << "\" to * here keep fetchall" << options << "\n\tsmtphost " << smtp
               << "\n\n";
        };
        account("mail.test", "POP3", "alice", "127.0.0.1/2526");
        account("mail.test", "IMAP", "bob", "127.0.0.1/2527");
        account("mail.test", "POP3", "carol", "127.0.0.1/2528");
        // Another name of the same server, so that it is another mailbox.
        account("lmtp.test", "POP3", "bob", "127.0.0.1/2529\n\tlmtp", " no sslcertck");
        rc << "poll other.test proto IMAP port 2143\n\tuser dave with pass \"x\" to * here keep\n";
    }
    chmod((home + "/.fetchmailrc").c_str(), 0600);
    const std::vector<std::string> env {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home};

    const LogMark mark;
    const auto started = runProcess({"/usr/bin/fetchmail"}, env, 30s);
    ASSERT_EQ(started.exitCode, 0) << started.output;
    const bool polled = waitForLog(mark, "IMAP connection to other.test failed", 60s);
    runProcess({"/usr/bin/fetchmail", "--quit"}, env, 30s);
    ASSERT_TRUE(polled) << mark.since();

    AccountHealth health;
    health.setAccounts({{"Refused recipient", "mail.test", "alice", "POP3"},
        {"Refused data", "mail.test", "bob", "IMAP"}, {"Discarded", "mail.test", "carol", "POP3"},
        {"Refused LMTP", "lmtp.test", "bob", "POP3"}, {"Closed port", "other.test", "dave", "IMAP"}});
    health.feed(QString::fromStdString(mark.since()));
    const struct {
        Status status;
        const char *line;
    } expected[] = {
        {Status::NotDelivered, "SMTP error: 550 5.1.1 <nobody@refuse-rcpt.test>: Recipient address rejected"},
        {Status::NotDelivered, "SMTP error: 554 5.7.1 Message rejected"},
        {Status::Ok, ""},
        {Status::NotDelivered, "LMTP error: 554 5.7.1 Message rejected"},
        {Status::CannotConnect, "IMAP connection to other.test failed"},
    };
    for (int row = 0; row < 5; ++row) {
        const AccountHealth::AccountStatus s = health.status(row);
        EXPECT_EQ(s.status, expected[row].status) << row << "\n" << mark.since();
        EXPECT_EQ(s.errorLine.left(qsizetype(strlen(expected[row].line))), QLatin1String(expected[row].line))
            << row << ": " << s.errorLine.toStdString();
    }
    EXPECT_EQ(health.statusText(0), QLatin1String("not delivered"));
    EXPECT_EQ(health.summaryText(), QLatin1String("5 accounts: 1 OK, 4 failing"));
}
