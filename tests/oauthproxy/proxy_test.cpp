// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy in-process against scripted TLS servers: the client's side of
// IMAP and POP3, the login at the server with OAUTHBEARER or XOAUTH2, the
// refresh, the retry with a new token, the sign-in state in the log, the
// splice, and the configuration read again.
#include "OAuthProxy.h"
#include "ProxyLog.h"
#include "UpstreamLogin.h"
#include "scripted_servers.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::oauthproxy;

namespace {

// Account ID, secret and user shared by every test; the secret is written to the account's secret
// file in SetUp.
const QString kId = QStringLiteral("0123456789abcdef");
const QByteArray kSecret = "s3cr3t-for-the-daemon";
const QString kUser = QStringLiteral("joe@contoso.example");

// Lets the kernel choose a free loopback port, which is released when the probe goes out of scope.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A failed ASSERT here returns only from this helper.
void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// An empty array when the file cannot be opened.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ProxyTest : public ::testing::Test {
protected:
    // One QCoreApplication for the whole test program; argc and argv are static because
    // QCoreApplication keeps references to them for its whole life.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "oauthproxy_test";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }

    void SetUp() override
    {
        // TLS tests cannot run without the certificate the scripted servers use.
        ASSERT_FALSE(TestTls::get().certificate.isNull()) << "openssl could not make the test certificate";
        // Collects each log line into log, which tests search with logCount and filter.
        setLogSink([this](int, const QString &line) { log.append(line); });
        // Configuration file and state directory both inside the temporary directory; the third
        // member stays empty.
        paths = {dir.filePath("proxy->conf"), dir.path(), {}};
        // The endpoint refuses with invalid_grant unless the refresh token equals refreshAccepted;
        // otherwise it issues "at-" plus the request count, so the first refresh yields at-1, and
        // marks that token good at the mail server.
        endpoint.answer = [this](const QUrlQuery &form) -> QPair<int, QByteArray> {
            if (form.queryItemValue("refresh_token") != refreshAccepted)
                return {400,
                    R"({"error":"invalid_grant","error_description":"AADSTS70000: the grant was revoked.\r\nTrace ID: 1"})"};
            const QByteArray token = "at-" + QByteArray::number(endpoint.requests.size());
            server.goodTokens.insert(token);
            return {200, R"({"token_type":"Bearer","expires_in":3600,"access_token":")" + token + "\"}"};
        };
        // The proxy starts with secret and refresh token rt-1 in its state directory, both with a
        // trailing newline.
        writeFile(paths.secretPath(kId), kSecret + "\n");
        writeFile(paths.tokenPath(kId), "rt-1\n");
        listenPort = freePort();
        proxy = std::make_unique<OAuthProxy>(paths);
    }

    // The proxy is destroyed while the sink, which captures this fixture, is still set; the sink
    // is cleared after it.
    void TearDown() override
    {
        proxy.reset();
        setLogSink(nullptr);
    }

    // An account pointing at the scripted mail server and token endpoint, with implicit TLS
    // matching the server's setting.
    OAuthProxyAccount account(const QString &protocol) const
    {
        OAuthProxyAccount a;
        a.id = kId.toStdString();
        a.listenPort = listenPort;
        a.protocol = protocol.toStdString();
        a.server = "localhost";
        a.serverPort = server.serverPort();
        a.implicitTls = server.implicitTls;
        a.user = kUser.toStdString();
        a.tokenEndpoint = endpoint.url().toStdString();
        a.clientId = "client-1";
        a.scope = "https://outlook.office365.com/IMAP.AccessAsUser.All offline_access";
        return a;
    }

    // Writes a one-account configuration and loads it; calling it again with another listenPort is
    // a reload.
    void startProxy(const QString &protocol)
    {
        writeFile(paths.configPath, QByteArray::fromStdString(oauthProxyConfigText({account(protocol)})));
        QString problem;
        ASSERT_TRUE(proxy->load(&problem)) << problem.toStdString();
    }

    // Logs in through the proxy; the client is left in the spliced state.
    void imapLogin(LineClient &client, const QByteArray &expectedTagged = "a1 OK LOGIN completed")
    {
        ASSERT_TRUE(client.connectTo(listenPort));
        // The proxy answers the greeting itself, before any login at the server.
        EXPECT_TRUE(client.line().startsWith("* OK [CAPABILITY IMAP4rev1]"));
        client.send("a1 LOGIN \"" + kUser.toUtf8() + "\" \"" + kSecret + "\"");
        EXPECT_EQ(client.line(), expectedTagged);
    }

    // Counts log lines that contain the text, not only lines equal to it.
    int logCount(const QString &text) const { return int(log.filter(text).size()); }

    QTemporaryDir dir;
    ProxyPaths paths;
    ScriptedMailServer server;
    ScriptedTokenEndpoint endpoint;
    std::unique_ptr<OAuthProxy> proxy;
    // The refresh token the endpoint accepts; a test sets another value to make every refresh
    // fail.
    QByteArray refreshAccepted = "rt-1";
    QStringList log;
    quint16 listenPort = 0;
};

