// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-gateway-cli signin on a throw-away machine: the real helper, the
// test authorization server over TLS (start-mailservers --oauth), the
// administrator corvadmin. Where the refresh token lands, and where it does
// not; Ctrl-C; what is refused.
#include "testutil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUrlQuery>

#include <csignal>
#include <map>
#include <sys/stat.h>

namespace t = corvane::test;

namespace {

// A bundle built for the test from the CLI binary; SetUpTestSuite makes it readable by every user
// so the non-root accounts can run it.
const std::string kBundle = "/opt/cli-signin-bundle";
const QString kCli = QString::fromStdString(kBundle + "/Contents/bin/corvane-gateway-cli");
const QString kOAuthFolder = QStringLiteral("/var/lib/corvane-gateway/oauth");
// The preferences file the sign-in test expects to exist after a successful sign-in.
const QString kPrefs = QStringLiteral("/Library/Preferences/com.tarnwell.corvane.gateway.plist");

// The ASSERT returns only from sh itself, so a failing command marks the test failed but the
// caller carries on.
void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// One QCoreApplication for the process, made on the first call; argc and argv stay alive as static
// variables.
QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "cli_signin_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// The account's ID, as the proxy's files name it.
QString accountId(const QString &server, const QString &user)
{
    // The first 16 hex characters of SHA-256 over the lowercased server, a line feed and the user
    // as given; mail.test and alice hash the bytes "mail.test\nalice".
    return QString::fromLatin1(
        QCryptographicHash::hash((server.toLower() + QLatin1Char('\n') + user).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
}

// Every file below `folder` that holds `needle`.
QStringList filesHolding(const QString &folder, const QByteArray &needle)
{
    // Recurses into subfolders and includes hidden files; files of 64 MiB or more and those that
    // cannot be opened are skipped.
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.size() < 64 * 1024 * 1024 && f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
            found.append(f.fileName());
    }
    return found;
}

// exitCode stays -1 when the process did not exit normally, for example when killed at the
// deadline.
struct SignInRun {
    int exitCode = -1;
    QString out, err;
    QByteArray commandLines; // every /proc/*/cmdline seen while it ran
};

class SignInCommand : public ::testing::Test {
protected:
    // Only inside the sandbox: starts the mail and authorization servers, reads their KEY=VALUE
    // facts from fixture.env and copies the CLI into the bundle; a failing start is kept in
    // startError so each test reports it rather than the suite crashing.
    static void SetUpTestSuite()
    {
        app();
        if (!t::inSandbox())
            return;
        if (std::system((t::sourcePath("tests/sandbox/start-mailservers") + " --oauth --quiet").c_str()) != 0) {
            startError = "start-mailservers --oauth failed";
            return;
        }
        QFile env(QStringLiteral("/run/corvane-mail/fixture.env"));
        env.open(QIODevice::ReadOnly);
        for (const QByteArray &line : env.readAll().split('\n')) {
            // eq > 0 skips empty lines and lines that start with '='; the value is everything
            // after the first '='.
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                facts[line.left(eq).toStdString()] = QString::fromUtf8(line.mid(eq + 1));
        }
        sh("rm -rf " + kBundle + " && mkdir -p " + kBundle + "/Contents/bin && cp " + CORVANE_CLI + " " + kBundle
            + "/Contents/bin/ && chmod -R a+rX " + kBundle);
    }

    void SetUp() override
    {
        if (!t::inSandbox())
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox --net";
        ASSERT_TRUE(startError.empty()) << startError;
        // Every test needs the token URL, both to add the account and to check refresh tokens.
        ASSERT_FALSE(fact("TOKEN_URL").isEmpty()) << "fixture.env has no TOKEN_URL";
        // Each test starts from an empty state: preferences, root's home and the gateway's data
        // are removed before the folders are made again.
        sh("rm -rf /Library/* /private/var/root /var/lib/corvane-gateway");
        // The folders get group root:sudo and mode 2775, so the group can write and new files
        // inherit the group.
        sh("mkdir -p '/Library/Preferences' '/Library/Application Support' && chown root:sudo /Library/* && "
           "chmod 2775 /Library/* && install -d -m 700 /private/var/root");
        t::installHelper();
        sh("mkdir -p /Library/StartupItems && cp -r " + std::string(CORVANE_BUNDLE_DIR)
            + "/Contents/Resources/CorvaneGateway /Library/StartupItems/ && chown -R root:root /Library/StartupItems");
        // The OAuth account "box" that every test signs in to, pointed at the fixture's endpoints.
        const t::RunResult added = cli({"add", "box", "--server", "mail.test", "--user", "alice", "--protocol", "imap",
            "--oauth", "generic", "--client-id", fact("OAUTH_CLIENT_ID").toStdString(), "--auth-url",
            fact("AUTH_URL").toStdString(), "--token-url", fact("TOKEN_URL").toStdString(), "--device-url",
            fact("DEVICE_URL").toStdString(), "--scope", "imap offline_access"});
        ASSERT_EQ(added.exitCode(), 0) << added.out << added.err;
    }

    // An unknown key gives an empty string, which SetUp uses to detect a fixture without
    // TOKEN_URL.
    static QString fact(const std::string &key) { return facts.count(key) ? facts.at(key) : QString(); }

    // Runs the CLI as user with input as its standard input and a 60 s limit.
    static t::RunResult cli(
        const std::vector<std::string> &args, const std::string &user = "corvadmin", const std::string &input = "")
    {
        const std::string stdinFile = "/tmp/cli-signin-stdin";
        // The input goes to a fixed file with mode 0644, so the user the CLI runs as can read it.
        t::writeFile(stdinFile, input, 0644);
        // In sh -c, $0 becomes the CLI path and "$@" the arguments; exec replaces the shell, so
        // the exit status is the CLI's own.
        std::vector<std::string> argv {"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + stdinFile, kCli.toStdString()};
        argv.insert(argv.end(), args.begin(), args.end());
        t::RunOptions o;
        o.user = user;
        o.timeoutSeconds = 60;
        // A fixed PATH, HOME=/tmp, and leak detection switched off in the sanitizer options.
        o.env = {t::kFixedPath, "HOME=/tmp", "ASAN_OPTIONS=detect_leaks=0"};
        return t::run(argv, o);
    }

    // A waited HTTPS request to the authorization server (its CA is trusted
    // inside the sandbox); *location gets a redirect's target.
    static QByteArray request(const QUrl &url, const QByteArray &form = {}, QUrl *location = nullptr)
    {
        QNetworkAccessManager network;
        QNetworkRequest r(url);
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        QNetworkReply *reply = form.isNull() ? network.get(r) : network.post(r, form);
        QDeadlineTimer deadline(10000);
        // Unlike the event-loop waits elsewhere, a timeout here is not reported; whatever body has
        // arrived is returned.
        while (!reply->isFinished() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (location)
            *location = reply->header(QNetworkRequest::LocationHeader).toUrl();
        const QByteArray body = reply->readAll();
        delete reply;
        return body;
    }
    static QByteArray post(const QString &url, const QList<QPair<QString, QString>> &fields)
    {
        QUrlQuery form;
        form.setQueryItems(fields);
        return request(QUrl(url), form.toString(QUrl::FullyEncoded).toLatin1());
    }

    // Runs signin as `user` (through runuser, as a login would) and plays
    // the person at the provider: `answer` gets the printed code or URL.
    // Every process's command line is sampled while it runs.
    static SignInRun signIn(const QStringList &args, const std::function<void(const QString &out, QProcess &)> &answer,
        const QString &user = QStringLiteral("corvadmin"))
    {
        QProcess p;
        QStringList argv {kCli, QStringLiteral("signin")};
        argv += args;
        // With a user, runs /usr/sbin/runuser -u user -- cli signin args; with an empty user the
        // CLI itself is the started process, so a signal sent to processId() reaches it directly.
        if (!user.isEmpty())
            argv = QStringList {QStringLiteral("-u"), user, QStringLiteral("--")} + argv;
        p.setProgram(user.isEmpty() ? argv.takeFirst() : QStringLiteral("/usr/sbin/runuser"));
        p.setArguments(argv);
        p.setEnvironment({QString::fromLatin1(t::kFixedPath), QStringLiteral("HOME=/tmp"),
            QStringLiteral("ASAN_OPTIONS=detect_leaks=0")});
        SignInRun run;
        p.start();
        EXPECT_TRUE(p.waitForStarted());
        bool answered = false;
        QDeadlineTimer deadline(60000);
        // Each pass waits up to 20 ms for output, appends both streams and samples every process's
        // command line, until the CLI exits or 60 s pass.
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            p.waitForReadyRead(20);
            run.out += QString::fromUtf8(p.readAllStandardOutput());
            run.err += QString::fromUtf8(p.readAllStandardError());
            const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
            for (const QString &pid : pids) {
                QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
                if (f.open(QIODevice::ReadOnly))
                    run.commandLines += f.readAll() + '\n';
            }
            // The answer is given once, on the first pass whose output holds "To sign in".
            if (!answered && (run.out.contains(QLatin1String("To sign in")))) {
                answered = true;
                answer(run.out, p);
            }
        }
        // Still running at the deadline: killed, which then gives exitCode -1 through the
        // exit-status check below.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        run.out += QString::fromUtf8(p.readAllStandardOutput());
        run.err += QString::fromUtf8(p.readAllStandardError());
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return run;
    }

    // The person enters the code and answers with `fields` (user=..., deny=1).
    static std::function<void(const QString &, QProcess &)> enterCode(const QList<QPair<QString, QString>> &fields)
    {
        // Finds a printed code of the form ABCD-EFGH and posts it to APPROVE_URL together with
        // fields; its ASSERT returns only from the lambda.
        return [fields](const QString &out, QProcess &) {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("and enter the code ([A-Z]{4}-[A-Z]{4})\\.")).match(out);
            ASSERT_TRUE(m.hasMatch()) << out.toStdString();
            post(fact("APPROVE_URL"),
                QList<QPair<QString, QString>> {{QStringLiteral("user_code"), m.captured(1)}} + fields);
        };
    }

    // What a stored sign-in is good for: a refresh at the token endpoint.
    static bool refreshes(const QString &token)
    {
        // Only a reply carrying access_token counts, as for a stored sign-in that is still live.
        return QJsonDocument::fromJson(
            post(fact("TOKEN_URL"),
                {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                    {QStringLiteral("refresh_token"), token}, {QStringLiteral("client_id"), fact("OAUTH_CLIENT_ID")}}))
            .object()
            .contains(QLatin1String("access_token"));
    }

    static QString tokenPath()
    {
        // The account's token file, for mail.test and alice:
        // /var/lib/corvane-gateway/oauth/<accountId>.token.
        return kOAuthFolder + QLatin1Char('/') + accountId(QStringLiteral("mail.test"), QStringLiteral("alice"))
            + QStringLiteral(".token");
    }

    // Filled once from fixture.env and shared by every test of the suite.
    static inline std::map<std::string, QString> facts;
    static inline std::string startError;
};

// The administrator signs in with a code: the refresh token is in the
// account's token file, root's and 0600, and in no other file, command
// line, output or log.
TEST_F(SignInCommand, TheTokenLandsWithRootAlone)
{
    // Device flow as corvadmin through runuser, approved at the provider as alice.
    const SignInRun run =
        signIn({QStringLiteral("box")}, enterCode({{QStringLiteral("user"), QStringLiteral("alice")}}));
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QLatin1String("Signed in: box. The gateway collects this mailbox at its next poll.")))
        << run.out.toStdString();

