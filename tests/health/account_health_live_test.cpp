// SPDX-License-Identifier: GPL-3.0-or-later
// The installed daemon, as the startup script runs it (verbose logging off),
// against the sandbox's mail servers: what it writes to the mail log now
// gives the statuses the captured fixture gives.
#include "AccountHealth.h"
#include "mailfixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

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
