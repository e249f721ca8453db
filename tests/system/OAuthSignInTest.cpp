// SPDX-License-Identifier: GPL-3.0-or-later
// OAuthSignIn against the test authorization server (tests/oauth/authserver,
// plain HTTP on a free loopback port): the device flow with each answer the
// user can give, the loopback flow with the test as the browser, PKCE and
// the state as the server and Qt check them.
#include "OAuthSignIn.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>

#include <memory>

using gateway::OAuthSignIn;

namespace {

// The test authorization server script, run with python3 by SetUpTestSuite.
const QString kAuthServer = QStringLiteral(CORVANE_SOURCE_DIR "/tests/oauth/authserver");
// The client id registered at server start without a secret; endpoints() uses it by default.
const QString kClient = QStringLiteral("corvane-test-client");

// One QCoreApplication for the whole process, made on the first call; argc and argv are static
// because the application keeps referring to them after construction.
QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "oauth_signin_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Polls done, handling events in slices of up to 20 ms with 5 ms sleeps, and returns false once
// timeoutMs has passed; with a condition that never holds it serves as a plain wait that keeps
// signals and replies flowing.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// What one sign-in reported.
struct Outcome {
    // ended lets the finished handler catch a second finished signal.
    bool ended = false, ok = false;
    QString refreshToken, error, userCode;
    QUrl browserUrl;
};

class OAuthSignInTest : public ::testing::Test {
protected:
    // Starts one server for the whole suite on port 0 with a ready file and a 1-second poll
    // interval, registering the test client and "desktop" with secret s3cret; if python3 or the
    // script is missing, or no ready file appears within 15 s, base stays empty and SetUp skips
    // every test.
    static void SetUpTestSuite()
    {
        app();
        if (!QFile::exists(kAuthServer) || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            return;
        dir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<QProcess>();
        server->setProcessChannelMode(QProcess::ForwardedChannels);
        const QString ready = dir->filePath(QStringLiteral("ready"));
        server->start(QStringLiteral("python3"),
            {kAuthServer, QStringLiteral("--plain"), QStringLiteral("--port"), QStringLiteral("0"),
                QStringLiteral("--ready-file"), ready, QStringLiteral("--interval"), QStringLiteral("1"),
                QStringLiteral("--client"), kClient, QStringLiteral("--client"), QStringLiteral("desktop:s3cret")});
        if (!waitUntil([&] { return QFile::exists(ready); }, 15000))
            return;
        QFile f(ready);
        f.open(QIODevice::ReadOnly);
        base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(f.readAll().trimmed())));
    }
    // The server is killed and waited for before the temporary directory holding its ready file
    // goes.
    static void TearDownTestSuite()
    {
        if (server) {
            server->kill();
            server->waitForFinished();
        }
        server.reset();
        dir.reset();
    }
    void SetUp() override
    {
        if (base.isEmpty())
            GTEST_SKIP() << "the test authorization server " << kAuthServer.toStdString() << " could not be started";
        // The refusal test switches deny-authorize on; turning it off before every test keeps that
        // from reaching the others.
        post(QStringLiteral("/admin/deny-authorize"), {{QStringLiteral("on"), QStringLiteral("0")}});
    }

    // Plain string concatenation, so path must start with a slash.
    static QUrl at(const QString &path) { return QUrl(base.toString() + path); }

    // Authorize, token and device-code URLs on the test server, the scope, then client and secret;
    // the default is the public test client with no secret.
    static OAuthEndpoints endpoints(const QString &client = kClient, const QString &secret = {})
    {
        return {at(QStringLiteral("/authorize")), at(QStringLiteral("/token")), at(QStringLiteral("/devicecode")),
            QStringLiteral("imap offline_access"), client, secret};
    }

