// SPDX-License-Identifier: GPL-3.0-or-later
// corvane_oauth_fixture: the mail servers of tests/sandbox/start-mailservers
// started with --oauth (tests/oauth/authserver on https://auth.test:8443,
// Dovecot taking XOAUTH2 and OAUTHBEARER), seen from a test inside
// `tests/sandbox/sandbox --net`.  Everything is in namespace corvane::oauthtest.
//
//   class WithOAuthServers
//       The fixture of a suite against these servers: WithMailServers<>
//       (skipped outside the sandbox, the sink emptied before each test)
//       whose servers were started with --oauth.  The access lifetime is put
//       back to the fixture's before each test.
//
//   e2e::ProcessResult oauthTool(args, input = "")
//       Runs tests/oauth/oauth-tool with args, input on its standard input
//       (tokens go there, never into an argument), AUTH_BASE and
//       OAUTH_CLIENT_ID from the fixture.
//
//   QJsonObject lastJson(output)
//       The last line of a tool's output that is a JSON object ({} if none).
//
//   QJsonObject deviceSignIn(user = "alice")
//       The token answer of a device-flow sign-in as user (access_token,
//       refresh_token, expires_in ...); fails the test when it does not work.
#pragma once

#include "mailfixture.h"

#include <QJsonObject>
#include <string>
#include <vector>

namespace corvane::oauthtest {

e2e::ProcessResult oauthTool(const std::vector<std::string> &args, const std::string &input = "");
QJsonObject lastJson(const std::string &output);
QJsonObject deviceSignIn(const std::string &user = "alice");
std::string str(const QJsonObject &o, const char *key);

class WithOAuthServers : public e2e::WithMailServers<> {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

private:
    static inline std::string oauthStartError_;
};

} // namespace corvane::oauthtest
