// SPDX-License-Identifier: GPL-3.0-or-later
// An OAuth2 mailbox end to end, as an administrator runs it from the command
// line: corvadmin adds the account (a generic provider pointing at the test
// authorization server), signs in (the test plays the person at the
// provider), applies and starts the gateway; the real helper writes root's
// files, the startup script starts the real proxy and the real daemon, and
// mail goes from Dovecot (token logins checked at the server) through the
// proxy and the daemon to the SMTP sink.  Along the way: token expiry and
// refresh, consent revoked and signed in again, a local user without the
// account's secret, and no token or secret anywhere it must not be.
#include "oauthfixture.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace e2e = corvane::e2e;
namespace t = corvane::test;
using namespace corvane::oauthtest;

namespace {

const std::string kBundle = "/opt/oauth-e2e-bundle";
const std::string kCli = kBundle + "/Contents/bin/corvane-gateway-cli";
const std::string kPrefs = "/Library/Preferences/com.tarnwell.corvane.gateway.plist";
const std::string kOAuthFolder = "/var/lib/corvane-gateway/oauth";
const std::string kProxyPort = "41001";

void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

bool contains(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

t::RunResult cli(const std::vector<std::string> &args, const std::string &user = "corvadmin")
{
    std::vector<std::string> argv {kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    t::RunOptions o;
    o.user = user;
    o.timeoutSeconds = 90;
    o.env = {t::kFixedPath, "HOME=/tmp", "ASAN_OPTIONS=detect_leaks=0"};
    return t::run(argv, o);
}

// Every command line of every process, sampled until stopped.
class CommandLineSampler {
public:
    CommandLineSampler()
        : thread_([this] {
            while (!stop_) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        })
    { }
    ~CommandLineSampler()
    {
        stop_ = true;
        thread_.join();
    }
    std::set<std::string> seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void sample()
    {
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (line.empty())
                continue;
            std::lock_guard lock(mutex_);
            seen_.insert(line);
        }
    }
    std::mutex mutex_;
    std::set<std::string> seen_;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

class OAuthE2E : public WithOAuthServers {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "oauth_e2e_test";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        WithOAuthServers::SetUpTestSuite();
        if (!t::inSandbox())
            return;
        sh(t::sourcePath("tests/sandbox/start-polkit") + " >/dev/null");
        t::writeFile("/tmp/oauth-e2e.rules",
            "polkit.addRule(function(action, subject) {\n"
            "  if (subject.user == \"corvadmin\" && action.id.indexOf(\"com.tarnwell.\") == 0)\n"
            "    return polkit.Result.YES;\n});\n");
        sh(t::sourcePath("tests/sandbox/start-polkit") + " --rule 10-oauth-e2e.rules < /tmp/oauth-e2e.rules");
        sh("rm -rf " + kBundle + " && mkdir -p " + kBundle + "/Contents/bin " + kBundle + "/Contents/Resources && cp "
            + CORVANE_CLI + " " + kCli + " && cp -r " + CORVANE_BUNDLE_DIR + "/Contents/Resources/. " + kBundle
            + "/Contents/Resources/ && chmod -R a+rX " + kBundle);
        sh("install -m 644 " + t::sourcePath("platform/linux/rc.common") + " /etc/rc.common");
        // The startup script wants a network beyond loopback (added after the
        // mail servers started: they want loopback only).
        sh("ip link show cgw0 >/dev/null 2>&1 || (ip link add cgw0 type veth peer name cgw1 && "
           "ip addr add 192.0.2.10/24 dev cgw0 && ip link set cgw0 up)");
        sh(std::string("install -D -m 755 ") + CORVANE_OAUTH_PROXY
            + " /usr/libexec/corvane-gateway/corvane-oauth-proxy");
        std::system("id joe >/dev/null 2>&1 || useradd -m joe");
    }

    void SetUp() override
    {
        WithOAuthServers::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Nothing of an earlier test runs or stays (stop ends the daemon,
        // then the proxy).
        cli({"stop"});
        sh("rm -rf /Library/* /private/var/root /var/lib/corvane-gateway");
        sh("mkdir -p '/Library/Preferences' '/Library/Application Support' && chown root:sudo /Library/* && "
           "chmod 2775 /Library/* && install -d -m 700 /private/var/root");
        t::installHelper();
        sh("mkdir -p /Library/StartupItems && cp -r " + std::string(CORVANE_BUNDLE_DIR)
            + "/Contents/Resources/CorvaneGateway /Library/StartupItems/ && chown -R root:root /Library/StartupItems");
        for (const auto &entry : std::filesystem::directory_iterator(servers().maildir("alice") + "/new"))
            std::filesystem::remove(entry.path());
        for (const auto &entry : std::filesystem::directory_iterator(servers().maildir("alice") + "/cur"))
            std::filesystem::remove(entry.path());
        sampler_ = std::make_unique<CommandLineSampler>();
    }

    void TearDown() override
    {
        if (t::inSandbox())
            cli({"stop"});
        sampler_.reset();
    }

    // corvadmin adds alice's mailbox on mail.test (IMAPS, or POP3 with
    // STARTTLS), signing in at the test server, everything delivered to joe
    // over SMTP.
    static void addAccount(bool imaps = true)
    {
        const t::RunResult r = cli({"add", "box", "--server", servers().host(), "--user", "alice", "--protocol",
            imaps ? "imap" : "pop3", imaps ? "--ssl" : "--no-ssl", "--oauth", "generic", "--client-id",
            servers().value("OAUTH_CLIENT_ID"), "--auth-url", servers().value("AUTH_URL"), "--token-url",
            servers().value("TOKEN_URL"), "--device-url", servers().value("DEVICE_URL"), "--scope",
            "mail offline_access", "--deliver", "user", "--local-user", "joe", "--smtp-host", "127.0.0.1"});
        ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    }

    // `signin box [--browser]` as corvadmin; the test plays the person at the
    // provider as soon as the command shows the code or the address.
    static std::string signIn(bool browser = false)
    {
        QProcess p;
        QStringList args {QStringLiteral("-u"), QStringLiteral("corvadmin"), QStringLiteral("--"),
            QString::fromStdString(kCli), QStringLiteral("signin"), QStringLiteral("box")};
        if (browser)
            args << QStringLiteral("--browser");
        p.setProgram(QStringLiteral("/usr/sbin/runuser"));
        p.setArguments(args);
        p.setEnvironment({QString::fromLatin1(t::kFixedPath), QStringLiteral("HOME=/tmp"),
            QStringLiteral("ASAN_OPTIONS=detect_leaks=0")});
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start();
        EXPECT_TRUE(p.waitForStarted());
        std::string out, answer;
        bool answered = false;
        QDeadlineTimer deadline(60000);
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            p.waitForReadyRead(50);
            out += p.readAll().toStdString();
            if (answered)
                continue;
            const QString text = QString::fromStdString(out);
            const auto code = QRegularExpression(QStringLiteral("enter the code ([A-Z]{4}-[A-Z]{4})")).match(text);
            const auto url = QRegularExpression(QStringLiteral("in a browser on this machine:\\s+(\\S+)")).match(text);
            if (!browser && code.hasMatch()) {
                answered = true;
                answer = oauthTool({"approve", code.captured(1).toStdString(), "--user", "alice"}).output;
            } else if (browser && url.hasMatch()) {
                answered = true;
                answer = oauthTool({"browser", url.captured(1).toStdString()}).output;
            }
        }
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        out += p.readAll().toStdString();
        EXPECT_TRUE(answered) << out;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out;
        EXPECT_EQ(p.exitCode(), 0) << out << "\n--- the provider's side:\n" << answer;
        return out + answer;
    }

    // Puts n new messages for alice on the server.
    void newMail(const std::string &tag, int n)
    {
        const std::string box = servers().maildir("alice");
        for (int i = 1; i <= n; ++i) {
            const std::string id = tag + "-" + std::to_string(i);
            t::writeFile(box + "/new/" + std::to_string(time(nullptr)) + "." + id + ".mail.test",
                "From: Test Sender <sender@example.test>\nTo: alice@mail.test\nSubject: " + id + "\nMessage-ID: <" + id
                    + "@example.test>\n\nBody of " + id + ".\n",
                0600);
        }
        sh("chown -R corvmail:corvmail " + box);
    }

    // Waits until the sink holds the messages of tag (n of them).
    ::testing::AssertionResult arrived(const std::string &tag, int n)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        std::string have;
        for (;;) {
            int count = 0;
            have.clear();
            for (const e2e::SinkMessage &m : e2e::sinkMessages(servers().sinkDir())) {
                count += m.message.header("Subject").rfind(tag + "-", 0) == 0;
                have += m.message.header("Subject") + " ";
            }
            if (count == n)
                return ::testing::AssertionSuccess();
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure()
                    << "the sink holds [" << have << "], not " << n << " of " << tag << "\n--- mail log:\n"
                    << wholeMailLog() << "--- Dovecot's log:\n"
                    << t::readFile(servers().value("MAIL_DOVECOT_LOG")).value_or("") << "--- root's run-control file:\n"
                    << t::readFile("/private/var/root/.fetchmailrc").value_or("") << "--- the proxy's configuration:\n"
                    << t::readFile(kOAuthFolder + "/proxy.conf").value_or("") << "--- connections:\n"
                    << e2e::runProcess({"/usr/bin/ss", "-tnp"}, {t::kFixedPath}, std::chrono::seconds(10)).output;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    static std::string wholeMailLog() { return t::readFile(e2e::kMailLog).value_or(""); }

    static int grants(const char *type)
    {
        return lastJson(oauthTool({"stats"}).output)[QLatin1String("grants")].toObject()[QLatin1String(type)].toInt();
    }

    static std::string accountId()
    {
        for (const auto &entry : std::filesystem::directory_iterator(kOAuthFolder))
            if (entry.path().extension() == ".token")
                return entry.path().stem();
        return {};
    }

    // No token the server issued, and not the account's secret, is in any
    // command line seen, the mail log or the preferences file.
    void expectNoSecretsLeaked()
    {
        std::vector<std::string> secrets;
        const QJsonArray issued = lastJson(oauthTool({"issued"}).output)[QLatin1String("tokens")].toArray();
        for (const QJsonValue &v : issued)
            secrets.push_back(v.toString().toStdString());
        ASSERT_FALSE(secrets.empty());
        const std::string id = accountId();
        ASSERT_FALSE(id.empty());
        const std::string secret = t::readFile(kOAuthFolder + "/" + id + ".secret").value_or("");
        ASSERT_GE(secret.size(), 16u);
        secrets.push_back(secret.substr(0, secret.find('\n')));

        std::string commandLines;
        for (const std::string &line : sampler_->seen())
            commandLines += line + "\n";
        ASSERT_TRUE(contains(commandLines, "corvane-oauth-proxy")) << "the sampler saw the proxy";
        const std::string mailLog = t::readFile(e2e::kMailLog).value_or("");
        const std::string prefs = t::readFile(kPrefs).value_or("");
        ASSERT_FALSE(prefs.empty());
        for (const std::string &s : secrets) {
            EXPECT_FALSE(contains(commandLines, s)) << "a command line holds a token or the secret";
            EXPECT_FALSE(contains(mailLog, s)) << "the mail log holds a token or the secret";
            EXPECT_FALSE(contains(prefs, s)) << "the preferences hold a token or the secret";
        }
    }

    std::unique_ptr<CommandLineSampler> sampler_;
};

TEST_F(OAuthE2E, MailArrivesThroughTheProxyAcrossTokenExpiryAndOnlyForTheSecretsHolder)
{
    ASSERT_EQ(oauthTool({"access-ttl", "4"}).exitCode, 0);
    newMail("first", 2);
    addAccount();
    signIn();
    const std::string id = accountId();
    const e2e::LogMark mark;
    t::RunResult r = cli({"apply"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    r = cli({"start"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    ASSERT_TRUE(arrived("first", 2));
    EXPECT_TRUE(e2e::waitForLog(mark, "alice at mail.test: signed in", std::chrono::seconds(10))) << mark.since();

    // Root's run-control file points the daemon at the proxy with the
    // account's secret, never the placeholder.
    const std::string rc = t::readFile("/private/var/root/.fetchmailrc").value_or("");
    EXPECT_TRUE(contains(rc, "poll 127.0.0.1 service " + kProxyPort + " proto IMAP")) << rc;
    EXPECT_FALSE(contains(rc, "oauth2:")) << rc;

    // The access token expires; the proxy refreshes it for the next poll.
    const int refreshes = grants("refresh_token");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    newMail("second", 2);
    r = cli({"check-now"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    ASSERT_TRUE(arrived("second", 2));
    EXPECT_GT(grants("refresh_token"), refreshes);

    // A local user who knows alice's name but not the account's secret.
    const e2e::LogMark refused;
    t::RunOptions o;
    o.user = "corvuser";
    o.timeoutSeconds = 30;
    const t::RunResult guess = t::run({"/usr/bin/python3", "-c",
                                          "import imaplib,sys\n"
                                          "c = imaplib.IMAP4('127.0.0.1', "
                                              + kProxyPort
                                              + ")\n"
                                                "try:\n    c.login('alice', 'guess'); sys.exit(0)\n"
                                                "except imaplib.IMAP4.error as e:\n    print(e); sys.exit(1)\n"},
        o);
    EXPECT_EQ(guess.exitCode(), 1) << guess.out << guess.err;
    EXPECT_TRUE(e2e::waitForLog(
        refused, "alice at mail.test: refused a client without the account's secret", std::chrono::seconds(10)))
        << refused.since();

    expectNoSecretsLeaked();
    EXPECT_EQ(t::statOf(kOAuthFolder + "/" + id + ".token").st_mode & 07777, 0600u);
}

TEST_F(OAuthE2E, RevokedConsentShowsSignInNeededUntilTheNextSignIn)
{
    // The revocation takes the proxy's access token with it: the proxy's
    // refresh after the refusal fails, whatever the token's lifetime.
    newMail("before", 1);
    addAccount();
    signIn();
    ASSERT_EQ(cli({"apply"}).exitCode(), 0);
    ASSERT_EQ(cli({"start"}).exitCode(), 0);
    ASSERT_TRUE(arrived("before", 1));

    // The user withdraws the consent; the proxy's next refresh is refused.
    const e2e::LogMark mark;
    ASSERT_EQ(oauthTool({"revoke-user", "alice"}).exitCode, 0);
    newMail("after", 1);
    ASSERT_EQ(cli({"check-now"}).exitCode(), 0);
    ASSERT_TRUE(e2e::waitForLog(mark, "alice at mail.test: sign-in needed: invalid_grant", std::chrono::seconds(30)))
        << mark.since();
    t::RunResult status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        status = cli({"status"});
    } while (!contains(status.out, "sign-in needed") && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(status.exitCode(), 8) << status.out << status.err;
    EXPECT_TRUE(contains(status.out, "sign-in needed")) << status.out;
    EXPECT_TRUE(contains(status.out, "invalid_grant: The refresh token is invalid, expired or revoked")) << status.out;

    // A new sign-in; signin wakes the running daemon, and the mail comes.
    const e2e::LogMark again;
    signIn();
    ASSERT_TRUE(arrived("after", 1));
    EXPECT_TRUE(e2e::waitForLog(again, "alice at mail.test: signed in", std::chrono::seconds(10))) << again.since();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    status = cli({"status"});
    EXPECT_EQ(status.exitCode(), 0) << status.out << status.err;
    EXPECT_FALSE(contains(status.out, "sign-in needed")) << status.out;
    expectNoSecretsLeaked();
}

TEST_F(OAuthE2E, BrowserSignInOnThisMachineAndPop3WithStartTls)
{
    newMail("browser", 1);
    addAccount(false);
    const std::string said = signIn(true);
    EXPECT_TRUE(contains(said, "Signed in: box")) << said;
    ASSERT_EQ(cli({"apply"}).exitCode(), 0);
    ASSERT_EQ(cli({"start"}).exitCode(), 0);
    ASSERT_TRUE(arrived("browser", 1));
    expectNoSecretsLeaked();
}

} // namespace
