// SPDX-License-Identifier: GPL-3.0-or-later
// AccountTester with the real /usr/bin/fetchmail against small servers on
// loopback that this test plays itself (a mailbox that never answers, one
// that refuses the password and repeats it back), plus a closed port and a
// protocol the installed daemon lacks. The real mail servers are in
// tls_mailservers_test.
#include "AccountTester.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "tls_account_tester_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

QVariantMap account(quint16 port, const QString &plainPass, qint64 protocol = 3)
{
    QString pass = plainPass;
    obsficateString(pass);
    return {{"name", "Loopback"}, {"server", "127.0.0.1"}, {"protocol", protocol}, {"qmailflag", 0}, {"qvirtual", ""},
        {"envelopeflag", 1}, {"envelope", "Received:"}, {"domains", ""}, {"user", "jo"}, {"pass", pass},
        {"keepflag", 1}, {"fetchallflag", 0}, {"smtphost", ""}, {"port", port}};
}

// A POP3 mailbox on loopback: silent (accepts, never greets), or one that
// speaks implicit TLS with a throw-away self-signed certificate and refuses
// every password, quoting it back in its error.
class LoopbackPop3 {
public:
    explicit LoopbackPop3(bool silent)
        : silent(silent)
    {
        if (!silent)
            makeCertificate();
        QTcpServer &listener = silent ? plain : static_cast<QTcpServer &>(tls);
        listener.listen(QHostAddress::LocalHost);
        QObject::connect(&listener, &QTcpServer::pendingConnectionAvailable, [this, &listener] {
            while (QTcpSocket *s = listener.nextPendingConnection()) {
                ++connections;
                if (this->silent)
                    continue;
                s->write("+OK ready\r\n");
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    while (s->canReadLine()) {
                        const QByteArray line = s->readLine().trimmed();
                        if (line.startsWith("PASS "))
                            s->write("-ERR [AUTH] wrong password " + line.mid(5) + "\r\n");
                        else if (line == "CAPA")
                            s->write("+OK\r\nUSER\r\n.\r\n");
                        else if (line.startsWith("USER ") || line == "QUIT")
                            s->write("+OK\r\n");
                        else
                            s->write("-ERR unknown command\r\n");
                    }
                });
            }
        });
    }
    quint16 port() const { return silent ? plain.serverPort() : tls.serverPort(); }
    // The certificate's fingerprint in the daemon's form.
    QString md5() const { return md5Text; }
    int connections = 0;

private:
    void makeCertificate()
    {
        QTemporaryDir dir;
        QProcess openssl;
        openssl.setWorkingDirectory(dir.path());
        openssl.start("/usr/bin/openssl",
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "key.pem",
                "-out", "cert.pem", "-days", "2", "-subj", "/CN=loopback.test"});
        EXPECT_TRUE(openssl.waitForFinished(20000) && openssl.exitCode() == 0) << openssl.readAll().toStdString();
        QFile certFile(dir.filePath("cert.pem")), keyFile(dir.filePath("key.pem"));
        EXPECT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        const QSslCertificate cert(certFile.readAll());
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(cert);
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        tls.setSslConfiguration(config);
        const QByteArray digest = cert.digest(QCryptographicHash::Md5).toHex().toUpper();
        QStringList pairs;
        for (qsizetype i = 0; i < digest.size(); i += 2)
            pairs.append(QString::fromLatin1(digest.mid(i, 2)));
        md5Text = pairs.join(':');
    }

    bool silent;
    QTcpServer plain;
    QSslServer tls;
    QString md5Text;
};

class AccountTesterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        application();
        if (!QFileInfo(QStringLiteral("/usr/bin/fetchmail")).isExecutable())
            GTEST_SKIP() << "/usr/bin/fetchmail is not installed (scripts/install-deps.sh installs it)";
    }

    // Runs the event loop until the tester reports; the outcome's line.
    static QString waitForOutcome(AccountTester &tester, QSignalSpy &spy, int ms = 40000)
    {
        if (spy.isEmpty())
            spy.wait(ms);
        EXPECT_EQ(spy.size(), 1);
        EXPECT_FALSE(tester.isRunning());
        return tester.outcomeLine();
    }

    // Serves the event loop until pred() holds or ms pass.
    template <typename Pred>
    static bool waitUntil(Pred pred, int ms = 10000)
    {
        for (int waited = 0; waited < ms && !pred(); waited += 20)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20), usleep(20000);
        return pred();
    }
};

} // namespace