    // A waited request; *status gets the HTTP status.
    static QByteArray request(const QUrl &url, const QByteArray &form, int *status = nullptr, QUrl *location = nullptr)
    {
        QNetworkAccessManager network;
        QNetworkRequest r(url);
        // Redirects are not followed, so the caller gets the 302 and its Location; the loopback
        // tests need that target to play the browser.
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        // A null form means GET, which stats() and the browser steps rely on by passing {}; any
        // non-null form is POSTed.
        QNetworkReply *reply = form.isNull() ? network.get(r) : network.post(r, form);
        // EXPECT rather than ASSERT because the function returns a value; on timeout the partial
        // reply is still read and deleted.
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, 10000)) << url.toString().toStdString();
        if (status)
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (location)
            *location = reply->header(QNetworkRequest::LocationHeader).toUrl();
        const QByteArray body = reply->readAll();
        delete reply;
        return body;
    }
    static QJsonObject post(const QString &path, const QList<QPair<QString, QString>> &fields)
    {
        QUrlQuery form;
        form.setQueryItems(fields);
        // A body that is not a JSON object parses to an empty object, so callers then see missing
        // keys, for example contains() false.
        return QJsonDocument::fromJson(request(at(path), form.toString(QUrl::FullyEncoded).toLatin1())).object();
    }
    static QJsonObject stats()
    {
        return QJsonDocument::fromJson(request(at(QStringLiteral("/admin/stats")), {})).object();
    }

    // True when the refresh token is one the server honours.
    static bool refreshes(const QString &token, const QString &client = kClient, const QString &secret = {})
    {
        // Only a reply that carries access_token counts; an error object from the token endpoint
        // makes this false.
        return post(QStringLiteral("/token"),
            {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")}, {QStringLiteral("refresh_token"), token},
                {QStringLiteral("client_id"), client}, {QStringLiteral("client_secret"), secret}})
            .contains(QLatin1String("access_token"));
    }

    // The lambdas keep a reference to o and fill it as signals arrive; userCode and browserUrl
    // show that a flow reached the user, and finished records the end.
    static void watch(OAuthSignIn &signIn, Outcome &o)
    {
        QObject::connect(&signIn, &OAuthSignIn::deviceCodeReady,
            [&o](const QUrl &, const QString &code, const QUrl &, int) { o.userCode = code; });
        QObject::connect(&signIn, &OAuthSignIn::openBrowser, [&o](const QUrl &url) { o.browserUrl = url; });
        QObject::connect(&signIn, &OAuthSignIn::finished, [&o](bool ok, const QString &token, const QString &error) {
            // finished must come exactly once per sign-in.
            EXPECT_FALSE(o.ended) << "finished twice";
            o.ended = true;
            o.ok = ok;
            o.refreshToken = token;
            o.error = error;
        });
    }

    // Shared by all tests of the suite, set once in SetUpTestSuite.
    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline std::unique_ptr<QProcess> server;
    static inline QUrl base;
};

TEST(OAuthSignInText, ProviderErrorsBecomePlainShortText)
{
    // Leading and trailing spaces go, CR, LF and ESC are dropped, and code and description are
    // joined with ": ", so the result is "invalid_grant: Tokenrevoked[2J"; an empty description
    // gives the code alone.
    EXPECT_EQ(
        OAuthSignIn::providerErrorText(QStringLiteral("invalid_grant"), QStringLiteral(" Token\r\nrevoked\x1b[2J ")),
        QStringLiteral("invalid_grant: Tokenrevoked[2J"));
    EXPECT_EQ(OAuthSignIn::providerErrorText(QStringLiteral("access_denied"), {}), QStringLiteral("access_denied"));
    const QString longText = OAuthSignIn::providerErrorText(QStringLiteral("e"), QString(1000, QLatin1Char('x')));
    // A description of 1000 characters is cut so the whole text is 300 characters long.
    EXPECT_EQ(longText.size(), 300);
}

