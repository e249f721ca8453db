// The real /usr/bin/fetchmail against the real mail servers of
// start-mailservers (Dovecot, smtp-sink, rsyslog), from run-control texts in
// the generated form.  Proves the fixture and pins down the daemon's
// behaviours that the gateway's end-to-end tests rely on.
#include "mailfixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <sys/stat.h>

using namespace corvane::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kHeader = "#Created by Corvane Gateway\n"
                            "set syslog\n"
                            "set postmaster \"\"\n"
                            "set daemon 300\n"
                            "\n";

// One account block as the generator writes it; serverOptions go on the poll
// line, userOptions after the keep text on the user line.
struct Block {
    std::string server = "mail.test";
    std::string proto = "POP3";
    std::string serverOptions{};
    std::string extraLines{}; // qvirtual/envelope lines, each "\t...\n"
    std::string domains = "office";
    std::string user{};
    std::string pass{};
    std::string keep = "keep";
    std::string userOptions{};
};

std::string text(const Block& b)
{
    std::string poll = "poll " + b.server + " proto " + b.proto;
    if (!b.serverOptions.empty())
        poll += " " + b.serverOptions;
    std::string userLine = "\tuser " + b.user + " with pass \"" + b.pass + "\" to * here " + b.keep;
    if (!b.userOptions.empty())
        userLine += " " + b.userOptions;
    return poll + "\n" + b.extraLines + "\tlocaldomains " + b.domains + "\n" + userLine + "\n" +
           "\tsmtphost 127.0.0.1\n\n";
}

class FetchmailAgainstMailServers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("CORVANE_SANDBOX"))
            return;
        try {
            servers_ = &MailServers::start();
            for (const char* user : {"alice", "bob", "carol"})
                seeded_[user] = maildirMessages(servers_->maildir(user));
        } catch (const std::exception& e) {
            startError_ = e.what();
        }
    }

    void SetUp() override
    {
        if (!std::getenv("CORVANE_SANDBOX"))
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox --net";
        ASSERT_NE(servers_, nullptr) << startError_;
        clearSink(servers_->sinkDir());
    }

    // Runs the daemon once, not as a daemon, as root with a fresh home of
    // its own holding rcText as .fetchmailrc (so no remembered message ids).
    ProcessResult fetch(const std::string& rcText, const std::vector<std::string>& extraArgs = {})
    {
        fs::create_directories("/private/var");
        char home[] = "/private/var/e2e-root-XXXXXX";
        if (!mkdtemp(home))
            throw std::runtime_error("mkdtemp failed");
        const std::string rc = std::string(home) + "/.fetchmailrc";
        std::ofstream(rc) << rcText;
        chmod(rc.c_str(), 0600);
        std::vector<std::string> argv{"/usr/bin/fetchmail", "-d0"};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        return runProcess(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", std::string("HOME=") + home},
                          60s);
    }

    // Every seeded message of user arrived once, byte for byte in its body.
    void expectDelivered(const std::string& user, const std::vector<SinkMessage>& got)
    {
        const auto& want = seeded_.at(user);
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

    static inline const MailServers* servers_ = nullptr;
    static inline std::string startError_;
    static inline std::map<std::string, std::vector<MaildirMessage>> seeded_;
};

TEST_F(FetchmailAgainstMailServers, Pop3KeepDeliversIntactAndLeavesMessagesOnServer)
{
    const LogMark mark;
    const auto r = fetch(kHeader + text({.user = "alice", .pass = servers_->password("alice")}));
    EXPECT_EQ(r.exitCode, 0) << r.output;

    const auto got = waitForSinkMessages(servers_->sinkDir(), 2, 10s);
    expectDelivered("alice", got);
    for (const auto& m : got)
        EXPECT_EQ(m.rcpts, std::vector<std::string>{"<alice@127.0.0.1>"});
    EXPECT_EQ(maildirMessages(servers_->maildir("alice")).size(), 2u) << "keep leaves them on the server";
    EXPECT_TRUE(waitForLog(mark, "2 messages for alice at mail.test", 5s)) << mark.since();
}

TEST_F(FetchmailAgainstMailServers, ImapFetchallDeliversEveryMessageAndRemovesIt)
{
    const LogMark mark;
    const auto r = fetch(kHeader + text({.proto = "IMAP", .user = "bob", .pass = servers_->password("bob"),
                                         .keep = "fetchall"}));
    EXPECT_EQ(r.exitCode, 0) << r.output;

    const auto got = waitForSinkMessages(servers_->sinkDir(), 2, 10s);
    expectDelivered("bob", got);
    EXPECT_TRUE(maildirMessages(servers_->maildir("bob")).empty()) << "fetched messages are deleted";
    EXPECT_TRUE(waitForLog(mark, "2 messages for bob at mail.test", 5s)) << mark.since();
}