// While the daemon runs, its run-control file (plain password inside) is
// the running user's alone: folder 0700, file 0600. Cancel, the time limit
// and destruction each end the daemon and leave nothing behind.
TEST_F(AccountTesterTest, PrivateRunControlFileGoneAfterCancelTimeoutAndDestruction)
{
    LoopbackPop3 silent(true);
    enum class End { Cancel, TimeLimit, Destroy };
    for (End end : {End::Cancel, End::TimeLimit, End::Destroy}) {
        SCOPED_TRACE(int(end));
        auto tester = std::make_unique<AccountTester>();
        tester->setTimeLimit(end == End::TimeLimit ? 1500 : 60000);
        QSignalSpy spy(tester.get(), &AccountTester::finished);
        const int before = silent.connections;
        ASSERT_TRUE(tester->start(account(silent.port(), "pw-on-disk"), QString()));
        const QString folder = tester->workFolder();
        const QString rc = tester->runControlPath();
        EXPECT_TRUE(rc.startsWith(folder + "/"));

        // The daemon has read the file and is waiting for the greeting.
        ASSERT_TRUE(waitUntil([&] { return silent.connections > before; })) << tester->transcript().toStdString();
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        ASSERT_EQ(::stat(QFile::encodeName(rc).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_TRUE(tester->isRunning());

        switch (end) {
        case End::Cancel:
            tester->cancel();
            EXPECT_EQ(waitForOutcome(*tester, spy), "The test was cancelled.");
            EXPECT_EQ(tester->outcome(), AccountTester::Outcome::Cancelled);
            break;
        case End::TimeLimit:
            EXPECT_EQ(waitForOutcome(*tester, spy, 10000), "No answer within 2 seconds: the test was stopped.");
            EXPECT_EQ(tester->outcome(), AccountTester::Outcome::TimedOut);
            break;
        case End::Destroy:
            tester.reset();
            break;
        }
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
        if (tester) {
            EXPECT_FALSE(tester->transcript().contains("pw-on-disk"));
        }
    }
}

// fetchmail shows the password as "*" itself, but a server may repeat it;
// neither the transcript nor the outcome line may show it. The server's
// self-signed certificate is accepted through its pinned fingerprint.
TEST_F(AccountTesterTest, AuthFailureReportedAndPasswordMaskedEverywhere)
{
    LoopbackPop3 refusing(false);
    QVariantMap record = account(refusing.port(), "S3cret-pw");
    record["ssl"] = 1;
    record["sslfingerprint"] = refusing.md5();
    AccountTester tester;
    QSignalSpy spy(&tester, &AccountTester::finished);
    ASSERT_TRUE(tester.start(record, QString()));
    const QString line = waitForOutcome(tester, spy);
    const QString transcript = tester.transcript();
    EXPECT_EQ(tester.outcome(), AccountTester::Outcome::AuthFailed) << transcript.toStdString();
    EXPECT_EQ(line, "Authentication failed: Authorization failure on jo@127.0.0.1") << transcript.toStdString();
    EXPECT_TRUE(transcript.contains("POP3< -ERR [AUTH] wrong password ********")) << transcript.toStdString();
    EXPECT_FALSE(transcript.contains("S3cret-pw"));
    EXPECT_EQ(spy.at(0).at(1).toString(), line);
}

TEST_F(AccountTesterTest, ClosedPortAndPop2AndUnwritableRecord)
{
    // A port nothing listens on: take a free one and close it again.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    struct Case {
        QVariantMap record;
        AccountTester::Outcome outcome;
        QString line;
    };
    const Case cases[] = {
        {account(closedPort, "pw"), AccountTester::Outcome::ConnectionFailed,
            QStringLiteral("Connection failed: connection to 127.0.0.1:%1 [127.0.0.1/%1] failed: Connection refused.")
                .arg(closedPort)},
        {account(0, "pw", 4), AccountTester::Outcome::Unsupported,
            "POP2 is not supported by the installed fetchmail (POP2 support is not configured.)"},
    };
    for (const Case &c : cases) {
        AccountTester tester;
        QSignalSpy spy(&tester, &AccountTester::finished);
        ASSERT_TRUE(tester.start(c.record, QString()));
        EXPECT_EQ(waitForOutcome(tester, spy), c.line) << tester.transcript().toStdString();
        EXPECT_EQ(tester.outcome(), c.outcome);
    }

    // What cannot become a run-control file starts nothing.
    AccountTester tester;
    QVariantMap bad = account(closedPort, "pw");
    bad["user"] = QString("jo") + QChar(0);
    EXPECT_FALSE(tester.start(bad, QString()));
    EXPECT_FALSE(tester.isRunning());
    EXPECT_EQ(tester.outcome(), AccountTester::Outcome::Failed);
    EXPECT_TRUE(tester.outcomeLine().contains("NUL")) << tester.outcomeLine().toStdString();

    // A missing daemon is reported, not waited for.
    AccountTester missing;
    missing.setProgram("/nonexistent/fetchmail");
    QSignalSpy spy(&missing, &AccountTester::finished);
    ASSERT_TRUE(missing.start(account(closedPort, "pw"), QString()));
    EXPECT_TRUE(spy.isEmpty()) << "reported after start() has returned";
    EXPECT_TRUE(missing.isRunning());
    EXPECT_TRUE(waitForOutcome(missing, spy).startsWith("/nonexistent/fetchmail could not be started"));
}

// The summary of outputs the real servers do not produce here.
TEST(AccountTesterSummary, CountsAndUnknownStatuses)
{
    struct Case {
        int status;
        const char *transcript;
        AccountTester::Outcome outcome;
        const char *line;
    };
    const Case cases[] = {
        {0, "1 message for jo at pop.example.com (512 octets).\n", AccountTester::Outcome::Mail, "1 message waiting"},
        {0, "fetchmail: 3 messages (1 seen) for jo at imap.example.com.\n", AccountTester::Outcome::Mail,
            "3 messages waiting (1 seen)"},
        {1, "2 messages (2 seen) for jo at imap.example.com.\n", AccountTester::Outcome::NoMail,
            "no new mail (2 messages seen)"},
        {1, "fetchmail: No mail for jo at pop.example.com\n", AccountTester::Outcome::NoMail, "no mail"},
        {9, "fetchmail: normal termination, status 9\n", AccountTester::Outcome::Failed, "fetchmail: lock busy"},
        {7,
            "fetchmail: POP3< -ERR mailbox locked\nfetchmail: mailbox locked by another session\n"
            "fetchmail: normal termination, status 7\n",
            AccountTester::Outcome::Failed,
            "fetchmail: error reported by the server (mailbox locked by another session)"},
    };
    for (const Case &c : cases) {
        QString line;
        EXPECT_EQ(AccountTester::summarize(c.status, QString::fromLatin1(c.transcript), &line), c.outcome)
            << c.transcript;
        EXPECT_EQ(line, QString::fromLatin1(c.line));
    }
}
