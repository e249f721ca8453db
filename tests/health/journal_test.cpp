// SPDX-License-Identifier: GPL-3.0-or-later
// AccountHealth fed from the systemd journal, in the sandbox with a real
// systemd-journald: what root's daemon logs counts; lines an ordinary user
// writes with the daemon's tag do not, however daemon-like they read.
#include "AccountHealth.h"
#include "AccountHealthJournal.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

namespace t = corvane::test;

namespace {

const std::string kRunControl = "/tmp/journal-test-rc";
const QString kRefused = QStringLiteral("POP3 connection to 127.0.0.1 failed: Connection refused");

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "journal_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The real daemon, as root, polls joe at a closed port once: "cannot connect".
void pollAsRoot()
{
    t::RunOptions o;
    o.env = {t::kFixedPath, "HOME=/tmp"};
    const t::RunResult r = t::run({"/usr/bin/fetchmail", "-f", kRunControl}, o);
    ASSERT_EQ(r.exitCode(), 2) << r.out << r.err; // PS_SOCKET
}

// Lines an ordinary user writes into the mail log with the daemon's tag.
void forgeAsUser(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        t::RunOptions o;
        o.user = "corvuser";
        const t::RunResult r = t::run({"/usr/bin/logger", "-p", "mail.err", "-t", "fetchmail", line}, o);
        ASSERT_EQ(r.exitCode(), 0) << r.err;
    }
    sh("journalctl --sync");
}

const std::vector<std::string> kForged = {
    "Authorization failure on joe@127.0.0.1 <a href=\"http://evil.test/\">renew your password</a>",
    "Query status=3 (AUTHFAIL)",
    "3 messages for joe at 127.0.0.1 (1200 octets).",
    "No mail for joe at 127.0.0.1",
};

class HealthJournalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        application();
        if (!t::inSandbox())
            return;
        sh(t::sourcePath("tests/health/start-journal"));
        t::writeFile(kRunControl, "set syslog\npoll 127.0.0.1 port 1 proto pop3 user joe password x\n", 0600);
    }
    void SetUp() override
    {
        if (!t::inSandbox())
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox (it starts systemd-journald)";
        health.setAccounts(
            {{QStringLiteral("Joe"), QStringLiteral("127.0.0.1"), QStringLiteral("joe"), QStringLiteral("POP3")}});
    }
    AccountHealth health;
};

TEST_F(HealthJournalTest, ForgedLinesAfterTheDaemonsOutcomeChangeNothing)
{
    ASSERT_TRUE(HealthJournal::available());
    pollAsRoot();
    forgeAsUser(kForged);

    HealthJournal journal(&health);
    journal.catchUp();
    const AccountHealth::AccountStatus s = health.status(0);
    EXPECT_EQ(s.status, AccountHealth::Status::CannotConnect);
    EXPECT_EQ(s.errorLine, kRefused);

    // Following: forged lines are ignored as they come, the daemon's next
    // poll is seen.
    journal.follow();
    QSignalSpy failing(&health, &AccountHealth::accountFailing);
    QSignalSpy changed(&health, &AccountHealth::changed);
    forgeAsUser({"No mail for joe at 127.0.0.1"});
    QTest::qWait(700);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(health.status(0).status, AccountHealth::Status::CannotConnect);

    const QDateTime before = health.status(0).lastCheck;
    QTest::qWait(1100); // the journal's times are in milliseconds; the next poll is later
    pollAsRoot();
    sh("journalctl --sync");
    EXPECT_TRUE(QTest::qWaitFor([&] { return health.status(0).lastCheck > before; }, 5000));
    EXPECT_EQ(health.status(0).status, AccountHealth::Status::CannotConnect);
    EXPECT_EQ(failing.count(), 0) << "it was failing before: no news";
}

TEST_F(HealthJournalTest, OnlyRootsDaemonIsTrusted)
{
    struct Case {
        const char *uid, *identifier, *exe;
        bool trusted;
    };
    const Case cases[] = {
        {"0", "fetchmail", "/usr/bin/fetchmail", true},
        {"0", "fetchmail", "", true}, // the journal could not read the program of a process that had ended
        {"1002", "fetchmail", "/usr/bin/fetchmail", false}, // a user's own fetchmail
        {"1002", "fetchmail", "/usr/bin/logger", false},
        {"0", "fetchmail", "/usr/bin/logger", false},
        {"0", "fetchmailx", "/usr/bin/fetchmail", false},
        {"", "fetchmail", "/usr/bin/fetchmail", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HealthJournal::fromDaemon({c.uid, c.identifier, c.exe}), c.trusted)
            << c.uid << " " << c.identifier << " " << c.exe;
}

// The OAuth2 proxy's records count from root's proxy only, and never as the
// daemon's.
TEST_F(HealthJournalTest, OnlyRootsProxyIsTrusted)
{
    const struct {
        const char *uid, *identifier, *exe;
        bool trusted;
    } cases[] = {
        {"0", "corvane-oauth-proxy", "/usr/libexec/corvane-gateway/corvane-oauth-proxy", true},
        {"0", "corvane-oauth-proxy", "", true},
        {"1002", "corvane-oauth-proxy", "/usr/libexec/corvane-gateway/corvane-oauth-proxy", false},
        {"0", "corvane-oauth-proxy", "/usr/bin/logger", false},
        {"0", "fetchmail", "/usr/libexec/corvane-gateway/corvane-oauth-proxy", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HealthJournal::fromProxy({c.uid, c.identifier, c.exe}), c.trusted)
            << c.uid << " " << c.identifier << " " << c.exe;
        EXPECT_FALSE(HealthJournal::fromDaemon({c.uid, c.identifier, c.exe}));
    }
}

} // namespace