TEST_F(ProxyTest, ImapOauthBearerWithSaslIrThenSplicesBytesUnchanged)
{
    // Connections from this process's own user are allowed.
    proxy->setRequiredPeerUid(long(::geteuid()));
    startProxy("imap");
    LineClient client;
    imapLogin(client);
    // One SASL response only: the token goes with the AUTHENTICATE command itself, with no
    // continuation round, and its GS2 header names the user and host.
    ASSERT_EQ(server.saslResponses.size(), 1);
    EXPECT_EQ(
        server.saslResponses[0], UpstreamLogin::oauthBearerResponse(kUser, "localhost", server.serverPort(), "at-1"));
    EXPECT_TRUE(server.saslResponses[0].startsWith("n,a=joe@contoso.example,\x01host=localhost\x01port="));
    ASSERT_EQ(endpoint.requests.size(), 1);
    const QUrlQuery &form = endpoint.requests[0];
    // A refresh-token grant with the client ID and the scope, and no client secret.
    EXPECT_EQ(form.queryItemValue("grant_type"), "refresh_token");
    EXPECT_EQ(form.queryItemValue("client_id"), "client-1");
    EXPECT_EQ(form.queryItemValue("scope", QUrl::FullyDecoded),
        "https://outlook.office365.com/IMAP.AccessAsUser.All offline_access");
    EXPECT_FALSE(form.hasQueryItem("client_secret"));

    // 3 MiB of random bytes, CR LF and all, come back unchanged.
    QByteArray payload(3 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(payload.data()), payload.size() / 4);
    client.socket().write(payload);
    QByteArray echoed;
    // Reads until at least as many bytes came back as were sent, giving up after 30 s.
    waitUntil(
        [&] {
            echoed += client.socket().readAll();
            return echoed.size() >= payload.size();
        },
        30000);
    EXPECT_TRUE(echoed == payload) << "echoed " << echoed.size() << " bytes";

    // A second connection uses the same access token: no second refresh.
    LineClient second;
    imapLogin(second);
    EXPECT_EQ(endpoint.requests.size(), 1);
    EXPECT_EQ(logCount(kUser + " at localhost: signed in"), 1);
    EXPECT_EQ(log.filter("sign-in needed").size(), 0);

    // The server closing ends the client's connection too.
    server.close();
    qDeleteAll(server.findChildren<QSslSocket *>());
    EXPECT_TRUE(client.closedByPeer());
}

