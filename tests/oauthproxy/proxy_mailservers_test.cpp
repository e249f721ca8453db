// SPDX-License-Identifier: GPL-3.0-or-later
// The real chain in the network sandbox: fetchmail (root) -> the proxy as a
// daemon -> Dovecot with its oauth2 passdb over TLS, the tokens from the
// test authorization server of start-mailservers --oauth, whose access
// tokens live three seconds here so that every poll crosses a refresh.
#include "OAuthProxyConfig.h"
#include "mailfixture.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace corvane::e2e;
namespace fs = std::filesystem;

namespace {

// State directory for the configuration, the token and secret files and the pid file; it is made
// mode 0700 in startEverything.
const std::string kState = "/run/corvane-oauth-proxy-test";
const std::string kImapId = "00000000000000a1", kPop3Id = "00000000000000b2";
// Fixed loopback ports on which the proxy listens for fetchmail, one per account.
constexpr int kImapPort = 41001, kPop3Port = 41002;
// The whole environment of every child process started here; CORVANE_SANDBOX=1 is passed on to
// them.
const std::vector<std::string> kEnv {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "CORVANE_SANDBOX=1"};

// KEY=VALUE pairs read from fixture.env, filled once by startEverything and read through fact.
std::map<std::string, std::string> g_facts;
// g_startError stays empty when the chain started or was never attempted, and SetUp asserts it is
// empty; g_secret is the password fetchmail gives the proxy.
std::string g_startError, g_secret;
// Read from the pid file; 0 when the proxy never started, so TearDownTestSuite sends no signal.
pid_t g_proxyPid = 0;

// Returns whatever could be read; a file that cannot be opened gives an empty string, which the
// /proc scan relies on for entries that are not processes or have gone away.
std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is flushed and closed at the end of the statement, before chmod narrows the
// file to 0600.
void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::trunc) << text;
    chmod(path.c_str(), 0600);
}

// An unknown key gives an empty string rather than inserting it into g_facts.
std::string fact(const std::string &key)
{
    const auto it = g_facts.find(key);
    return it == g_facts.end() ? std::string() : it->second;
}

// The value of "key" in the one-line JSON that Python prints.
std::string jsonValue(const std::string &json, const std::string &key)
{
    size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos || (at = json.find(':', at)) == std::string::npos)
        return {};
    at = json.find_first_not_of(' ', at + 1);
    if (at == std::string::npos)
        return {};
    if (json[at] == '"')
        return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",}", at) - at);
}

