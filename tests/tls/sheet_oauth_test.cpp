// SPDX-License-Identifier: GPL-3.0-or-later
// The account sheet's OAuth2 sign-in against the test authorization server
// of `start-mailservers --oauth` (https://auth.test:8443, its certificate
// from the sandbox's trusted CA), as root with the installed helper: the
// code shown, the user's answer given at the server, and the refresh token
// in root's file, usable at the server; the browser sign-in with the test
// as the browser.
#include "AccountSheet.h"
#include "OAuthProviders.h"
#include "OAuthProxyConfig.h"
#include "mailfixture.h"
#include "sheet_driver.h"
#include "testutil.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <cstdlib>
#include <map>

namespace e = corvane::e2e;
namespace t = corvane::test;
using apptest::waitFor;

namespace {

// The facts of the running fixture (fixture.env).
std::map<std::string, std::string> facts;
// Why the suite's setup failed; once set, each test stops on it in SetUp instead of retrying the
// start.
std::string startProblem;

// Missing keys give a null QString, so callers can test isEmpty, as SetUp does for AUTH_URL.
QString fact(const char *key)
{
    const auto it = facts.find(key);
    return it == facts.end() ? QString() : QString::fromStdString(it->second);
}

// Runs the fixture's oauth-tool with `input` on standard input; its output.
QString oauthTool(const QStringList &arguments, const QByteArray &input = {}, int *exitCode = nullptr)
{
    // Runs the tool synchronously with python3, the script from OAUTH_TOOL and --base AUTH_BASE
    // before the caller's subcommand.
    QProcess tool;
    tool.start(QStringLiteral("python3"),
        QStringList {fact("OAUTH_TOOL"), QStringLiteral("--base"), fact("AUTH_BASE")} + arguments);
    // Closing the write channel ends the tool's input; "refresh" reads the token from there.
    tool.write(input);
    tool.closeWriteChannel();
    // At most 30 s; stdout and stderr are joined so a caller's failure message shows both.
    tool.waitForFinished(30000);
    if (exitCode)
        *exitCode = tool.exitCode();
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
}

// The desktop's browser, for https addresses: the fixture's tool, which
// follows the authorization page's redirect to the sheet's loopback port.
class ToolBrowser : public QObject {
    Q_OBJECT
public:
    // Routes QDesktopServices::openUrl for https to open() instead of a real browser; the
    // destructor removes the handler so it does not outlive the test.
    ToolBrowser() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~ToolBrowser() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    // Counts the addresses handed over; the browser test expects exactly 1.
    int opened = 0;
public slots:
    void open(const QUrl &url)
    {
        ++opened;
        // Parented to this, so it is deleted with the ToolBrowser; it is not waited for, because
        // the sign-in ends when the redirect it follows reaches the sheet's loopback port.
        auto *browser = new QProcess(this);
        browser->start(QStringLiteral("python3"),
            {fact("OAUTH_TOOL"), QStringLiteral("--base"), fact("AUTH_BASE"), QStringLiteral("browser"),
                url.toString(QUrl::FullyEncoded)});
    }
};

} // namespace

// Starts the OAuth mail servers once per process, loads their facts and installs the helper and
// startup item before any test.
class SheetOAuth : public tlstest::SheetTest {
protected:
    static void SetUpTestSuite()
    {
        // Returns early outside the sandbox and once facts are loaded or a problem recorded, so
        // the repeated call from SetUp does no work.
        if (!std::getenv("CORVANE_SANDBOX") || !facts.empty() || !startProblem.empty())
            return;
        // The start script runs with a fixed PATH and a 90 s limit.
        const e::ProcessResult r =
            e::runProcess({"/bin/bash", t::sourcePath("tests/sandbox/start-mailservers"), "--oauth", "--quiet"},
                {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "CORVANE_SANDBOX=1"}, std::chrono::seconds(90));
        // The script's output goes into the message each test fails with.
        if (r.exitCode != 0) {
            startProblem = "start-mailservers --oauth failed: " + r.output;
            return;
        }
        // A missing file reads as empty, leaves facts empty, and SetUp then fails on the AUTH_URL
        // check.
        const QString env = QString::fromStdString(t::readFile("/run/corvane-mail/fixture.env").value_or(""));
        for (const QString &line : env.split(QLatin1Char('\n'))) {
            // Splits at the first '=' and drops every double quote from the value, so AUTH_URL="x"
            // becomes AUTH_URL with x; lines without '=' or starting with it are skipped.
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                facts[line.left(eq).toStdString()] = line.mid(eq + 1).remove(QLatin1Char('"')).toStdString();
        }
        // The helper and the startup item, as the application installs
        // them.
        t::installHelper();
        // Copies the bundle's CorvaneGateway item into /Library/StartupItems with root ownership;
        // a non-zero shell status is recorded as the start problem.
        const std::string startupItem = "mkdir -p /Library/StartupItems && cp -r " + std::string(CORVANE_BUNDLE_DIR)
            + "/Contents/Resources/CorvaneGateway /Library/StartupItems/ && chown -R root:root /Library/StartupItems";
        if (std::system(startupItem.c_str()) != 0)
            startProblem = "could not install the startup item";
    }
    void SetUp() override
    {
        // Skipped before any setup, so runs outside the sandbox start nothing.
        if (!std::getenv("CORVANE_SANDBOX"))
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox --net";
        // Explicit call so a fixture whose suite setup was skipped or failed still reports through
        // startProblem.
        SetUpTestSuite();
        ASSERT_TRUE(startProblem.empty()) << startProblem;
        ASSERT_FALSE(fact("AUTH_URL").isEmpty()) << "the fixture has no authorization server";
        tlstest::SheetTest::SetUp();
    }