// The device flow ends as the user answers at the provider; slow_down
// stretches the interval for good (a poll too soon would earn another one).
TEST_F(OAuthSignInTest, DeviceFlowEndsAsTheUserAnswers)
{
    // Each case lists the answers posted for the shown code, whether the sign-in succeeds, and the
    // error text it must report.
    const struct {
        const char *name;
        QList<QPair<QString, QString>> answers; // posted to /approve, one after another
        bool ok;
        QString error;
    } cases[] = {
        {"approved", {{QStringLiteral("user"), QStringLiteral("alice")}}, true, {}},
        {"denied", {{QStringLiteral("deny"), QStringLiteral("1")}}, false,
            QStringLiteral("access_denied: The user declined the sign-in.")},
        {"expired", {{QStringLiteral("expire"), QStringLiteral("1")}}, false,
            QStringLiteral("expired_token: The device code has expired; start again.")},
        {"slowed down",
            {{QStringLiteral("slow_down"), QStringLiteral("1")}, {QStringLiteral("user"), QStringLiteral("alice")}},
            true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The server's counters add up over the whole suite, so each case counts only the
        // slow_down answers given after this point.
        const int slowDownsBefore = stats()[QLatin1String("errors")].toObject()[QLatin1String("slow_down")].toInt();
        OAuthSignIn signIn(endpoints());
        Outcome o;
        watch(signIn, o);
        signIn.startDeviceFlow();
        // Waits for the user code, or for an early end whose error is then printed.
        ASSERT_TRUE(waitUntil([&] { return !o.userCode.isEmpty() || o.ended; }, 10000));
        ASSERT_FALSE(o.ended) << o.error.toStdString();
        // Answers are posted in order; in the slowed-down case the first makes the server answer
        // the next poll with slow_down and the second approves.
        for (const auto &[key, value] : c.answers)
            post(QStringLiteral("/approve"), {{QStringLiteral("user_code"), o.userCode}, {key, value}});
        ASSERT_TRUE(waitUntil([&] { return o.ended; }, 20000));
        EXPECT_EQ(o.ok, c.ok);
        EXPECT_EQ(o.error, c.error);
        if (c.ok)
            EXPECT_TRUE(refreshes(o.refreshToken));
        else
            EXPECT_TRUE(o.refreshToken.isEmpty());
        const int slowDowns =
            stats()[QLatin1String("errors")].toObject()[QLatin1String("slow_down")].toInt() - slowDownsBefore;
        // Exactly one slow_down in the two-answer case: a second would mean the sign-in polled
        // again without stretching its interval.
        EXPECT_EQ(slowDowns, c.answers.size() > 1 ? 1 : 0);
    }
}

// A client the provider does not know: its words, and nothing polled.
TEST_F(OAuthSignInTest, DeviceFlowReportsTheProvidersRefusal)
{
    // "nobody" is not registered, so the device-code request itself is refused and no code is
    // shown.
    OAuthSignIn signIn(endpoints(QStringLiteral("nobody")));
    Outcome o;
    watch(signIn, o);
    signIn.startDeviceFlow();
    ASSERT_TRUE(waitUntil([&] { return o.ended; }, 10000));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, QStringLiteral("invalid_client: Unknown client_id 'nobody'."));
    EXPECT_TRUE(o.userCode.isEmpty());
}

// Cancelled while waiting for the user: no finished, no more polls.
TEST_F(OAuthSignInTest, CancelStopsWithoutAWord)
{
    auto signIn = std::make_unique<OAuthSignIn>(endpoints());
    Outcome o;
    watch(*signIn, o);
    signIn->startDeviceFlow();
    ASSERT_TRUE(waitUntil([&] { return !o.userCode.isEmpty(); }, 10000));
    signIn->cancel();
    post(QStringLiteral("/approve"),
        {{QStringLiteral("user_code"), o.userCode}, {QStringLiteral("user"), QStringLiteral("alice")}});
    // 2.5 s of event handling, more than two of the server's 1-second poll intervals, during which
    // a poll still running would have collected the approved code.
    waitUntil([] { return false; }, 2500);
    EXPECT_FALSE(o.ended);
    // The approved code was never collected: it is still the server's.
    const QJsonObject device = post(QStringLiteral("/approve"),
        {{QStringLiteral("user_code"), o.userCode}, {QStringLiteral("user"), QStringLiteral("alice")}});
    // Approving again still reports approved, so the code was never exchanged for a token.
    EXPECT_EQ(device[QLatin1String("status")].toString(), QStringLiteral("approved"));
}

