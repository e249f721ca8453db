// SPDX-License-Identifier: GPL-3.0-or-later
// What the account sheet refuses before an account reaches the store, and a
// stored password it cannot show: the rules by table, then through the real
// sheet offscreen.
#include "AccountValidation.h"
#include "SettingsStore.h"
#include "WindowFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

const AccountInput kGood {
    "Work", "imap.example.org", "ann", "p\u00e4ss \"q\" \\ #", "vd-", "Received:", "example.org", "localhost"};

// Every field of the sheet, by its label, with the member that holds it.
const std::pair<const char *, QString AccountInput::*> kFields[] = {
    {"Account name", &AccountInput::name},
    {"Server", &AccountInput::server},
    {"User name", &AccountInput::user},
    {"Password", &AccountInput::plainPassword},
    {"Qvirtual prefix", &AccountInput::qvirtual},
    {"Envelope header", &AccountInput::envelope},
    {"Local domains", &AccountInput::domains},
    {"SMTP host", &AccountInput::smtphost},
};

// Wraps a label in curly quotes, the way the messages name a field. For example, Server becomes
// “Server”. It is returned as UTF-8 so it can be searched for in the std::string form of a
// message.
std::string named(const char *label)
{
    return QStringLiteral("\u201C%1\u201D").arg(QString::fromUtf8(label)).toStdString();
}

} // namespace

TEST(AccountInput, ControlCharactersAreRefusedInEveryFieldNamingIt)
{
    // An empty QString means the input is accepted. If the base input failed here, every refusal
    // below could pass for the wrong reason.
    ASSERT_EQ(accountInputProblem(kGood), QString());
    // The set spans ASCII C0 (line feed, carriage return, tab, U+0001), DEL, the C1 next-line
    // U+0085 and the Unicode line separator U+2028. A check limited to the ASCII range would fail
    // the last two.
    const QString controls[] = {
        "\n", "\r", "\t", QString(QChar(1)), QString(QChar(0x7f)), QString(QChar(0x85)), QString(QChar(0x2028))};
    for (const auto &[label, member] : kFields) {
        for (const QString &c : controls) {
            // The trace names the field and the code point in hex, for example "Server with
            // U+2028". A failure then says which of the 8 × 7 = 56 combinations broke.
            SCOPED_TRACE(std::string(label) + " with U+" + QString::number(c[0].unicode(), 16).toStdString());
            AccountInput input = kGood;
            // The control sits between ordinary characters, so trimming the ends of a field cannot
            // remove it.
            input.*member = QStringLiteral("ab") + c + QStringLiteral("cd");
            const std::string problem = accountInputProblem(input).toStdString();
            // Both the quoted label and the phrase must appear. A message that names the wrong
            // field, or gives a different reason, fails.
            EXPECT_NE(problem.find(named(label)), std::string::npos) << problem;
            EXPECT_NE(problem.find("control character"), std::string::npos) << problem;
        }
    }
}

