// SPDX-License-Identifier: GPL-3.0-or-later
// The OAuth2 test fixture itself: the authorization server's grants,
// rotation, expiry and revocation, and Dovecot accepting its tokens (and
// nothing else) over TLS for IMAP and POP3.  The other OAuth2 tests rely on
// all of this.
#include "oauthfixture.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <thread>

namespace e2e = corvane::e2e;
namespace t = corvane::test;
using namespace corvane::oauthtest;

namespace {

// Wraps oauthTool for the tests below; each helper passes the token on the tool's standard input,
// newline-terminated, and reads only the tool's exit code or its last JSON line.
class OAuthFixture : public WithOAuthServers {
protected:
    // Exit code of a login to alice's mailbox (or user's) with token.
    static int login(const std::string &token, const std::string &protocol = "imap",
        const std::string &mech = "xoauth2", const std::string &user = "alice")
    {
        // Exit 0 means the server let the token in, 1 that it refused; any other code is a tool
        // failure, which fails the test here but is still returned so the caller's expectation
        // also shows it.
        const e2e::ProcessResult r = oauthTool({"login", protocol, user, "--mech", mech}, token + "\n");
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.output;
        return r.exitCode;
    }
    static bool active(const std::string &token)
    {
        // A missing or non-boolean "active" reads as false, so a tool answer without that key
        // counts as an inactive token.
        const QJsonObject o = lastJson(oauthTool({"introspect"}, token + "\n").output);
        return o.value("active").toBool();
    }
    static QJsonObject refresh(const std::string &refreshToken)
    {
        // On a refused refresh the object holds "error" and "error_description" instead of new
        // tokens; callers tell the two apart by which keys are set.
        return lastJson(oauthTool({"refresh"}, refreshToken + "\n").output);
    }
};

TEST_F(OAuthFixture, DeviceFlowTokenLogsInWithEitherMechanismOverImapAndPop3)
{
    const QJsonObject tokens = deviceSignIn();
    const std::string at = str(tokens, "access_token");
    const QJsonObject info = lastJson(oauthTool({"introspect"}, at + "\n").output);
    EXPECT_TRUE(info.value("active").toBool());
    EXPECT_EQ(str(info, "username"), "alice");

    // Each protocol is tried with both SASL mechanisms, four logins in all, so one mechanism
    // working cannot hide the other failing.
    struct Case {
        const char *protocol, *mech;
    };
    for (const Case c :
        {Case {"imap", "xoauth2"}, {"imap", "oauthbearer"}, {"pop3", "xoauth2"}, {"pop3", "oauthbearer"}})
        EXPECT_EQ(login(at, c.protocol, c.mech), 0) << c.protocol << " " << c.mech;
    // The token is alice's: it opens no other mailbox, and a made-up token none.
    EXPECT_EQ(login(at, "imap", "xoauth2", "bob"), 1);
    // Defaults apply here: alice's mailbox over POP3 with XOAUTH2.
    EXPECT_EQ(login("at_madeup", "pop3"), 1);
}

TEST_F(OAuthFixture, RefreshRotatesAndRevokingTheRefreshTokenEndsTheWholeSignIn)
{
    const QJsonObject first = deviceSignIn();
    // Rotation: the answer carries a new refresh token, and the first one is expected to stop
    // working from then on.
    const QJsonObject second = refresh(str(first, "refresh_token"));
    ASSERT_FALSE(str(second, "refresh_token").empty());
    EXPECT_NE(str(second, "refresh_token"), str(first, "refresh_token"));
    // The rotated-out refresh token is dead; the access tokens are not.
    const QJsonObject reused = refresh(str(first, "refresh_token"));
    EXPECT_EQ(str(reused, "error"), "invalid_grant");
    EXPECT_FALSE(str(reused, "error_description").empty());
    EXPECT_TRUE(active(str(first, "access_token")));

    // Revoking the current refresh token must also end the first access token, which came from the
    // same device sign-in before rotation.
    ASSERT_EQ(oauthTool({"revoke"}, str(second, "refresh_token") + "\n").exitCode, 0);
    EXPECT_FALSE(active(str(first, "access_token")));
    EXPECT_FALSE(active(str(second, "access_token")));
    EXPECT_EQ(login(str(second, "access_token")), 1);
    EXPECT_EQ(str(refresh(str(second, "refresh_token")), "error"), "invalid_grant");

    // Revoking a user's consent ends every sign-in of that user only.
    const QJsonObject alice = deviceSignIn("alice"), bob = deviceSignIn("bob");
    ASSERT_EQ(oauthTool({"revoke-user", "alice"}).exitCode, 0);
    EXPECT_FALSE(active(str(alice, "access_token")));
    EXPECT_EQ(str(refresh(str(alice, "refresh_token")), "error"), "invalid_grant");
    EXPECT_EQ(login(str(bob, "access_token"), "imap", "xoauth2", "bob"), 0);

    // The request log names requests, never a token.
    const std::string log = t::readFile(servers().value("OAUTH_LOG")).value_or("");
    // Checks that requests are logged at all, so the absence checks below are not passing on an
    // empty log.
    EXPECT_NE(log.find("POST /token 200"), std::string::npos) << log;
    // All four answers' access and refresh tokens are searched for verbatim in the log.
    for (const QJsonObject &o : {first, second, alice, bob})
        for (const char *key : {"access_token", "refresh_token"})
            EXPECT_EQ(log.find(str(o, key)), std::string::npos) << key;
}

TEST_F(OAuthFixture, ExpiredAccessTokenIsRefusedUntilRefreshed)
{
    // A one-second lifetime, and the 1500 ms wait below outlasts it with half a second to spare.
    ASSERT_EQ(oauthTool({"access-ttl", "1"}).exitCode, 0);
    const QJsonObject tokens = deviceSignIn();
    EXPECT_EQ(tokens.value("expires_in").toInt(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(active(str(tokens, "access_token")));
    EXPECT_EQ(login(str(tokens, "access_token"), "pop3"), 1);

    const int before = lastJson(oauthTool({"stats"}).output)["grants"].toObject()["refresh_token"].toInt();
    // Raised before refreshing so the renewed token cannot expire before the login; SetUp puts the
    // fixture's lifetime back for the next test.
    ASSERT_EQ(oauthTool({"access-ttl", "60"}).exitCode, 0);
    const QJsonObject renewed = refresh(str(tokens, "refresh_token"));
    EXPECT_EQ(login(str(renewed, "access_token"), "pop3"), 0);
    // Exactly one more refresh_token grant than before, from the single refresh above.
    EXPECT_EQ(lastJson(oauthTool({"stats"}).output)["grants"].toObject()["refresh_token"].toInt(), before + 1);
}

TEST_F(OAuthFixture, AuthorizationCodeFlowWantsTheMatchingPkceVerifier)
{
    e2e::ProcessResult r = oauthTool({"code-signin", "--user", "bob"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string at = str(lastJson(r.output), "access_token");
    EXPECT_EQ(login(at, "imap", "oauthbearer", "bob"), 0);

    // The PKCE verifier sent at the token endpoint does not match the challenge, so the server
    // answers invalid_grant and the tool exits 1.
    r = oauthTool({"code-signin", "--wrong-verifier"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(str(lastJson(r.output), "error"), "invalid_grant") << r.output;

    ASSERT_EQ(oauthTool({"deny-authorize", "on"}).exitCode, 0);
    r = oauthTool({"code-signin"});
    // Switched off straight after the sign-in, before any check, so the server authorizes again
    // for later tests whatever the outcome.
    ASSERT_EQ(oauthTool({"deny-authorize", "off"}).exitCode, 0);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(str(lastJson(r.output), "error"), "access_denied") << r.output;
}

} // namespace