    const struct stat st = t::statOf(tokenPath().toStdString());
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so any of them set would also
    // fail the 0600 check.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QFile file(tokenPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray token = file.readAll().trimmed();
    ASSERT_GE(token.size(), 20);

    // The token must appear on no command line sampled during the run, in neither output stream,
    // and in no file under these folders but the token file.
    EXPECT_FALSE(run.commandLines.contains(token)) << "the token stood on a command line";
    EXPECT_FALSE(run.out.toUtf8().contains(token) || run.err.toUtf8().contains(token));
    QStringList holders;
    for (const QString &folder : {QStringLiteral("/var/lib/corvane-gateway"), QStringLiteral("/var/log"),
             QStringLiteral("/Library"), QStringLiteral("/private"), QStringLiteral("/tmp"), QStringLiteral("/run")})
        holders += filesHolding(folder, token);
    EXPECT_EQ(holders, QStringList {tokenPath()});
    EXPECT_TRUE(QFile::exists(kPrefs));
    // It is the provider's live refresh token (the last check: it rotates).
    EXPECT_TRUE(refreshes(QString::fromLatin1(token)));
}

// The loopback flow from a terminal of the desktop: the URL is printed, the
// test is the browser.
TEST_F(SignInCommand, WithABrowserOnThisMachine)
{
    const SignInRun run =
        signIn({QStringLiteral("box"), QStringLiteral("--browser")}, [](const QString &out, QProcess &) {
            // The authorization URL is printed on its own line, indented by two spaces.
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\n  (https://\\S+)\n")).match(out);
            ASSERT_TRUE(m.hasMatch()) << out.toStdString();
            QUrl loopback;
            // The first GET yields the redirect to the CLI's loopback listener; the second
            // delivers the code there.
            request(QUrl(m.captured(1)), {}, &loopback);
            ASSERT_EQ(loopback.host(), QStringLiteral("127.0.0.1"));
            request(loopback);
        });
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(tokenPath()));
}