// A wrong password is the daemon's complaint in the mail log; the next
// account of the same run is still collected.  The second account is the
// qmail virtual-domain case: the recipient comes from Delivered-To with the
// qvirtual prefix taken off.
TEST_F(FetchmailAgainstMailServers, WrongPasswordIsLoggedAndTheOtherAccountStillDelivers)
{
    const LogMark mark;
    const std::string rc = kHeader + text({.user = "alice", .pass = "wrong-password"}) +
                           text({.proto = "IMAP",
                                 .extraLines = "\tqvirtual \"vdom-\"\n\tenvelope \"Delivered-To:\"\n",
                                 .domains = "office.test",
                                 .user = "carol",
                                 .pass = servers_->password("carol")});
    const auto r = fetch(rc);

    EXPECT_TRUE(waitForLog(mark, "Authorization failure on alice@mail.test", 5s)) << mark.since();
    EXPECT_TRUE(waitForLog(mark, "Query status=3 (AUTHFAIL)", 5s)) << mark.since();
    const auto got = waitForSinkMessages(servers_->sinkDir(), 2, 10s);
    expectDelivered("carol", got);
    ASSERT_EQ(got.size(), 2u) << r.output;
    EXPECT_EQ(got[0].rcpts, std::vector<std::string>{"<john@office.test>"});
    EXPECT_EQ(got[1].rcpts, std::vector<std::string>{"<mary@office.test>"});
}

// With `ssl` the daemon speaks TLS from the first byte on the given port and
// never asks for an upgrade.
TEST_F(FetchmailAgainstMailServers, ImplicitTlsOnTheStandardPorts)
{
    struct Case {
        std::string proto, port, upgradeCommand;
    };
    for (const Case& c : {Case{"POP3", "995", "POP3> STLS"}, Case{"IMAP", "993", "STARTTLS"}}) {
        SCOPED_TRACE(c.proto);
        clearSink(servers_->sinkDir());
        const LogMark mark;
        // keep + fetchall: an earlier POP3 retrieval marks messages seen,
        // and IMAP without fetchall collects only unseen ones.
        const auto r = fetch(kHeader + text({.proto = c.proto,
                                             .serverOptions = "port " + c.port,
                                             .user = "alice",
                                             .pass = servers_->password("alice"),
                                             .keep = "keep fetchall",
                                             .userOptions = "ssl"}),
                             {"-v"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        expectDelivered("alice", waitForSinkMessages(servers_->sinkDir(), 2, 10s));
        EXPECT_TRUE(waitForLog(mark, "Trying to connect to 127.0.0.1/" + c.port + "...connected.", 5s))
            << mark.since();
        EXPECT_TRUE(waitForLog(mark, "SSL/TLS: using protocol", 5s)) << mark.since();
        EXPECT_EQ(mark.since().find(c.upgradeCommand), std::string::npos) << mark.since();
    }
}

// other.test presents a certificate from a CA that is not trusted.  Pinning
// its MD5 fingerprint is accepted only together with `no sslcertck`: the
// certificate check stays on by default and wins over the pin.
TEST_F(FetchmailAgainstMailServers, UntrustedCertificateFailsUnlessItsFingerprintIsPinned)
{
    const std::string md5 = servers_->value("MAIL_UNTRUSTED_CERT_MD5");
    std::string md5Lower = md5;
    for (char& ch : md5Lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string sha256 = servers_->value("MAIL_UNTRUSTED_CERT_SHA256");
    const std::string certComplaint = "Server certificate verification error: unable to get local issuer certificate";
    const std::string mismatch = "other.test fingerprints do not match!";

    struct Case {
        std::string serverOptions, userOptions, complaint; // complaint "" = delivers
    };
    const Case cases[] = {
        {"", "", certComplaint},
        {"port 995", "ssl", certComplaint},
        {"", "sslfingerprint \"" + md5 + "\"", certComplaint},
        {"", "no sslcertck sslfingerprint \"" + md5 + "\"", ""},
        {"", "no sslcertck sslfingerprint \"" + md5Lower + "\"", ""},
        {"port 995", "ssl no sslcertck sslfingerprint \"" + md5 + "\"", ""},
        {"", "no sslcertck sslfingerprint \"" + sha256 + "\"", mismatch},
        {"", "no sslcertck sslfingerprint \"00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\"", mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverOptions + " / " + c.userOptions);
        clearSink(servers_->sinkDir());
        const LogMark mark;
        const auto r = fetch(kHeader + text({.server = "other.test",
                                             .serverOptions = c.serverOptions,
                                             .user = "alice",
                                             .pass = servers_->password("alice"),
                                             .userOptions = c.userOptions}));
        if (c.complaint.empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.output;
            expectDelivered("alice", waitForSinkMessages(servers_->sinkDir(), 2, 10s));
        } else {
            EXPECT_EQ(r.exitCode, 2) << r.output; // PS_SOCKET
            EXPECT_TRUE(waitForLog(mark, c.complaint, 5s)) << mark.since();
            EXPECT_TRUE(waitForLog(mark, "Query status=2 (SOCKET)", 5s)) << mark.since();
            EXPECT_TRUE(sinkMessages(servers_->sinkDir()).empty());
        }
    }
}

} // namespace