// The loopback flow with the test as the browser: the authorization URL
// carries a PKCE challenge (the server refuses a code without its verifier),
// a forged answer with another state is ignored, the real one signs in; a
// client with a secret sends it.
TEST_F(OAuthSignInTest, LoopbackFlowWithPkceAndState)
{
    // Two rounds: the public test client with no secret, then "desktop" with secret s3cret, both
    // registered when the server started.
    for (const QString &secret : {QString(), QStringLiteral("s3cret")}) {
        SCOPED_TRACE(secret.toStdString());
        const QString client = secret.isEmpty() ? kClient : QStringLiteral("desktop");
        // Read before the flow so exactly one authorization_code grant can be counted for this
        // round.
        const int codesBefore =
            stats()[QLatin1String("grants")].toObject()[QLatin1String("authorization_code")].toInt();
        OAuthSignIn signIn(endpoints(client, secret));
        Outcome o;
        watch(signIn, o);
        signIn.startLoopbackFlow();
        ASSERT_TRUE(waitUntil([&] { return !o.browserUrl.isEmpty() || o.ended; }, 5000));
        const QUrlQuery asked(o.browserUrl);
        EXPECT_EQ(asked.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        // 43 characters is the unpadded base64url form of a 32-byte SHA-256 digest, as S256 gives.
        EXPECT_EQ(asked.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
        EXPECT_FALSE(asked.hasQueryItem(QStringLiteral("code_verifier")));
        // FullyDecoded turns the percent-encoded redirect_uri back into a URL whose host and port
        // can be compared.
        const QUrl redirect(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        EXPECT_EQ(redirect.host(), QStringLiteral("127.0.0.1"));

        int status = 0;
        QUrl answer;
        // Playing the browser: the server answers the authorize URL with a 302 to the loopback
        // redirect carrying code and state.
        request(o.browserUrl, {}, &status, &answer);
        ASSERT_EQ(status, 302);
        ASSERT_EQ(answer.port(), redirect.port()) << answer.toString().toStdString();
        // A copy of the real answer whose state alone is replaced by "forged".
        QUrl forged = answer;
        QUrlQuery forgedQuery(forged);
        forgedQuery.removeQueryItem(QStringLiteral("state"));
        forgedQuery.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
        forged.setQuery(forgedQuery);
        request(forged, {});
        // Half a second of event handling so the sign-in has handled the forged request before
        // ended is checked.
        waitUntil([] { return false; }, 500);
        EXPECT_FALSE(o.ended) << "an answer with another state was taken";

        // The real answer must be accepted with 200 and then end the sign-in.
        request(answer, {}, &status);
        EXPECT_EQ(status, 200);
        ASSERT_TRUE(waitUntil([&] { return o.ended; }, 10000));
        EXPECT_TRUE(o.ok) << o.error.toStdString();
        EXPECT_TRUE(refreshes(o.refreshToken, client, secret));
        // Exactly one more authorization_code grant: one code exchanged for this round.
        EXPECT_EQ(
            stats()[QLatin1String("grants")].toObject()[QLatin1String("authorization_code")].toInt(), codesBefore + 1);
    }
}

// The user declines in the browser: the provider's words come back.
TEST_F(OAuthSignInTest, LoopbackFlowReportsARefusal)
{
    // Makes the server decline authorization; SetUp switches it off again for the next test.
    post(QStringLiteral("/admin/deny-authorize"), {{QStringLiteral("on"), QStringLiteral("1")}});
    OAuthSignIn signIn(endpoints());
    Outcome o;
    watch(signIn, o);
    signIn.startLoopbackFlow();
    ASSERT_TRUE(waitUntil([&] { return !o.browserUrl.isEmpty(); }, 5000));
    QUrl answer;
    // The server's redirect carries the refusal to the loopback address; forwarding it is what
    // ends the flow.
    request(o.browserUrl, {}, nullptr, &answer);
    request(answer, {});
    ASSERT_TRUE(waitUntil([&] { return o.ended; }, 10000));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, QStringLiteral("access_denied: The user declined to sign in."));
}

} // namespace