// A POP3 server without implicit TLS (so the proxy must use STLS) and without OAUTHBEARER (so it
// must use XOAUTH2).
TEST_F(ProxyTest, Pop3StlsXoauth2WithContinuation)
{
    server.pop3 = true;
    server.implicitTls = false;
    server.oauthBearer = false;
    startProxy("pop3");
    LineClient client;
    ASSERT_TRUE(client.connectTo(listenPort));
    EXPECT_EQ(client.line(), "+OK Corvane Gateway OAuth2 proxy ready");
    client.send("CAPA");
    EXPECT_EQ(client.line(), "+OK capability list follows");
    // Before login the proxy offers only USER and refuses other commands such as STAT.
    EXPECT_EQ(client.line(), "USER");
    EXPECT_EQ(client.line(), ".");
    client.send("STAT");
    EXPECT_TRUE(client.line().startsWith("-ERR"));
    client.send("USER " + kUser.toUtf8());
    EXPECT_EQ(client.line(), "+OK");
    client.send("PASS " + kSecret);
    EXPECT_EQ(client.line(), "+OK logged in");
    ASSERT_EQ(server.saslResponses.size(), 1);
    // The XOAUTH2 string: user, then the bearer token, each ended by \x01, with a final \x01.
    EXPECT_EQ(server.saslResponses[0],
        "user=joe@contoso.example\x01"
        "auth=Bearer at-1\x01\x01");
    // After login the reply comes from the server side, not the proxy, showing the connection is
    // spliced.
    client.send("STAT");
    EXPECT_EQ(client.line(), "STAT");
}

TEST_F(ProxyTest, ConcurrentLoginsShareOneRefresh)
{
    startProxy("imap");
    LineClient clients[3];
    // All three clients send LOGIN before any answer is read, so their refreshes overlap; they
    // must share one token request while the server sees three logins.
    for (LineClient &client : clients) {
        ASSERT_TRUE(client.connectTo(listenPort));
        client.line();
    }
    for (LineClient &client : clients)
        client.send("a1 LOGIN \"" + kUser.toUtf8() + "\" \"" + kSecret + "\"");
    for (LineClient &client : clients)
        EXPECT_EQ(client.line(), "a1 OK LOGIN completed");
    EXPECT_EQ(endpoint.requests.size(), 1);
    EXPECT_EQ(server.logins, 3);
}

TEST_F(ProxyTest, ImapCommandsBeforeLogin)
{
    startProxy("imap");
    LineClient client;
    ASSERT_TRUE(client.connectTo(listenPort));
    client.line();
    // CAPABILITY and NOOP (in any case) are answered before login; other commands, a literal, a
    // single argument or an unterminated quote get BAD; LOGOUT says BYE and closes. None of them
    // asks for a token.
    const struct {
        QByteArray command;
        QList<QByteArray> answer;
    } cases[] = {
        {"c1 CAPABILITY", {"* CAPABILITY IMAP4rev1", "c1 OK CAPABILITY completed"}},
        {"c2 noop", {"c2 OK NOOP completed"}},
        {"c3 SELECT INBOX", {"c3 BAD command not available before LOGIN"}},
        {"c4 AUTHENTICATE PLAIN", {"c4 BAD command not available before LOGIN"}},
        {"c5 LOGIN {19}", {"c5 BAD LOGIN takes a user and a password (atoms or quoted strings)"}},
        {"c6 LOGIN onlyone", {"c6 BAD LOGIN takes a user and a password (atoms or quoted strings)"}},
        {"c7 LOGIN \"unterminated", {"c7 BAD LOGIN takes a user and a password (atoms or quoted strings)"}},
        {"c8 LOGOUT", {"* BYE logging out", "c8 OK LOGOUT completed"}},
    };
    for (const auto &c : cases) {
        client.send(c.command);
        for (const QByteArray &expected : c.answer)
            EXPECT_EQ(client.line(), expected) << c.command.constData();
    }
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_EQ(endpoint.requests.size(), 0);
}

