// SPDX-License-Identifier: GPL-3.0-or-later
// Generated accounts against the real mail servers of start-mailservers
// (Dovecot with POP3, IMAP, POP3S 995 and IMAPS 993, mail.test with a trusted
// certificate, other.test with one from an untrusted CA, smtp-sink,
// rsyslog): the run-control text the generator makes collects through the
// real daemon (keep, fetchall, a wrong password beside a good account, a
// qmail virtual domain, implicit TLS, pinned certificates), and the account
// test reports what the servers say, run as the ordinary administrator
// corvadmin.
#include "RunControlGenerator.h"
#include "SettingsStore.h"
#include "mailfixture.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariantMap>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

using namespace corvane::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

QVariantMap account(const std::string &server, qint64 protocol, const std::string &user, const std::string &plainPass,
    std::initializer_list<std::pair<const char *, QVariant>> extra)
{
    QString pass = QString::fromStdString(plainPass);
    obsficateString(pass);
    QVariantMap a {{"name", "TLS"}, {"server", QString::fromStdString(server)}, {"protocol", protocol},
        {"qmailflag", 0}, {"qvirtual", ""}, {"envelopeflag", 1}, {"envelope", "Received:"}, {"domains", "office"},
        {"user", QString::fromStdString(user)}, {"pass", pass}, {"keepflag", 1}, {"fetchallflag", 0},
        {"smtphost", "127.0.0.1"}};
    for (const auto &[k, v] : extra)
        a.insert(QString::fromLatin1(k), v);
    return a;
}

struct Check {
    std::string outcome, line, transcript;
};

class TlsAgainstMailServers : public WithMailServers<> {
protected:
    // The generated text for `records` run once by the daemon as root (as the
    // gateway runs it: its transcript goes to the mail log), with a fresh home.
    static ProcessResult collect(const QVariantList &records)
    {
        const RunControlResult rc =
            generateFetchmailRC({{"postmaster", ""}, {"verbose", 1}, {"timer", 0}, {"accounts", records}});
        if (!rc.ok)
            throw std::runtime_error(rc.error.toStdString());
        return collectOnce(rc.text.toStdString(), {"-v"});
    }
    static ProcessResult collect(const QVariantMap &record) { return collect(QVariantList {record}); }

    // Every seeded message of user arrived once, byte for byte in its body.
    static void expectDelivered(const std::string &user, const std::vector<SinkMessage> &got)
    {
        const auto &want = seeded(user);
        ASSERT_EQ(got.size(), want.size()) << "messages of " << user << " in the sink";
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].path);
            ASSERT_NE(want[i].message.body.find("\n..Two dots\n.\n"), std::string::npos) << "seeded body";
            EXPECT_EQ(got[i].message.header("Message-ID"), want[i].message.header("Message-ID"));
            EXPECT_EQ(got[i].message.header("Subject"), want[i].message.header("Subject"));
            EXPECT_EQ(got[i].message.body, want[i].message.body);
            EXPECT_EQ(got[i].mailFrom, "<sender@example.test>");
        }
    }

    // The account test run by tls_account_check as corvadmin.
    Check check(const std::vector<std::string> &fields)
    {
        std::vector<std::string> argv {CORVANE_BINARY_DIR "/tests/tls/tls_account_check"};
        argv.insert(argv.end(), fields.begin(), fields.end());
        corvane::test::RunOptions options;
        options.user = "corvadmin";
        options.env = {corvane::test::kFixedPath, "HOME=/home/corvadmin", "TMPDIR=/tmp"};
        options.timeoutSeconds = 60;
        const auto r = corvane::test::run(argv, options);
        EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;
        Check c;
        const auto sep = r.out.find("\n---\n");
        EXPECT_NE(sep, std::string::npos) << r.out << r.err;
        std::string head = r.out.substr(0, sep);
        c.transcript = sep == std::string::npos ? "" : r.out.substr(sep + 5);
        const auto nl = head.find('\n');
        c.outcome = head.substr(0, nl).substr(std::string("outcome=").size());
        c.line = head.substr(nl + 1).substr(std::string("line=").size());
        return c;
    }
};

