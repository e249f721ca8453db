// SPDX-License-Identifier: GPL-3.0-or-later
// The account sheet's Test Account button against the real mail servers of
// start-mailservers (Dovecot over implicit TLS, a certificate from an
// untrusted CA on other.test): the outcome line in the sheet and the masked
// transcript in the mail log view.
#include "mailfixture.h"
#include "sheet_driver.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>

#include <cstdlib>
#include <stdexcept>

using apptest::waitFor;

// Takes the sheet accessors and openNew from SheetTest through the template argument and adds the
// running mail servers; it declares nothing of its own.
class SheetAgainstMailServers : public corvane::e2e::WithMailServers<tlstest::SheetTest> { };

TEST_F(SheetAgainstMailServers, TestAccountReportsWhatTheServerSays)
{
    // carol's real password from the fixture: every case but the wrong-password one signs in with
    // it, and no case may let it reach the log.
    const QString good = QString::fromStdString(servers().password("carol"));
    // The untrusted certificate's MD5 fingerprint as the fixture reports it; the refusal text
    // shows it upper-case, while the pinning case enters it lower-case.
    const QString md5 = QString::fromStdString(servers().value("MAIL_UNTRUSTED_CERT_MD5"));
    // protocol is an index into accSettingProtocol; ssl means tick the box, which starts unticked
    // on Add; an empty port leaves the default; outcome is the exact text of accTestOutcome.
    struct Case {
        QString server;
        int protocol;
        QString password;
        bool ssl;
        QString port, fingerprint, outcome;
    };
    // All cases use carol's mailbox: the account test retrieves nothing, so it still holds its 2
    // messages at the end, as checked after the loop.
    const Case cases[] = {
        {"mail.test", 1, good, true, "", "", "2 messages waiting"},
        {"mail.test", 3, good, true, "995", "", "2 messages waiting"},
        {"mail.test", 3, "not-the-password", true, "", "",
            "Authentication failed: Authorization failure on carol@mail.test"},
        {"mail.test", 3, good, false, "1", "",
            "Connection failed: connection to mail.test:1 [127.0.0.1/1] failed: Connection refused."},
        {"mail.test", 4, good, false, "", "",
            "POP2 is not supported by the installed fetchmail (POP2 support is not configured.)"},
        {"other.test", 1, good, true, "", "",
            "Certificate error: Server certificate verification error: unable to get local issuer certificate\n"
            "The server's certificate fingerprint is "
                + md5.toUpper()
                + ". If you trust this server, enter it as the account's \u201CCertificate fingerprint\u201D to accept "
                  "this certificate."},
        {"other.test", 1, good, true, "", md5.toLower(), "2 messages waiting"},
    };
    // No accounts, so the final isEmpty check proves that cancelling each sheet stored nothing.
    setAccounts({});
    auto *outcome = sheet->findChild<QLabel *>("accTestOutcome");
    auto *log = w<QPlainTextEdit>("mailLogTextField");
    for (const Case &c : cases) {
        // For example "mail.test 3 995" identifies the failing case.
        SCOPED_TRACE((c.server + " " + QString::number(c.protocol) + " " + c.port).toStdString());
        openNew(c.server, "carol");
        field("accSettingPass")->setText(c.password);
        sheet->findChild<QComboBox *>("accSettingProtocol")->setCurrentIndex(c.protocol);
        // click toggles, so this relies on the fresh sheet from openNew having the box unticked.
        if (c.ssl)
            box("accSettingSSLFlag")->click();
        field("accSettingPort")->setText(c.port);
        field("accSettingFingerprint")->setText(c.fingerprint);
        // Cleared so startsWith below sees only this case's transcript.
        log->clear();

        sheet->findChild<QPushButton *>("accTestBut")->click();
        // Checked straight after the click: if the test did not start, the outcome label holds the
        // reason.
        ASSERT_TRUE(sheet->isTestingAccount()) << outcome->text().toStdString();
        // The test runs asynchronously; up to 40 s for it to end.
        ASSERT_TRUE(waitFor([&] { return !sheet->isTestingAccount(); }, 40000));
        EXPECT_EQ(outcome->text(), c.outcome) << log->toPlainText().toStdString();
        const QString text = log->toPlainText();
        // The transcript begins with a line naming the account and repeating the outcome.
        EXPECT_TRUE(text.startsWith("Test of account \"" + c.server + "\": " + c.outcome + "\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("--check mode enabled")) << text.toStdString();
        // The password is masked; for the wrong-password case that is "not-the-password".
        EXPECT_FALSE(text.contains(c.password)) << text.toStdString();
        // A refused certificate: one click puts its fingerprint into the
        // field, and the test passes with it.
        auto *useFingerprint = sheet->findChild<QPushButton *>("accUseFingerprintBut");
        // The button shows exactly when the outcome is a certificate error, here only the unpinned
        // other.test case.
        EXPECT_EQ(useFingerprint->isVisible(), c.outcome.startsWith("Certificate error"));
        if (useFingerprint->isVisible()) {
            useFingerprint->click();
            // The click copies the fingerprint from the refusal, upper-case, and hides the button.
            EXPECT_EQ(field("accSettingFingerprint")->text(), md5.toUpper());
            EXPECT_FALSE(useFingerprint->isVisible());
            sheet->findChild<QPushButton *>("accTestBut")->click();
            ASSERT_TRUE(waitFor([&] { return !sheet->isTestingAccount(); }, 40000));
            // The rerun with the pinned fingerprint succeeds.
            EXPECT_EQ(outcome->text(), "2 messages waiting");
        }
        // Cancel discards the sheet, so nothing is stored.
        w<QPushButton>("accCancelBut")->click();
    }
    EXPECT_TRUE(accounts().isEmpty());
    // Nothing was retrieved: the maildir still holds carol's 2 messages.
    EXPECT_EQ(corvane::e2e::maildirMessages(servers().maildir("carol")).size(), 2u) << "nothing retrieved";
}