TEST_F(ProxyTest, WrongSecretOrUserOrSocketOwnerIsRefusedAndLoggedOncePerMinute)
{
    startProxy("imap");
    LineClient client;
    ASSERT_TRUE(client.connectTo(listenPort));
    client.line();
    QElapsedTimer timer;
    timer.start();
    // A wrong secret is answered only after at least 900 ms.
    client.send("a1 LOGIN \"" + kUser.toUtf8() + "\" \"" + kSecret + "x\"");
    EXPECT_EQ(client.line(), "a1 NO [AUTHENTICATIONFAILED] wrong user or password");
    EXPECT_GE(timer.elapsed(), 900);
    // The user is checked too; an escaped quoted secret is the secret.
    client.send("a2 LOGIN other \"" + kSecret + "\"");
    EXPECT_EQ(client.line(), "a2 NO [AUTHENTICATIONFAILED] wrong user or password");
    // Inside a quoted string a backslash escapes the next character, so "\d" is "d" and this
    // secret equals the real one.
    client.send("a3 LOGIN \"" + kUser.toUtf8() + "\" \"s3cr3t-for-the-\\daemon\"");
    EXPECT_EQ(client.line(), "a3 OK LOGIN completed");
    // Two refusals but one log line; only the successful login asked for a token.
    EXPECT_EQ(logCount(kUser + " at localhost: refused a client without the account's secret"), 1);
    EXPECT_EQ(endpoint.requests.size(), 1);

    // A connection from a socket of another user is closed at once.
    proxy->setRequiredPeerUid(long(::geteuid()) + 1);
    LineClient stranger;
    stranger.socket().connectToHost(QHostAddress::LocalHost, listenPort);
    EXPECT_TRUE(stranger.closedByPeer());
    EXPECT_EQ(stranger.socket().bytesAvailable(), 0);
    // No log line may contain the secret.
    for (const QString &line : std::as_const(log))
        EXPECT_FALSE(line.contains(QString::fromLatin1(kSecret))) << line.toStdString();
}

TEST_F(ProxyTest, RefusedTokenIsRefreshedOnceAndRotatedRefreshTokenKept)
{
    startProxy("imap");
    LineClient first;
    imapLogin(first);
    // The server stops accepting the first token (revoked early); the
    // token endpoint rotates the refresh token with the new access token.
    server.goodTokens.clear();
    endpoint.answer = [this](const QUrlQuery &form) -> QPair<int, QByteArray> {
        EXPECT_EQ(form.queryItemValue("refresh_token"), "rt-1");
        server.goodTokens.insert("at-2");
        return {200, R"({"access_token":"at-2","expires_in":3600,"refresh_token":"rt-2"})"};
    };
    LineClient second;
    imapLogin(second);
    EXPECT_EQ(endpoint.requests.size(), 2);
    EXPECT_EQ(readFile(paths.tokenPath(kId)), "rt-2\n");
    struct stat token = {};
    ASSERT_EQ(::stat(QFile::encodeName(paths.tokenPath(kId)).constData(), &token), 0);
    EXPECT_EQ(token.st_mode & 07777, 0600u);

    // A server that refuses every token: one retry, then NO.
    server.goodTokens.clear();
    // Every token is refused now: the cached at-2 fails, one refresh gives at-never, that fails
    // too, and the client gets NO after three requests in all.
    endpoint.answer = [](const QUrlQuery &) -> QPair<int, QByteArray> {
        return {200, R"({"access_token":"at-never","expires_in":3600})"};
    };
    LineClient third;
    imapLogin(third, "a1 NO [AUTHENTICATIONFAILED] the server refused the access token");
    EXPECT_EQ(endpoint.requests.size(), 3); // the cached token, then one refresh
    EXPECT_EQ(logCount("the server refused the access token: [AUTHENTICATIONFAILED] bad token (status 401)"), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("sign-in needed").size(), 0);
}