// "Use SSL/TLS" with the port given, or left to the daemon's default:
// TLS from the first byte on 995/993, no STLS/STARTTLS.
TEST_F(TlsAgainstMailServers, SslAccountCollectsThroughTheDaemon)
{
    struct Case {
        qint64 protocol;
        qint64 port;
        const char *user, *connect, *upgrade;
    };
    // IMAP collects only unseen messages, and POP3 retrieval marks them seen:
    // bob's mailbox is IMAP's alone.
    for (const Case &c : {Case {3, 995, "alice", "127.0.0.1/995", "POP3> STLS"},
             Case {1, 993, "bob", "127.0.0.1/993", "STARTTLS"}, Case {3, 0, "alice", "127.0.0.1/995", "POP3> STLS"}}) {
        SCOPED_TRACE(std::to_string(c.protocol) + " port " + std::to_string(c.port));
        clearSink(servers().sinkDir());
        const LogMark mark;
        const auto r = collect(
            account("mail.test", c.protocol, c.user, servers().password(c.user), {{"ssl", 1}, {"port", c.port}}));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(waitForSinkMessages(servers().sinkDir(), 2, 10s).size(), 2u) << r.output;
        EXPECT_TRUE(waitForLog(mark, std::string("Trying to connect to ") + c.connect + "...connected.", 5s))
            << mark.since();
        EXPECT_TRUE(waitForLog(mark, std::string("2 messages for ") + c.user + " at mail.test", 5s)) << mark.since();
        EXPECT_EQ(mark.since().find(c.upgrade), std::string::npos) << mark.since();
        EXPECT_EQ(maildirMessages(servers().maildir(c.user)).size(), 2u) << "keep";
    }
}

// other.test's certificate comes from a CA the machine does not trust: the
// daemon refuses it until its MD5 fingerprint is pinned in the account.
TEST_F(TlsAgainstMailServers, UntrustedCertificateRefusedUntilPinned)
{
    const QString md5 = QString::fromStdString(servers().value("MAIL_UNTRUSTED_CERT_MD5"));
    for (const bool ssl : {true, false}) {
        SCOPED_TRACE(ssl ? "ssl 995" : "STLS 110");
        const QVariant port = ssl ? 995 : 0;
        clearSink(servers().sinkDir());
        const LogMark mark;
        const auto refused =
            collect(account("other.test", 3, "alice", servers().password("alice"), {{"ssl", ssl}, {"port", port}}));
        EXPECT_EQ(refused.exitCode, 2) << refused.output;
        EXPECT_TRUE(
            waitForLog(mark, "Server certificate verification error: unable to get local issuer certificate", 5s))
            << mark.since();
        EXPECT_TRUE(sinkMessages(servers().sinkDir()).empty());

        const auto pinned = collect(account("other.test", 3, "alice", servers().password("alice"),
            {{"ssl", ssl}, {"port", port}, {"sslfingerprint", md5}}));
        EXPECT_EQ(pinned.exitCode, 0) << pinned.output;
        EXPECT_EQ(waitForSinkMessages(servers().sinkDir(), 2, 10s).size(), 2u) << pinned.output;
    }
}

// The account test, as the administrator (no root rights): what it says for
// each kind of account, and that it leaves no run-control file behind.
TEST_F(TlsAgainstMailServers, AccountTestReportsAsTheUser)
{
    const std::string md5 = servers().value("MAIL_UNTRUSTED_CERT_MD5");
    const std::string good = "pass=" + servers().password("carol");
    struct Case {
        std::vector<std::string> fields;
        std::string outcome, line;
    };
    const Case cases[] = {
        {{"server=mail.test", "protocol=1", "user=carol", good, "ssl=1", "port=993"}, "Mail", "2 messages waiting"},
        {{"server=mail.test", "protocol=0", "user=carol", good, "ssl=1"}, "Mail", "2 messages waiting"},
        {{"server=mail.test", "protocol=3", "user=carol", good}, "Mail", "2 messages waiting"},
        {{"server=mail.test", "protocol=3", "user=carol", "pass=wrong", "ssl=1"}, "AuthFailed",
            "Authentication failed: Authorization failure on carol@mail.test"},
        {{"server=mail.test", "protocol=3", "user=carol", good, "port=1"}, "ConnectionFailed",
            "Connection failed: connection to mail.test:1 [127.0.0.1/1] failed: Connection refused."},
        {{"server=other.test", "protocol=3", "user=carol", good, "ssl=1"}, "CertificateError",
            "Certificate error: Server certificate verification error: unable to get local issuer certificate"},
        {{"server=other.test", "protocol=3", "user=carol", good, "ssl=1", "sslfingerprint=" + md5}, "Mail",
            "2 messages waiting"},
        {{"server=mail.test", "protocol=3", "user=carol", good, "ssl=1",
             "sslfingerprint=00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF"},
            "CertificateError", "Certificate error: mail.test fingerprints do not match!"},
        {{"server=mail.test", "protocol=4", "user=carol", good}, "Unsupported",
            "POP2 is not supported by the installed fetchmail (POP2 support is not configured.)"},
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const auto &f : c.fields)
            trace += f + " ";
        SCOPED_TRACE(trace);
        const Check got = check(c.fields);
        EXPECT_EQ(got.outcome, c.outcome) << got.transcript;
        EXPECT_EQ(got.line, c.line) << got.transcript;
        EXPECT_EQ(got.transcript.find(servers().password("carol")), std::string::npos) << got.transcript;
        EXPECT_EQ(got.transcript.find("Running as root"), std::string::npos) << "runs as corvadmin";
    }
    EXPECT_TRUE(sinkMessages(servers().sinkDir()).empty()) << "the account test retrieves nothing";
    // Messages that POP3 retrieval has marked seen are no news to IMAP.
    const auto collected = collect(account("mail.test", 3, "carol", servers().password("carol"), {}));
    ASSERT_EQ(collected.exitCode, 0) << collected.output;
    const Check seen = check({"server=mail.test", "protocol=1", "user=carol", good, "ssl=1"});
    EXPECT_EQ(seen.outcome, "NoMail") << seen.transcript;
    EXPECT_EQ(seen.line, "no new mail (2 messages seen)") << seen.transcript;

    // Nothing was deleted, and no test folder is left.
    EXPECT_EQ(maildirMessages(servers().maildir("carol")).size(), 2u);
    for (const auto &entry : fs::directory_iterator("/tmp"))
        EXPECT_EQ(entry.path().filename().string().rfind("corvane-test-", 0), std::string::npos) << entry.path();
}