// Ctrl-C while the code waits: exit status 130, nothing stored.
TEST_F(SignInCommand, CtrlCCancelsAndStoresNothing)
{
    const SignInRun run =
        signIn({QStringLiteral("box")}, [](const QString &, QProcess &p) { ::kill(pid_t(p.processId()), SIGINT); }, {});
    // 130 is 128 plus SIGINT's number 2, the shell convention for death by Ctrl-C.
    EXPECT_EQ(run.exitCode, 130) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("cancelled"))) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(tokenPath()));
}

// What is refused, with the exit status of its kind; nothing is stored.
TEST_F(SignInCommand, RefusalsStoreNothing)
{
    // A password account and an OAuth account of another kind, so signin can refuse each of them.
    ASSERT_EQ(cli({"add", "pw", "--server", "mail.test", "--user", "bob", "--password-stdin"}, "corvadmin", "pw\n")
                  .exitCode(),
        0);
    ASSERT_EQ(cli({"add", "gmail", "--server", "imap.gmail.com", "--user", "joe@gmail.com", "--protocol", "imap",
                      "--oauth", "google", "--client-id", "x.apps.googleusercontent.com"})
                  .exitCode(),
        0);
    // Each case gives the arguments, the user that runs them, the exit status expected and a
    // phrase standard error must hold: 3 for an account of the wrong kind, 1 for an unknown one, 4
    // for a non-administrator, 2 for a missing account name.
    const struct {
        std::vector<std::string> args;
        std::string user;
        int status;
        const char *says;
    } cases[] = {
        {{"signin", "pw"}, "corvadmin", 3, "signs in with a password"},
        {{"signin", "gmail"}, "corvadmin", 3, "--browser"},
        {{"signin", "nobody"}, "corvadmin", 1, "nobody"},
        {{"signin", "box"}, "corvuser", 4, "Administrators Only"},
        {{"signin"}, "corvadmin", 2, "one account name"},
    };
    for (const auto &c : cases) {
        const t::RunResult r = cli(c.args, c.user);
        EXPECT_EQ(r.exitCode(), c.status) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Declined at the provider: its words, exit status 1.
    const SignInRun run = signIn({QStringLiteral("box")}, enterCode({{QStringLiteral("deny"), QStringLiteral("1")}}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QLatin1String("access_denied: The user declined the sign-in.")))
        << run.err.toStdString();
    // Nothing stored means the OAuth folder is missing or holds no files.
    EXPECT_FALSE(QDir(kOAuthFolder).exists() && !QDir(kOAuthFolder).entryList(QDir::Files).isEmpty());
}

// apply hands the proxy its configuration before the run-control file, whose
// OAuth2 entry the helper fills with the account's secret from it; without
// OAuth2 accounts the configuration and the account's files go.
TEST_F(SignInCommand, ApplyWritesTheProxyConfigurationFirst)
{
    // apply must write proxy.conf with a block for the account listening on 41001, the account's
    // secret file, and a run-control file that polls the proxy on that port with the secret itself
    // in place of the oauth2 placeholder.
    t::RunResult r = cli({"apply"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    const QString id = accountId(QStringLiteral("mail.test"), QStringLiteral("alice"));
    const std::string conf = t::readFile((kOAuthFolder + QStringLiteral("/proxy.conf")).toStdString()).value_or("");
    EXPECT_NE(conf.find("account " + id.toStdString() + "\n\tlisten 41001\n"), std::string::npos) << conf;
    const std::string secret =
        t::readFile((kOAuthFolder + QLatin1Char('/') + id + QStringLiteral(".secret")).toStdString()).value_or("");
    // At least 16 bytes, so the search for it in the run-control file below cannot pass by chance.
    ASSERT_GE(secret.size(), 16u);
    const std::string rc = t::readFile("/private/var/root/.fetchmailrc").value_or("");
    EXPECT_NE(rc.find("poll 127.0.0.1 service 41001 proto IMAP"), std::string::npos) << rc;
    EXPECT_EQ(rc.find("oauth2:"), std::string::npos) << "the placeholder reached root's file";
    EXPECT_NE(rc.find(QByteArray::fromStdString(secret).trimmed().toStdString()), std::string::npos);

    // With the only OAuth account deleted, a second apply must remove the proxy configuration and
    // the account's secret file.
    ASSERT_EQ(cli({"delete", "box", "--yes"}).exitCode(), 0);
    r = cli({"apply"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    EXPECT_FALSE(QFile::exists(kOAuthFolder + QStringLiteral("/proxy.conf")));
    EXPECT_FALSE(QFile::exists(kOAuthFolder + QLatin1Char('/') + id + QStringLiteral(".secret")));
}

} // namespace
