// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-gateway-cli status on a throw-away machine: it finds every
// account's last outcome however much else the mail log holds after it, and
// where journald runs it believes only root's daemon, not lines an ordinary
// user writes with the daemon's tag.
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace t = corvane::test;

namespace {

const std::string kCli = "/tmp/status-cli/corvane-gateway-cli";
const std::string kMailLog = "/var/log/mail.log";

void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

t::RunResult cli(const std::string &user, const std::vector<std::string> &args, const std::string &input = "")
{
    t::writeFile("/tmp/status-stdin", input, 0644);
    std::vector<std::string> argv {"/bin/sh", "-c", "exec \"$0\" \"$@\" < /tmp/status-stdin", kCli};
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

// Lines of another program, as many as make `bytes`.
std::string noise(size_t bytes)
{
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "2026-12-12T22:30:00.000000+00:00 vm postfix/smtpd[90]: connect from client" + std::to_string(i)
            + ".test[192.0.2.7] (something the server says at some length)\n";
    return text;
}

const std::string kOutcomes = "2026-12-12T22:20:40.263637+00:00 vm fetchmail[186]: 2 messages for alice at mail.test "
                              "(1259 octets).\n"
                              "2026-12-12T22:20:42.117561+00:00 vm fetchmail[186]: Authorization failure on "
                              "carol@mail.test\n"
                              "2026-12-12T22:20:42.120379+00:00 vm fetchmail[186]: Query status=3 (AUTHFAIL)\n";

class StatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!t::inSandbox())
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox";
        sh("rm -rf /Library/* /tmp/status-cli && mkdir -p /tmp/status-cli '/Library/Preferences' && cp "
            + std::string(CORVANE_CLI) + " " + kCli
            + " && chmod -R a+rX /tmp/status-cli && chown root:sudo /Library/* "
              "&& chmod 2775 /Library/*");
    }

    static void add(const std::string &name, const std::string &server, const std::string &user)
    {
        const t::RunResult r = cli("corvadmin",
            {"add", name, "--server", server, "--user", user, "--protocol", "pop3", "--password-stdin"}, "pw\n");
        ASSERT_EQ(r.exitCode(), 0) << r.err;
    }
};

// The daemon's last word on each account lies further back than any fixed
// tail: behind 300 KiB of other lines, or in yesterday's rotated log.
TEST_F(StatusTest, FindsTheLastOutcomeBehindAFloodOfOtherLines)
{
    add("alice", "mail.test", "alice");
    add("carol", "mail.test", "carol");
    struct Case {
        const char *what;
        std::string rotated, current;
    };
    const Case cases[] = {
        {"300 KiB after the outcome", "", kOutcomes + noise(300 * 1024)},
        {"3 MiB after the outcome", "", kOutcomes + noise(3 * 1024 * 1024)},
        {"the outcome in the rotated log", noise(1024) + kOutcomes, noise(1200 * 1024)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sh("rm -f " + kMailLog + "*");
        if (!c.rotated.empty())
            t::writeFile(kMailLog + ".1", c.rotated, 0644);
        t::writeFile(kMailLog, c.current, 0644);
        const t::RunResult r = cli("corvadmin", {"status"});
        ASSERT_EQ(r.exitCode(), 8) << "an account is failing: " << r.err;
        EXPECT_TRUE(contains(r.out, "alice  (POP3 mail.test)  last check 2026-12-12T22:20:40")) << r.out;
        EXPECT_TRUE(contains(r.out, ": OK, 2 messages\n")) << r.out;
        EXPECT_TRUE(contains(r.out, ": authentication failed\n      Authorization failure on carol@mail.test\n"))
            << r.out;
    }
}

// Runs last: it starts journald for the rest of the sandbox's life.
TEST_F(StatusTest, WhereTheJournalRunsForgedLinesDoNotCount)
{
    add("joe", "127.0.0.1", "joe");
    sh(t::sourcePath("tests/health/start-journal"));
    // An administrator who may read the system journal (and the mail log).
    sh("usermod -aG systemd-journal,adm corvadmin");

    // The real daemon, as root, polls joe at a closed port.
    t::writeFile("/tmp/status-rc", "set syslog\npoll 127.0.0.1 port 1 proto pop3 user joe password x\n", 0600);
    t::RunOptions o;
    o.env = {t::kFixedPath, "HOME=/tmp"};
    t::RunResult r = t::run({"/usr/bin/fetchmail", "-f", "/tmp/status-rc"}, o);
    ASSERT_EQ(r.exitCode(), 2) << r.out << r.err;

    // Then an ordinary user writes daemon-like lines; the text log, as
    // rsyslog would write it, holds them too.
    const std::vector<std::string> forged = {
        "Authorization failure on joe@127.0.0.1 <a href=\"http://evil.test/\">renew</a>",
        "Query status=3 (AUTHFAIL)",
        "No mail for joe at 127.0.0.1",
    };
    std::string log;
    for (const std::string &line : forged) {
        t::RunOptions user;
        user.user = "corvuser";
        ASSERT_EQ(t::run({"/usr/bin/logger", "-p", "mail.err", "-t", "fetchmail", line}, user).exitCode(), 0);
        log += "2026-12-12T22:40:00.000000+00:00 vm fetchmail[4242]: " + line + "\n";
    }
    sh("journalctl --sync");
    t::writeFile(kMailLog, log, 0640);
    sh("chgrp adm " + kMailLog);

    for (const std::string user : {"corvadmin", ""}) {
        SCOPED_TRACE(user.empty() ? "root" : user);
        r = cli(user, {"status"});
        ASSERT_EQ(r.exitCode(), 8) << "an account is failing: " << r.err;
        EXPECT_TRUE(
            contains(r.out, ": cannot connect\n      POP3 connection to 127.0.0.1 failed: Connection refused\n"))
            << r.out;
        EXPECT_FALSE(contains(r.out, "evil.test")) << r.out;
    }
    // An ordinary user reads neither the journal nor the mail log.
    r = cli("corvuser", {"status"});
    EXPECT_FALSE(contains(r.out, "no mail")) << r.out;
    EXPECT_FALSE(contains(r.out, "authentication failed")) << r.out;
}

} // namespace