    // A new account of the test provider for `user`, its sheet open.
    void openAccount(const QString &user)
    {
        // Protocol index 1 with generic OAuth, filled from the fixture's client id and endpoints.
        openNew(QStringLiteral("mail.test"), user);
        sheet->findChild<QComboBox *>("accSettingProtocol")->setCurrentIndex(1);
        auto *auth = sheet->findChild<QComboBox *>("accSettingAuth");
        // Selects by item data; findData gives -1 if "generic" is absent, which leaves no
        // selection.
        auth->setCurrentIndex(auth->findData(QStringLiteral("generic")));
        field("accSettingOAuthClientId")->setText(fact("OAUTH_CLIENT_ID"));
        field("accSettingOAuthAuthUrl")->setText(fact("AUTH_URL"));
        field("accSettingOAuthTokenUrl")->setText(fact("TOKEN_URL"));
        field("accSettingOAuthDeviceUrl")->setText(fact("DEVICE_URL"));
        field("accSettingOAuthScope")->setText(QStringLiteral("IMAP offline_access"));
    }
    // The token file in the state folder, named from the account id of mail.test and the user plus
    // the suffix; tests remove it first so its presence reflects only the current run.
    static QString tokenPath(const QString &user)
    {
        return QStringLiteral("%1/%2%3").arg(QLatin1String(corvane::kOAuthStateFolder),
            oauthAccountId(QStringLiteral("mail.test"), user), QLatin1String(corvane::kOAuthTokenSuffix));
    }
    // Looked up each time, because the dialog may not exist before a sign-in starts.
    QDialog *signInDialog() { return sheet->findChild<QDialog *>("signInDialog"); }
};