// Runs the test authorization tool through python3 with AUTH_BASE from the fixture, allowing it 60
// s.
ProcessResult oauthTool(const std::vector<std::string> &args)
{
    std::vector<std::string> argv {"/usr/bin/python3", CORVANE_SOURCE_DIR "/tests/oauth/oauth-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = kEnv;
    env.push_back("AUTH_BASE=" + fact("AUTH_BASE"));
    return runProcess(argv, env, std::chrono::seconds(60));
}

// The search starts at the "grants" key so the refresh_token count inside it is read rather than
// any earlier key of that name; no grants entry counts as 0.
int refreshGrants()
{
    const std::string stats = oauthTool({"stats"}).output;
    const size_t grants = stats.find("\"grants\"");
    const std::string value = grants == std::string::npos ? "" : jsonValue(stats.substr(grants), "refresh_token");
    return value.empty() ? 0 : std::stoi(value);
}

// A new sign-in of each account through the device flow (each its own:
// the server rotates refresh tokens), written to its token file.
std::string signIn()
{
    // Stops at the first failed sign-in and returns the tool's output; each token file holds the
    // bare refresh token and a newline.
    for (const std::string &id : {kImapId, kPop3Id}) {
        const ProcessResult r = oauthTool({"device-signin", "--user", fact("OAUTH_USER"), "--scope", "mail"});
        const std::string refresh = jsonValue(r.output, "refresh_token");
        if (r.exitCode != 0 || refresh.empty())
            return "device sign-in failed: " + r.output;
        writeText(kState + "/" + id + kOAuthTokenSuffix, refresh + "\n");
    }
    return {};
}

std::string startEverything()
{
    // Starts the mail servers and the authorization server (up to 90 s); their host, user, URLs
    // and maildirs come back through fixture.env.
    ProcessResult r = runProcess({"/bin/bash", CORVANE_SOURCE_DIR "/tests/sandbox/start-mailservers", "--oauth"}, kEnv,
        std::chrono::seconds(90));
    if (r.exitCode != 0)
        return "start-mailservers --oauth failed:\n" + r.output;
    std::istringstream env(readText("/run/corvane-mail/fixture.env"));
    // Each line is split at its first '=', so a value may itself contain '='; lines without '='
    // are skipped.
    for (std::string line; std::getline(env, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            g_facts[line.substr(0, eq)] = line.substr(eq + 1);
    if (fact("TOKEN_URL").empty() || fact("OAUTH_USER").empty())
        return "fixture.env has no TOKEN_URL or OAUTH_USER";
    // The three-second access-token life lasts until the revoke test raises it to 60.
    if ((r = oauthTool({"access-ttl", "3"})).exitCode != 0)
        return "access-ttl: " + r.output;

    fs::create_directories(kState);
    chmod(kState.c_str(), 0700);
    // The low four bits of each random byte pick one hex digit: 32 bytes give a 32-digit secret.
    std::ifstream random("/dev/urandom", std::ios::binary);
    for (int i = 0; i < 32; ++i)
        g_secret += "0123456789abcdef"[random.get() & 15];
    std::vector<OAuthProxyAccount> accounts;
    // Two accounts on one user: IMAP to port 993 with implicit TLS, and POP3 to port 110 without
    // it; both get the same secret file content.
    for (const auto &[id, port, protocol, serverPort, tls] :
        {std::tuple {kImapId, kImapPort, "imap", 993, true}, std::tuple {kPop3Id, kPop3Port, "pop3", 110, false}}) {
        OAuthProxyAccount a;
        a.id = id;
        a.listenPort = port;
        a.protocol = protocol;
        a.server = fact("MAIL_HOST");
        a.serverPort = serverPort;
        a.implicitTls = tls;
        a.user = fact("OAUTH_USER");
        a.tokenEndpoint = fact("TOKEN_URL");
        a.clientId = fact("OAUTH_CLIENT_ID");
        a.scope = "mail";
        accounts.push_back(a);
        writeText(kState + "/" + id + kOAuthSecretSuffix, g_secret + "\n");
    }
    // The configuration and the secret files are written before the sign-in and before the daemon
    // starts, which reads them at start.
    writeText(kState + "/proxy.conf", oauthProxyConfigText(accounts));
    if (const std::string problem = signIn(); !problem.empty())
        return problem;
    // Started as in the daemon test: exit 0 of the launching process means it listens and has
    // written its pid file.
    r = runProcess({CORVANE_BINARY_DIR "/src/oauthproxy/corvane-oauth-proxy", "--daemon", "--config",
                       kState + "/proxy.conf", "--state-dir", kState, "--pid-file", kState + "/proxy.pid"},
        kEnv, std::chrono::seconds(30));
    if (r.exitCode != 0)
        return "the proxy did not start: " + r.output;
    // atoi gives 0 for an empty or unreadable pid file, which leaves TearDownTestSuite a no-op.
    g_proxyPid = std::atoi(readText(kState + "/proxy.pid").c_str());
    return {};
}

// keep leaves the messages on the server and mda discards the fetched copies, so every poll
// reports the same count that messagesLine derives from the maildir.
std::string rcFor(int port, const std::string &protocol, const std::string &password)
{
    // No STARTTLS on loopback: the proxy does not offer it.
    return "poll 127.0.0.1 service " + std::to_string(port) + " proto " + protocol + " auth password\n" + "    user \""
        + fact("OAUTH_USER") + "\" with pass \"" + password
        + "\" is root here keep fetchall sslproto \"\" mda \"/bin/cat >/dev/null\"\n";
}

// One fetchmail run in verbose mode; the password defaults to the account secret, so only the
// refusal test passes another.
ProcessResult collect(int port, const std::string &protocol, const std::string &password = g_secret)
{
    return collectOnce(rcFor(port, protocol, password), {"-v"});
}

class ProxyMailServers : public ::testing::Test {
protected:
    // Starts the chain once only when inside the sandbox with the OAuth tool present; otherwise
    // SetUp skips each test, so a failed start fails each test through g_startError.
    static void SetUpTestSuite()
    {
        if (std::getenv("CORVANE_SANDBOX") && !access(CORVANE_SOURCE_DIR "/tests/oauth/oauth-tool", X_OK))
            g_startError = startEverything();
    }

    static void TearDownTestSuite()
    {
        if (g_proxyPid > 0)
            kill(g_proxyPid, SIGTERM);
    }

    // Skips rather than fails outside the sandbox or without the fixture, so the suite can run
    // anywhere.
    void SetUp() override
    {
        if (!std::getenv("CORVANE_SANDBOX"))
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox --net";
        if (access(CORVANE_SOURCE_DIR "/tests/oauth/oauth-tool", X_OK))
            GTEST_SKIP() << "the OAuth2 fixture (tests/oauth) is not in this tree";
        ASSERT_EQ(g_startError, "");
    }

    static std::string messagesLine()
    {
        return std::to_string(maildirMessages(fact("MAIL_MAILDIR_" + fact("OAUTH_USER"))).size()) + " messages for "
            + fact("OAUTH_USER") + " at 127.0.0.1";
    }
};

TEST_F(ProxyMailServers, ImapAndPop3ThroughTheProxyWithoutTokensInSight)
{
    // Every process's command line is sampled while the daemon collects.
    std::atomic<bool> sampling {true};
    std::vector<std::string> leaks;
    // The token file ends with a newline; the searches below drop that last character so they
    // match the bare token wherever it appears.
    const std::string refresh = readText(kState + "/" + kImapId + kOAuthTokenSuffix);
    // Scans every /proc entry every 20 ms while the two polls run; a command line containing the
    // secret or the refresh token is recorded.
    std::thread sampler([&] {
        while (sampling) {
            for (const auto &entry : fs::directory_iterator("/proc")) {
                const std::string cmdline = readText(entry.path().string() + "/cmdline");
                if (cmdline.find(g_secret) != std::string::npos
                    || cmdline.find(refresh.substr(0, refresh.size() - 1)) != std::string::npos)
                    leaks.push_back(cmdline);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Marks the current end of the mail log; since() and waitForLog look only at what was written
    // after it.
    const LogMark mark;
    const ProcessResult imap = collect(kImapPort, "IMAP");
    const ProcessResult pop3 = collect(kPop3Port, "POP3");
    // The sampler is stopped and joined before leaks is read, so the vector is no longer written
    // to.
    sampling = false;
    sampler.join();
    EXPECT_EQ(imap.exitCode, 0) << imap.output;
    EXPECT_NE(imap.output.find(messagesLine()), std::string::npos) << imap.output;
    EXPECT_EQ(pop3.exitCode, 0) << pop3.output << mark.since();
    EXPECT_NE(pop3.output.find(messagesLine()), std::string::npos) << pop3.output;
    EXPECT_TRUE(waitForLog(mark, fact("OAUTH_USER") + " at mail.test: signed in", std::chrono::seconds(10)))
        << mark.since();
    // The message after << is only evaluated when the expectation fails, so front() is only called
    // on a vector that is not empty.
    EXPECT_TRUE(leaks.empty()) << leaks.front();
    const std::string log = readText(kMailLog);
    EXPECT_EQ(log.find(g_secret), std::string::npos);
    EXPECT_EQ(log.find(refresh.substr(0, refresh.size() - 1)), std::string::npos);
    EXPECT_EQ(log.find("Bearer"), std::string::npos);
}

TEST_F(ProxyMailServers, ExpiredAccessTokensAreRefreshedAndTheRotatedRefreshTokenKept)
{
    const std::string tokenFile = kState + "/" + kImapId + kOAuthTokenSuffix;
    const std::string before = readText(tokenFile);
    // Each poll comes more than three seconds after the last, so each must refresh once: two
    // rounds add exactly two refresh grants.
    const int grants = refreshGrants();
    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(std::chrono::seconds(4)); // past the access token's life
        const ProcessResult r = collect(kImapPort, "IMAP");
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    EXPECT_EQ(refreshGrants(), grants + 2);
    // The server rotates refresh tokens, so a changed file shows the rotated token was stored,
    // still with mode 0600.
    EXPECT_NE(readText(tokenFile), before);
    struct stat info = {};
    ASSERT_EQ(stat(tokenFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(ProxyMailServers, OtherUsersAndWrongSecretsAreRefused)
{
    // The proxy closes corvuser's connection before any greeting, so cat prints nothing and the
    // only output is END from echo.
    const LogMark mark;
    // corvuser's socket is closed before the greeting.
    const ProcessResult stranger =
        runProcess({"/usr/sbin/runuser", "-u", "corvuser", "--", "/bin/bash", "-c",
                       "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(kImapPort) + " && timeout 5 cat <&3; echo END"},
            kEnv, std::chrono::seconds(20));
    EXPECT_EQ(stranger.output, "END\n");
    const ProcessResult wrong = collect(kPop3Port, "POP3", g_secret + "x");
    EXPECT_EQ(wrong.exitCode, 3) << wrong.output; // fetchmail: authorization failure
    EXPECT_NE(wrong.output.find("wrong user or password"), std::string::npos) << wrong.output;
    EXPECT_TRUE(waitForLog(mark, fact("OAUTH_USER") + " at mail.test: refused a client without the account's secret",
        std::chrono::seconds(10)))
        << mark.since();
}

TEST_F(ProxyMailServers, RevokedConsentIsSignInNeededUntilANewSignIn)
{
    const LogMark mark;
    // After the revocation the stored refresh token fails, so the poll must fail with "sign-in
    // needed" and the log must name invalid_grant.
    ASSERT_EQ(oauthTool({"revoke-user", fact("OAUTH_USER")}).exitCode, 0);
    const ProcessResult refused = collect(kImapPort, "IMAP");
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_NE(refused.output.find("sign-in needed"), std::string::npos) << refused.output;
    EXPECT_TRUE(
        waitForLog(mark, fact("OAUTH_USER") + " at mail.test: sign-in needed: invalid_grant", std::chrono::seconds(10)))
        << mark.since();

    // Dovecot now delays logins from 127.0.0.1 for a few seconds after the
    // failures (its auth penalty): longer than the three-second tokens live.
    ASSERT_EQ(oauthTool({"access-ttl", "60"}).exitCode, 0);
    const LogMark again;
    // A new sign-in writes new token files and SIGHUP makes the daemon read them again; the
    // half-second sleep gives the reload time before the next poll.
    ASSERT_EQ(signIn(), "");
    ASSERT_EQ(kill(g_proxyPid, SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const ProcessResult r = collect(kImapPort, "IMAP");
    EXPECT_EQ(r.exitCode, 0) << r.output << again.since();
    EXPECT_TRUE(waitForLog(again, fact("OAUTH_USER") + " at mail.test: signed in", std::chrono::seconds(10)))
        << again.since();
}

} // namespace
