// SPDX-License-Identifier: GPL-3.0-or-later
#include "oauthfixture.h"

#include <QJsonDocument>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::oauthtest {

// Outside the sandbox nothing starts; a start failure is stored rather than thrown, so each test's
// SetUp fails with its message.
void WithOAuthServers::SetUpTestSuite()
{
    if (!std::getenv("CORVANE_SANDBOX"))
        return;
    try {
        e2e::MailServers::start({"--oauth"});
    } catch (const std::exception &e) {
        oauthStartError_ = e.what();
        return;
    }
    WithMailServers::SetUpTestSuite();
}

void WithOAuthServers::SetUp()
{
    if (!std::getenv("CORVANE_SANDBOX"))
        GTEST_SKIP() << "runs only inside tests/sandbox/sandbox --net";
    // Reports the stored start error, if any, in every test.
    ASSERT_EQ(oauthStartError_, "");
    WithMailServers::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    // Restores the fixture's access lifetime, since tests such as the expiry one shorten it on the
    // shared server.
    const e2e::ProcessResult r = oauthTool({"access-ttl", servers().value("OAUTH_ACCESS_TTL")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

e2e::ProcessResult oauthTool(const std::vector<std::string> &args, const std::string &input)
{
    const e2e::MailServers &servers = e2e::MailServers::start();
    // The input goes through a file of root's alone, not through an argument.
    const std::string inputFile = servers.value("MAIL_FIXTURE_DIR") + "/oauth/tool-input";
    // Removed first, then created with O_EXCL, so the input always goes into a fresh file made
    // here with mode 0600.
    unlink(inputFile.c_str());
    const int fd = open(inputFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()) || close(fd) != 0)
        throw std::runtime_error("oauthTool: cannot write " + inputFile);
    std::vector<std::string> argv {
        "/bin/sh", "-c", "exec /usr/bin/python3 \"$0\" \"$@\" < " + inputFile, servers.value("OAUTH_TOOL")};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::runProcess(argv,
        {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "AUTH_BASE=" + servers.value("AUTH_BASE"),
            "OAUTH_CLIENT_ID=" + servers.value("OAUTH_CLIENT_ID")},
        std::chrono::seconds(90));
}

// Each line is parsed on its own; later objects replace earlier ones, and non-object lines are
// skipped.
QJsonObject lastJson(const std::string &output)
{
    std::istringstream in(output);
    QJsonObject found;
    for (std::string line; std::getline(in, line);) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        if (doc.isObject())
            found = doc.object();
    }
    return found;
}

std::string str(const QJsonObject &o, const char *key)
{
    // A missing or non-string value gives an empty string.
    return o.value(QLatin1String(key)).toString().toStdString();
}

QJsonObject deviceSignIn(const std::string &user)
{
    const e2e::ProcessResult r = oauthTool({"device-signin", "--user", user});
    // Non-fatal checks: a failed sign-in still returns whatever object was parsed, possibly empty.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const QJsonObject tokens = lastJson(r.output);
    EXPECT_FALSE(str(tokens, "access_token").empty()) << r.output;
    EXPECT_FALSE(str(tokens, "refresh_token").empty()) << r.output;
    return tokens;
}

} // namespace corvane::oauthtest