TEST_F(SheetOAuth, TheCodeIsAnsweredAtTheProviderAndOnlyAnApprovalIsKept)
{
    // CancelThenApprove cancels in the sheet, then approves at the server; the sheet must ignore
    // the late approval.
    enum class Answer { Approve, Deny, CancelThenApprove };
    struct Case {
        const char *user;
        Answer answer;
        bool signedIn;
        const char *alertHas; // empty: no alert
    };
    const Case cases[] = {
        {"alice", Answer::Approve, true, ""},
        {"bob", Answer::Deny, false, "The provider said: access_denied"},
        {"carol", Answer::CancelThenApprove, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        const QString user = QString::fromLatin1(c.user);
        // Removes any earlier token so has_value below reflects this case.
        QFile::remove(tokenPath(user));
        openAccount(user);
        // Records alerts for the checks after the sign-in ends.
        apptest::AlertAnswerer answerer;
        // signInEnded's first argument tells whether the sign-in succeeded.
        QSignalSpy ended(sheet, &AccountSheet::signInEnded);
        w<QPushButton>("accSignInCodeBut")->click();
        ASSERT_TRUE(sheet->isSigningIn());
        ASSERT_TRUE(waitFor([&] { return signInDialog() && signInDialog()->isVisible(); }, 15000));
        const QString code = signInDialog()->findChild<QLabel *>("signInCode")->text();
        // The code shown is four capital letters, a dash, four more, such as ABCD-EFGH.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[A-Z]{4}-[A-Z]{4}\\z")).match(code).hasMatch())
            << code.toStdString();
        EXPECT_TRUE(signInDialog()->findChild<QLabel *>("signInPageLink")->text().contains("https://auth.test:8443/"));

        if (c.answer == Answer::CancelThenApprove) {
            signInDialog()->findChild<QPushButton *>("signInCancelBut")->click();
            EXPECT_FALSE(sheet->isSigningIn());
        }
        int exitCode = -1;
        // Deny adds --deny; the tool must exit 0 either way, since the refusal is the server's
        // answer.
        const QString said =
            oauthTool(c.answer == Answer::Deny ? QStringList {"approve", code, "--user", user, "--deny"}
                                               : QStringList {"approve", code, "--user", user},
                {}, &exitCode);
        ASSERT_EQ(exitCode, 0) << said.toStdString();
        if (c.answer == Answer::CancelThenApprove) {
            // Several of the server's poll intervals: nothing comes of it.
            QTest::qWait(3000);
            EXPECT_EQ(ended.size(), 1);
        } else {
            ASSERT_TRUE(waitFor([&] { return !ended.isEmpty(); }, 30000));
        }
        // For carol this is the cancel's emission, false.
        EXPECT_EQ(ended.constFirst().at(0).toBool(), c.signedIn);
        EXPECT_EQ(sheet->findChild<QLabel *>("accSignInState")->text(), c.signedIn ? "Signed in" : "");
        // A non-empty alertHas expects an alert containing it.
        if (*c.alertHas) {
            ASSERT_TRUE(waitFor([&] { return !answerer.seen.isEmpty(); }, 5000));
            EXPECT_TRUE(answerer.seen.constFirst().message.contains(c.alertHas))
                << answerer.seen.constFirst().message.toStdString();
            EXPECT_TRUE(answerer.seen.constFirst().plainMessage);
        } else {
            // A short wait so a late alert would still be seen.
            QTest::qWait(100);
            EXPECT_TRUE(answerer.seen.isEmpty()) << answerer.seen.constFirst().message.toStdString();
        }

        // Only an approved sign-in leaves a token: root's, 0600, one line,
        // and the server takes it.
        const std::optional<std::string> token = t::readFile(tokenPath(user).toStdString());
        // Only an approved sign-in writes the token.
        ASSERT_EQ(token.has_value(), c.signedIn);
        if (c.signedIn) {
            const struct stat st = t::statOf(tokenPath(user).toStdString());
            EXPECT_EQ(st.st_uid, 0u);
            // Permission bits only, setuid and sticky included, must be exactly 0600.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            // Hands the stored token to the tool's refresh on standard input; the server must
            // return an access token.
            const QString refreshed = oauthTool({"refresh"}, QByteArray::fromStdString(*token), &exitCode);
            EXPECT_EQ(exitCode, 0) << refreshed.toStdString();
            EXPECT_TRUE(refreshed.contains("access_token")) << refreshed.toStdString();
            // Trimmed so the trailing newline does not stop the log check from matching.
            const QString stored = QString::fromStdString(*token).trimmed();
            EXPECT_FALSE(w<QPlainTextEdit>("mailLogTextField")->toPlainText().contains(stored));
        }
        w<QPushButton>("accCancelBut")->click();
    }
}

TEST_F(SheetOAuth, TheBrowserSignInEndsSignedInThroughTheLoopbackRedirect)
{
    const QString user = QStringLiteral("alice");
    QFile::remove(tokenPath(user));
    openAccount(user);
    // The https handler is active only while this object lives.
    ToolBrowser browser;
    QSignalSpy ended(sheet, &AccountSheet::signInEnded);
    w<QPushButton>("accSignInBut")->click();
    // The browser path has no code dialog to wait for; the sign-in ends through the loopback
    // redirect alone.
    ASSERT_TRUE(waitFor([&] { return !ended.isEmpty(); }, 30000));
    EXPECT_EQ(browser.opened, 1);
    EXPECT_TRUE(ended.constFirst().at(0).toBool())
        << w<QPlainTextEdit>("mailLogTextField")->toPlainText().toStdString();
    EXPECT_EQ(sheet->findChild<QLabel *>("accSignInState")->text(), "Signed in");
    // The code dialog exists but stays hidden after a browser sign-in.
    EXPECT_FALSE(signInDialog()->isVisible());
    EXPECT_TRUE(t::readFile(tokenPath(user).toStdString()).has_value());
    w<QPushButton>("accCancelBut")->click();
}

#include "sheet_oauth_test.moc"
