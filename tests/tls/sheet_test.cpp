// SPDX-License-Identifier: GPL-3.0-or-later
// The account sheet's Security group and its Test Account button, driven
// through the real widgets offscreen: the three optional keys stored and
// loaded, the port and fingerprint refused when unusable, the port's
// placeholder, and a test that can be cancelled while the sheet stays usable
// (the real fetchmail against a loopback port that never answers). The
// button against the real mail servers is in tls_sheet_mailservers_test.
#include "AccountValidation.h"
#include "AppDriver.h"
#include "CorvaneController.h"
#include "sheet_driver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>

#include <gtest/gtest.h>

using apptest::waitFor;

TEST(AccountSecurityInput, PortAndFingerprintRules)
{
    const QString md5 = "5a:35:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd";
    struct Case {
        QString port, fingerprint;
        const char *refusedField; // nullptr = accepted
        qint64 storedPort;
    };
    const Case cases[] = {
        {"", "", nullptr, 0}, {"0", "", nullptr, 0}, {" 995 ", "", nullptr, 995}, {"1", md5, nullptr, 1},
        {"65535", md5.toUpper(), nullptr, 65535}, {"65536", "", "Port", 0}, {"99999", "", "Port", 0},
        {"-1", "", "Port", 0}, {"99 5", "", "Port", 0}, {"pop3s", "", "Port", 0},
        {"", md5.left(md5.size() - 3), "Certificate fingerprint", 0},         // 15 pairs
        {"", md5 + ":EE", "Certificate fingerprint", 0},                      // 17 pairs
        {"", QString(md5).remove(':'), "Certificate fingerprint", 0},         // no colons
        {"", QString(md5).replace("5a", "5g"), "Certificate fingerprint", 0}, // not hex
        {"", md5 + ":" + md5, "Certificate fingerprint", 0},                  // SHA-256 length
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.port + " / " + c.fingerprint).toStdString());
        qint64 port = -7;
        QString fingerprint = "unchanged";
        const QString problem = accountSecurityProblem(c.port, c.fingerprint, &port, &fingerprint);
        if (c.refusedField) {
            EXPECT_TRUE(problem.contains(QStringLiteral("\u201C%1\u201D").arg(c.refusedField)))
                << problem.toStdString();
        } else {
            EXPECT_EQ(problem, QString());
            EXPECT_EQ(port, c.storedPort);
            EXPECT_EQ(fingerprint, c.fingerprint.trimmed().toUpper());
        }
    }
}

class SecuritySheetTest : public tlstest::SheetTest { };

// Defaults add no security key (a new record holds the thirteen keys and
// the named standard envelope); set values are stored, shown again on Edit,
// and dropped when cleared.
TEST_F(SecuritySheetTest, KeysStoredOnlyWhenSetAndShownOnEdit)
{
    setAccounts({});
    openNew("plain.example.org");
    confirmSheet();
    ASSERT_EQ(accounts().size(), 1);
    EXPECT_EQ(accounts()[0].toMap().size(), 14);

    openNew("tls.example.org");
    field("accSettingPort")->setText("995");
    field("accSettingFingerprint")->setText("a1:83:2c:f9:8a:2c:29:f0:d3:0e:e9:c3:1c:7f:4b:66");
    box("accSettingSSLFlag")->click();
    confirmSheet();
    ASSERT_FALSE(sheet->isVisible());
    QVariantMap stored = accounts()[1].toMap();
    EXPECT_EQ(stored.value("ssl"), QVariant(qint64(1)));
    EXPECT_EQ(stored.value("port"), QVariant(qint64(995)));
    EXPECT_EQ(stored.value("sslfingerprint"), "A1:83:2C:F9:8A:2C:29:F0:D3:0E:E9:C3:1C:7F:4B:66");

    // Edit shows them; a new account after that starts without them.
    select(1);
    w<QPushButton>("accEditBut")->click();
    EXPECT_TRUE(box("accSettingSSLFlag")->isChecked());
    EXPECT_EQ(field("accSettingPort")->text(), "995");
    EXPECT_EQ(field("accSettingFingerprint")->text(), "A1:83:2C:F9:8A:2C:29:F0:D3:0E:E9:C3:1C:7F:4B:66");
    box("accSettingSSLFlag")->click();
    field("accSettingPort")->setText("0");
    field("accSettingFingerprint")->clear();
    confirmSheet();
    stored = accounts()[1].toMap();
    EXPECT_EQ(stored.size(), 14);

    w<QPushButton>("accAddBut")->click();
    EXPECT_FALSE(box("accSettingSSLFlag")->isChecked());
    EXPECT_EQ(field("accSettingPort")->text(), "");
    EXPECT_EQ(field("accSettingFingerprint")->text(), "");
    w<QPushButton>("accCancelBut")->click();
}