// Plain collection, run after the tests above: each mailbox is emptied by the
// last test that uses it.
TEST_F(TlsAgainstMailServers, Pop3KeepDeliversIntactAndLeavesMessagesOnServer)
{
    const LogMark mark;
    const auto r = collect(account("mail.test", 3, "alice", servers().password("alice"), {}));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto got = waitForSinkMessages(servers().sinkDir(), 2, 10s);
    expectDelivered("alice", got);
    for (const auto &m : got)
        EXPECT_EQ(m.rcpts, std::vector<std::string> {"<alice@127.0.0.1>"});
    EXPECT_EQ(maildirMessages(servers().maildir("alice")).size(), 2u) << "keep leaves them on the server";
    EXPECT_TRUE(waitForLog(mark, "2 messages for alice at mail.test", 5s)) << mark.since();
}

TEST_F(TlsAgainstMailServers, ImapFetchallDeliversEveryMessageAndRemovesIt)
{
    const LogMark mark;
    const auto r =
        collect(account("mail.test", 1, "bob", servers().password("bob"), {{"keepflag", 0}, {"fetchallflag", 1}}));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    expectDelivered("bob", waitForSinkMessages(servers().sinkDir(), 2, 10s));
    EXPECT_TRUE(maildirMessages(servers().maildir("bob")).empty()) << "fetched messages are deleted";
    EXPECT_TRUE(waitForLog(mark, "2 messages for bob at mail.test", 5s)) << mark.since();
}

// A wrong password is the daemon's complaint in the mail log; the next
// account of the same run is still collected. The second account is the
// qmail virtual-domain case: the recipient comes from Delivered-To with the
// qvirtual prefix taken off (fetchall: the tests above have seen carol's
// messages).
TEST_F(TlsAgainstMailServers, WrongPasswordIsLoggedAndTheOtherAccountStillDelivers)
{
    const LogMark mark;
    const auto r = collect(QVariantList {
        account("mail.test", 3, "alice", "wrong-password", {}),
        account("mail.test", 1, "carol", servers().password("carol"),
            {{"qmailflag", 1}, {"qvirtual", "vdom-"}, {"envelopeflag", 0}, {"envelope", "Delivered-To:"},
                {"domains", "office.test"}, {"keepflag", 0}, {"fetchallflag", 1}}),
    });
    EXPECT_TRUE(waitForLog(mark, "Authorization failure on alice@mail.test", 5s)) << mark.since();
    EXPECT_TRUE(waitForLog(mark, "Query status=3 (AUTHFAIL)", 5s)) << mark.since();
    const auto got = waitForSinkMessages(servers().sinkDir(), 2, 10s);
    expectDelivered("carol", got);
    ASSERT_EQ(got.size(), 2u) << r.output;
    EXPECT_EQ(got[0].rcpts, std::vector<std::string> {"<john@office.test>"});
    EXPECT_EQ(got[1].rcpts, std::vector<std::string> {"<mary@office.test>"});
}

} // namespace