TEST(AccountInput, ServerAndUserRequiredServerNotTheDefaultsEntryPasswordLatin1)
{
    // Each case changes kGood in one respect only. The accepted cases pin where each rule stops:
    // only the exact lower-case "defaults" is refused, an empty qvirtual prefix is allowed, and
    // the password limit is 255 Latin-1 bytes, so 255 characters of U+00FF pass while 256 ASCII
    // characters do not.
    const struct {
        const char *what;
        std::function<void(AccountInput &)> change;
        const char *refused; // the field named, or nullptr when accepted
    } cases[] = {
        {"empty server", [](AccountInput &a) { a.server.clear(); }, "Server"},
        {"empty user", [](AccountInput &a) { a.user.clear(); }, "User name"},
        {"server defaults", [](AccountInput &a) { a.server = "defaults"; }, "Server"},
        {"server Defaults", [](AccountInput &a) { a.server = "Defaults"; }, nullptr},
        {"server defaults.example.org", [](AccountInput &a) { a.server = "defaults.example.org"; }, nullptr},
        {"no qvirtual prefix", [](AccountInput &a) { a.qvirtual.clear(); }, nullptr},
        {"password of 256 bytes", [](AccountInput &a) { a.plainPassword = QString(256, 'p'); }, "Password"},
        {"password of 255 bytes", [](AccountInput &a) { a.plainPassword = QString(255, QChar(0xff)); }, nullptr},
        {"password beyond Latin-1", [](AccountInput &a) { a.plainPassword = "\u20ac"; }, "Password"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AccountInput input = kGood;
        c.change(input);
        const std::string problem = accountInputProblem(input).toStdString();
        // With no field named, the message must be exactly empty, not merely free of a field's
        // name.
        if (c.refused)
            EXPECT_NE(problem.find(named(c.refused)), std::string::npos) << problem;
        else
            EXPECT_EQ(problem, "");
    }
}

// Looks up the sheet's widgets by object name. The sheet itself comes from WindowFixture.
// findChild yields nullptr for a missing name, and the tests dereference the result directly.
class AccountSheetInput : public apptest::WindowFixture {
protected:
    QLineEdit *field(const char *name) { return sheet->findChild<QLineEdit *>(name); }
    QLabel *message() { return sheet->findChild<QLabel *>("accSheetMessage"); }
};

TEST_F(AccountSheetInput, DefaultsAsServerKeepsTheSheetOpenNamingTheField)
{
    setAccounts({});
    w<QPushButton>("accAddBut")->click();
    field("accSettingServer")->setText("defaults");
    field("accSettingUser")->setText("ann");
    confirmSheet();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(message()->isVisible());
    EXPECT_TRUE(message()->text().contains(QString::fromUtf8("\u201CServer\u201D"))) << message()->text().toStdString();
    EXPECT_TRUE(accounts().isEmpty());
    // The same open sheet is corrected and confirmed again. It must then close and store exactly
    // one account.
    field("accSettingServer")->setText("pop.example.org");
    confirmSheet();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(accounts().size(), 1);
}

// A password stored by another system turns back into characters outside
// Latin-1 or into control characters: never shown masked as if it were one.
TEST_F(AccountSheetInput, UnreadableStoredPasswordShowsEmptyAndAsksForItAgain)
{
    QString readable = "s3cret";
    ASSERT_TRUE(obsficateString(readable));
    // Beyond Latin-1; longer than 255 bytes; turning into a vertical tab.
    const QString unreadable[] = {QStringLiteral("pr\u20acis"), QString(300, 'x'), QStringLiteral("ab\ncd")};
    for (const QString &stored : unreadable) {
        // Only the first 20 characters go into the trace, so the 300-character case stays short.
        SCOPED_TRACE(stored.left(20).toStdString());
        // The store is reset on each iteration: index 0 holds the unreadable password and index 1
        // a good one.
        setAccounts({QVariantMap {{"name", "Old"}, {"server", "pop.example.org"}, {"user", "ann"}, {"pass", stored}},
            QVariantMap {{"name", "Good"}, {"server", "pop.example.org"}, {"user", "bob"}, {"pass", readable}}});
        select(0);
        w<QPushButton>("accEditBut")->click();
        ASSERT_TRUE(sheet->isVisible());
        EXPECT_EQ(field("accSettingPass")->text(), "");
        EXPECT_TRUE(message()->isVisible());
        EXPECT_TRUE(message()->text().contains("type the password again")) << message()->text().toStdString();
        // Cancelling and then opening the good account checks that neither the emptied password
        // nor the message carries over from one account to the next.
        w<QPushButton>("accCancelBut")->click();

        // The next account the sheet opens shows its password and no message.
        select(1);
        w<QPushButton>("accEditBut")->click();
        EXPECT_EQ(field("accSettingPass")->text(), "s3cret");
        EXPECT_FALSE(message()->isVisible());
        w<QPushButton>("accCancelBut")->click();
    }
}