TEST_F(SecuritySheetTest, UnusablePortOrFingerprintKeepsTheSheetOpenWithAMessage)
{
    setAccounts({});
    openNew("pop.example.org");
    auto *message = sheet->findChild<QLabel *>("accSheetMessage");
    field("accSettingPort")->setText("70000");
    confirmSheet();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains(QString::fromUtf8("\u201CPort\u201D"))) << message->text().toStdString();
    EXPECT_TRUE(accounts().isEmpty());
    EXPECT_FALSE(controller->isDirty());

    field("accSettingPort")->setText("995");
    field("accSettingFingerprint")->setText("sha256:not-md5");
    confirmSheet();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(message->text().contains(QString::fromUtf8("\u201CCertificate fingerprint\u201D")));
    EXPECT_EQ(field("accSettingFingerprint")->text(), "sha256:not-md5");

    field("accSettingFingerprint")->clear();
    confirmSheet();
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_EQ(accounts().size(), 1);
    EXPECT_EQ(accounts()[0].toMap().value("port"), QVariant(qint64(995)));
}

TEST_F(SecuritySheetTest, TickingSslShowsTheProtocolsTlsPortAsPlaceholder)
{
    w<QPushButton>("accAddBut")->click();
    QLineEdit *port = field("accSettingPort");
    auto *protocol = sheet->findChild<QComboBox *>("accSettingProtocol");
    EXPECT_EQ(port->placeholderText(), "default");
    box("accSettingSSLFlag")->click();
    const char *expected[] = {"993", "993", "995", "995", "default"}; // AUTO IMAP APOP POP3 POP2
    for (int i = 0; i < 5; ++i) {
        protocol->setCurrentIndex(i);
        EXPECT_EQ(port->placeholderText(), expected[i]) << protocol->currentText().toStdString();
    }
    box("accSettingSSLFlag")->click();
    EXPECT_EQ(port->placeholderText(), "default");
    w<QPushButton>("accCancelBut")->click();
}

// A server that accepts and never answers: the test runs until cancelled,
// and meanwhile the sheet takes input. Closing the sheet ends a test too.
TEST_F(SecuritySheetTest, RunningTestShowsProgressCanBeCancelledAndEndsWithTheSheet)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    setAccounts({});
    openNew("127.0.0.1");
    field("accSettingPass")->setText("Hidden-pw-1");
    field("accSettingPort")->setText(QString::number(silent.serverPort()));
    auto *testBut = sheet->findChild<QPushButton *>("accTestBut");
    auto *cancelBut = sheet->findChild<QPushButton *>("accTestCancelBut");
    auto *progress = sheet->findChild<QProgressBar *>("accTestProgress");
    auto *outcome = sheet->findChild<QLabel *>("accTestOutcome");
    EXPECT_FALSE(progress->isVisible());
    EXPECT_FALSE(cancelBut->isVisible());

    testBut->click();
    ASSERT_TRUE(sheet->isTestingAccount()) << outcome->text().toStdString();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(cancelBut->isVisible());
    EXPECT_FALSE(testBut->isEnabled());
    ASSERT_TRUE(waitFor([&] { return silent.hasPendingConnections(); }, 10000));
    // Still usable: typing goes on, nothing is stored by the test.
    field("accSettingName")->setText("Renamed while testing");
    EXPECT_TRUE(field("accSettingName")->isEnabled());
    EXPECT_TRUE(accounts().isEmpty());

    cancelBut->click();
    ASSERT_TRUE(waitFor([&] { return !sheet->isTestingAccount(); }, 10000));
    EXPECT_EQ(outcome->text(), "The test was cancelled.");
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(testBut->isEnabled());
    const QString log = w<QPlainTextEdit>("mailLogTextField")->toPlainText();
    // The log names the account as it was tested.
    EXPECT_TRUE(log.contains("Test of account \"127.0.0.1\": The test was cancelled.")) << log.toStdString();
    EXPECT_TRUE(log.contains("--check mode enabled")) << log.toStdString();
    EXPECT_FALSE(log.contains("Hidden-pw-1"));

    // OK while a test runs: the account is stored and the test ends.
    testBut->click();
    ASSERT_TRUE(sheet->isTestingAccount());
    confirmSheet();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sheet->isTestingAccount());
    EXPECT_EQ(accounts().size(), 1);

    // Unusable input starts nothing and says why.
    w<QPushButton>("accAddBut")->click();
    field("accSettingServer")->setText("pop.example.org");
    field("accSettingUser")->setText("ann");
    field("accSettingPort")->setText("99999");
    testBut->click();
    EXPECT_FALSE(sheet->isTestingAccount());
    EXPECT_TRUE(sheet->findChild<QLabel *>("accSheetMessage")->isVisible());
    w<QPushButton>("accCancelBut")->click();
}

// A port that speaks TLS from the first byte, with the box off, would end a
// test in silence: the sheet says which box to tick, and stops once it is.
TEST_F(SecuritySheetTest, TlsPortWithoutTheBoxHintsAtIt)
{
    setAccounts({});
    openNew("pop.example.org");
    auto *hint = sheet->findChild<QLabel *>("accTestOutcome");
    const struct {
        const char *port;
        bool ssl;
        bool hinted;
    } cases[] = {
        {"995", false, true},
        {"993", false, true},
        {"995", true, false},
        {"110", false, false},
        {"", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.port) + (c.ssl ? " ssl" : ""));
        if (box("accSettingSSLFlag")->isChecked() != c.ssl)
            box("accSettingSSLFlag")->click();
        field("accSettingPort")->setText(c.port);
        EXPECT_EQ(hint->text().contains(QString::fromUtf8("\u201CUse SSL/TLS\u201D")), c.hinted)
            << hint->text().toStdString();
    }
    w<QPushButton>("accCancelBut")->click();
}