TEST_F(ProxyTest, FailedRefreshIsSignInNeededUntilANewSignIn)
{
    // The endpoint only accepts rt-new while the token file holds rt-1, so every refresh fails
    // with invalid_grant.
    refreshAccepted = "rt-new";
    startProxy("imap");
    const QString needed =
        kUser + " at localhost: sign-in needed: invalid_grant: AADSTS70000: the grant was revoked.Trace ID: 1";
    for (int i = 0; i < 2; ++i) {
        LineClient client;
        imapLogin(client, "a1 NO [AUTHENTICATIONFAILED] sign-in needed");
    }
    // Two failed logins, one log line; no login was tried at the server.
    EXPECT_EQ(logCount(needed), 1) << log.join('\n').toStdString();
    EXPECT_EQ(server.saslResponses.size(), 0);

    // A new sign-in writes the token file; the reload takes it at once.
    writeFile(paths.tokenPath(kId), "rt-new\n");
    QString problem;
    ASSERT_TRUE(proxy->load(&problem));
    LineClient client;
    imapLogin(client);
    EXPECT_EQ(logCount(kUser + " at localhost: signed in"), 1);
    for (const QString &line : std::as_const(log))
        EXPECT_FALSE(line.contains("rt-") || line.contains("at-1")) << line.toStdString();
}

TEST_F(ProxyTest, NoTokenFileAndUnreachableEndpointAndUntrustedServer)
{
    // Without a token file, loading already logs "no sign-in yet", and a failed login does not log
    // it again.
    QFile::remove(paths.tokenPath(kId));
    startProxy("imap");
    EXPECT_EQ(logCount(kUser + " at localhost: sign-in needed: no sign-in yet"), 1);
    {
        LineClient client;
        imapLogin(client, "a1 NO [AUTHENTICATIONFAILED] sign-in needed");
    }
    EXPECT_EQ(logCount("sign-in needed: no sign-in yet"), 1);

    // The token endpoint is down: not a sign-in problem.
    writeFile(paths.tokenPath(kId), "rt-1\n");
    // A closed endpoint gives UNAVAILABLE rather than sign-in needed, and is logged once.
    endpoint.close();
    QString problem;
    ASSERT_TRUE(proxy->load(&problem));
    {
        LineClient client;
        imapLogin(client, "a1 NO [UNAVAILABLE] cannot reach the token endpoint");
    }
    EXPECT_EQ(log.filter("cannot reach the token endpoint: ").size(), 1);

    // The server's certificate does not name the server (127.0.0.1).
    endpoint.listen(QHostAddress::LocalHost, endpoint.serverPort());
    OAuthProxyAccount a = account("imap");
    a.server = "127.0.0.1";
    writeFile(paths.configPath, QByteArray::fromStdString(oauthProxyConfigText({a})));
    ASSERT_TRUE(proxy->load(&problem));
    LineClient client;
    imapLogin(client, "a1 NO [UNAVAILABLE] cannot log in at the server");
    EXPECT_EQ(
        log.filter("joe@contoso.example at 127.0.0.1: cannot log in at the server: The host name did not match").size(),
        1)
        << log.join('\n').toStdString();
    EXPECT_EQ(server.saslResponses.size(), 0);
}

TEST_F(ProxyTest, ReloadRebindsChangedPortsAndRefusesBadConfiguration)
{
    startProxy("imap");
    const quint16 oldPort = listenPort;
    // Reloading with a new port: the login works on the new port.
    listenPort = freePort();
    startProxy("imap");
    LineClient moved;
    imapLogin(moved);
    LineClient old;
    // Passes when the old port refuses the connection or sends no greeting line.
    EXPECT_FALSE(old.connectTo(oldPort) && old.line() != "<none>");

    QString problem;
    // A bad configuration is refused with its line number, and the last good one keeps serving.
    writeFile(paths.configPath, "# Created by Corvane Gateway\naccount nothex\n");
    EXPECT_FALSE(proxy->load(&problem));
    EXPECT_TRUE(problem.contains("line 2: the account ID is not 16 lower-case hex digits")) << problem.toStdString();
    LineClient still;
    imapLogin(still); // the last good configuration keeps running

    // A port held by another server makes the reload fail with a message naming the port.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    listenPort = taken.serverPort();
    writeFile(paths.configPath, QByteArray::fromStdString(oauthProxyConfigText({account("imap")})));
    EXPECT_FALSE(proxy->load(&problem));
    EXPECT_TRUE(problem.startsWith(QStringLiteral("cannot listen on 127.0.0.1 port %1").arg(listenPort)))
        << problem.toStdString();
}

} // namespace
