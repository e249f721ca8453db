// SPDX-License-Identifier: GPL-3.0-or-later
// The account sheet in the main window, driven through its real widgets
// offscreen: adding and editing records, the dependent controls, refused
// input (what the sheet shows, keeps and announces), where it opens, and
// the sheet on its own. The field rules themselves are tabled in
// tests/settings/account_input_test.cpp.
#include "AppDriver.h"
#include "RunControlGenerator.h"
#include "SystemBeep.h"
#include "WindowTest.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include <gtest/gtest.h>

using apptest::account;
using apptest::waitFor;

TEST_F(WindowTest, AddAppendsWithDefaultsAfterAnEditAndClearsTheSelection)
{
    // Two stored records; only the first carries a password, so the edit below has a value to show
    // masked.
    setAccounts({account("One", "one.example.org", "pw1"), account("Two", "two.example.org")});
    select(0);
    EXPECT_TRUE(w<QPushButton>("accEditBut")->isEnabled());
    // Edit fills the sheet with the record, password shown plain and masked.
    w<QPushButton>("accEditBut")->click();
    // ASSERT rather than EXPECT: every later check reads the sheet's children, which only mean
    // something once the sheet is open.
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingPass")->text(), "pw1");
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingPass")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(sheet->findChild<QComboBox *>("accSettingProtocol")->currentText(), "POP3");
    // Cancelling after a plain look at the record must leave the controller clean, the baseline
    // for the dirty check after the add.
    w<QPushButton>("accCancelBut")->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(controller->isDirty());

    // Add: selection cleared, the sheet holds a new account's defaults.
    w<QPushButton>("accAddBut")->click();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(controller->selectedRow(), -1);
    EXPECT_FALSE(w<QPushButton>("accEditBut")->isEnabled());
    // The seven text fields a new account starts with empty; the field name is streamed into the
    // failure so a miss names its field.
    for (const char *field : {"accSettingName", "accSettingServer", "accSettingUser", "accSettingPass",
             "accSettingQVirtual", "accSettingDomains", "accSettingSMTPHost"})
        EXPECT_EQ(sheet->findChild<QLineEdit *>(field)->text(), "") << field;
    EXPECT_EQ(sheet->findChild<QComboBox *>("accSettingProtocol")->currentText(), "AUTO");
    // A new account starts with the envelope box ticked and "Received:" in the field, so the field
    // is locked.
    EXPECT_TRUE(sheet->findChild<QCheckBox *>("accSettingEnvelopeFlag")->isChecked());
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingEnvelope")->text(), "Received:");
    EXPECT_FALSE(sheet->findChild<QLineEdit *>("accSettingEnvelope")->isEnabled());
    // None of these three boxes is ticked for a new account, and with the qmail box off its
    // virtual-prefix field stays disabled.
    for (const char *box : {"accSettingQMailFlag", "accSettingKeepFlag", "accSettingFetchAllFlag"})
        EXPECT_FALSE(sheet->findChild<QCheckBox *>(box)->isChecked()) << box;
    EXPECT_FALSE(sheet->findChild<QLineEdit *>("accSettingQVirtual")->isEnabled());

    sheet->findChild<QLineEdit *>("accSettingName")->setText("Three");
    sheet->findChild<QLineEdit *>("accSettingServer")->setText("three.example.org");
    sheet->findChild<QLineEdit *>("accSettingUser")->setText("carol");
    sheet->findChild<QLineEdit *>("accSettingPass")->setText("abc");
    // The protocol combo index is what gets stored: index 1 comes back as protocol 1 in the
    // record, and it shows as "POP3" in the edited record above.
    sheet->findChild<QComboBox *>("accSettingProtocol")->setCurrentIndex(1);
    confirmSheet();
    EXPECT_FALSE(sheet->isVisible());
    // The new record is appended after the two existing ones, at index 2, and the first record is
    // left exactly as it was.
    ASSERT_EQ(accounts().size(), 3);
    EXPECT_EQ(accounts()[0].toMap(), account("One", "one.example.org", "pw1"));
    const QVariantMap added = accounts()[2].toMap();
    // The record has a fixed set of 14 keys, including ones no typed field touched, such as
    // envelopenamed, which defaults to 1.
    EXPECT_EQ(added.size(), 14);
    EXPECT_EQ(added["envelopenamed"].toInt(), 1);
    EXPECT_EQ(added["name"].toString(), "Three");
    // The password is stored scrambled, not as typed.
    EXPECT_EQ(added["pass"].toString(), "`cb"); // abc scrambled
    EXPECT_EQ(added["protocol"].toInt(), 1);
    EXPECT_EQ(added["envelopeflag"].toInt(), 1);
    EXPECT_EQ(added["envelope"].toString(), "Received:");
    // Only a real change marks the controller dirty and enables Apply; the table grows to match
    // the stored list.
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(w<QPushButton>("applyNowBut")->isEnabled());
    EXPECT_EQ(w<QTableView>("accList")->model()->rowCount(), 3);
}

TEST_F(WindowTest, EditAndConfirmUnchangedStoresAnEqualRecordAndLeavesNothingToApply)
{
    setAccounts({account("One", "one.example.org", "p\u00e4ss"), account("Two", "two.example.org")});
    select(1);
    // Double-click opens Edit.
    auto *table = w<QTableView>("accList");
    // The window must be exposed before visualRect gives usable coordinates for the mouse events.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    const QRect cell = table->visualRect(table->model()->index(1, 0));
    // A press and release come before the double-click so the table sees the same sequence a real
    // double-click produces.
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    // The sheet may open from a later pass of the event loop, so this polls for up to two seconds
    // instead of checking once.
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }, 2000));
    // Confirming an unchanged record stores an equal record, keeps row 1 selected and leaves
    // nothing to apply.
    confirmSheet();
    EXPECT_EQ(accounts()[1].toMap(), account("Two", "two.example.org"));
    EXPECT_EQ(controller->selectedRow(), 1);
    EXPECT_FALSE(controller->isDirty());
    EXPECT_FALSE(w<QPushButton>("applyNowBut")->isEnabled());

    select(0);
    w<QPushButton>("accEditBut")->click();
    // A non-ASCII password shows unscrambled in the field.
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingPass")->text(), "p\u00e4ss");
    confirmSheet();
    // After a confirm without edits it is scrambled again to the same stored value account()
    // produces for that password.
    EXPECT_EQ(accounts()[0].toMap()["pass"], account("One", "x", "p\u00e4ss")["pass"]);
}

TEST_F(WindowTest, RecordWithoutOptionalKeysKeepsThoseControlsAndGainsTheKeys)
{
    // A record without the qvirtual and envelope keys, plus an unknown key, as an older store
    // might hold.
    QVariantMap bare = account("Old", "old.example.org");
    bare.remove("qvirtual");
    bare.remove("envelopeflag");
    bare.remove("envelope");
    bare.insert("extra", "dropped");
    setAccounts({account("Full", "full.example.org"), bare});

    // Leave the sheet's envelope controls in a state of their own.
    w<QPushButton>("accAddBut")->click();
    // The click turns the default-ticked envelope box off, so the field becomes editable and takes
    // a text of its own.
    sheet->findChild<QCheckBox *>("accSettingEnvelopeFlag")->click(); // off: field editable
    sheet->findChild<QLineEdit *>("accSettingEnvelope")->setText("X-Original-To:");
    w<QPushButton>("accCancelBut")->click();

    select(1);
    w<QPushButton>("accEditBut")->click();
    // Keys missing from the record leave these controls as the last sheet left them, not reset to
    // defaults.
    EXPECT_FALSE(sheet->findChild<QCheckBox *>("accSettingEnvelopeFlag")->isChecked());
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingEnvelope")->text(), "X-Original-To:");
    // Both boxes off: the field is editable from the start.
    EXPECT_TRUE(sheet->findChild<QLineEdit *>("accSettingEnvelope")->isEnabled());
    // On confirm the missing keys are written from those controls, and the unknown "extra" key is
    // not carried over.
    confirmSheet();
    const QVariantMap stored = accounts()[1].toMap();
    EXPECT_EQ(stored.value("envelopeflag").toInt(), 0);
    EXPECT_EQ(stored.value("envelope").toString(), "X-Original-To:");
    EXPECT_TRUE(stored.contains("qvirtual"));
    EXPECT_FALSE(stored.contains("extra"));

    // Opening a record with the envelope box on after that: field fixed.
    select(0);
    w<QPushButton>("accEditBut")->click();
    // Opening a record whose envelope box is ticked locks the field again, so the editable state
    // does not leak across records.
    EXPECT_FALSE(sheet->findChild<QLineEdit *>("accSettingEnvelope")->isEnabled());
    w<QPushButton>("accCancelBut")->click();
}

TEST_F(WindowTest, DependentControlsFollowTheFourRules)
{
    w<QPushButton>("accAddBut")->click();
    // The same child widgets are reused for every open of the sheet, so these pointers stay valid
    // after the reopen at the end of this test.
    auto *qmail = sheet->findChild<QCheckBox *>("accSettingQMailFlag");
    auto *qvirtual = sheet->findChild<QLineEdit *>("accSettingQVirtual");
    auto *envFlag = sheet->findChild<QCheckBox *>("accSettingEnvelopeFlag");
    auto *envelope = sheet->findChild<QLineEdit *>("accSettingEnvelope");
    auto *keep = sheet->findChild<QCheckBox *>("accSettingKeepFlag");
    auto *fetchAll = sheet->findChild<QCheckBox *>("accSettingFetchAllFlag");

    // The prefix is typed before the qmail box is ticked, to check that unticking it later
    // disables the field but keeps the text.
    qvirtual->setText("vdom-");
    // Ticking qmail enables the prefix field, unticks and disables the envelope box, and fixes the
    // field to "Delivered-To:".
    qmail->click();
    EXPECT_TRUE(qvirtual->isEnabled());
    EXPECT_FALSE(envFlag->isChecked());
    EXPECT_FALSE(envFlag->isEnabled());
    EXPECT_EQ(envelope->text(), "Delivered-To:");
    EXPECT_FALSE(envelope->isEnabled());

    // Unticking qmail restores the envelope box ticked with "Received:" locked.
    qmail->click();
    EXPECT_TRUE(envFlag->isEnabled());
    EXPECT_TRUE(envFlag->isChecked());
    EXPECT_EQ(envelope->text(), "Received:");
    EXPECT_FALSE(envelope->isEnabled());
    EXPECT_FALSE(qvirtual->isEnabled());
    EXPECT_EQ(qvirtual->text(), "vdom-");

    // With the envelope box off, the field is editable and keeps its text.
    envelope->setText("Received:");
    envFlag->click(); // off
    EXPECT_TRUE(envelope->isEnabled());
    EXPECT_EQ(envelope->text(), "Received:");
    // Ticking the box again discards a custom header and puts back "Received:".
    envelope->setText("X-Envelope-To:");
    envFlag->click(); // on again
    EXPECT_EQ(envelope->text(), "Received:");
    EXPECT_FALSE(envelope->isEnabled());

    // Keep and fetch-all exclude each other: ticking one disables the other and, for keep, clears
    // fetch-all.
    keep->click();
    EXPECT_FALSE(fetchAll->isEnabled());
    EXPECT_FALSE(fetchAll->isChecked());
    keep->click();
    fetchAll->click();
    EXPECT_FALSE(keep->isEnabled());
    EXPECT_TRUE(fetchAll->isEnabled());
    w<QPushButton>("accCancelBut")->click();

    // A record with both ticked opens with both disabled.
    QVariantMap both = account("Both", "b.example.org");
    both["keepflag"] = 1;
    both["fetchallflag"] = 1;
    setAccounts({both});
    select(0);
    w<QPushButton>("accEditBut")->click();
    EXPECT_FALSE(keep->isEnabled());
    EXPECT_FALSE(fetchAll->isEnabled());
    w<QPushButton>("accCancelBut")->click();
}

TEST_F(WindowTest, SheetRefusesUnusableInputAndKeepsWhatWasTyped)
{
    int beeps = 0;
    // The sheet is the connection's context, so the counter is only bumped while the sheet exists.
    QObject::connect(SystemBeep::instance(), &SystemBeep::beeped, sheet, [&] { ++beeps; });
    setAccounts({});
    w<QPushButton>("accAddBut")->click();
    sheet->findChild<QLineEdit *>("accSettingName")->setText("Broken");
    sheet->findChild<QLineEdit *>("accSettingUser")->setText("ann");
    // No server was given, so the confirm is refused.
    confirmSheet();
    auto *message = sheet->findChild<QLabel *>("accSheetMessage");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(message->isVisible());
    // The message names the offending field in curly quotes.
    EXPECT_TRUE(message->text().contains(QString::fromUtf8("\u201CServer\u201D"))) << message->text().toStdString();
    // Each refusal beeps once, and nothing typed is cleared or stored.
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingName")->text(), "Broken");
    EXPECT_TRUE(accounts().isEmpty());
    EXPECT_FALSE(controller->isDirty());

    sheet->findChild<QLineEdit *>("accSettingServer")->setText("pop.example.org");
    // A 256-character password is refused in the same way.
    sheet->findChild<QLineEdit *>("accSettingPass")->setText(QString(256, 'x'));
    confirmSheet();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(message->text().contains(QString::fromUtf8("\u201CPassword\u201D")));
    // The over-long text stays in the field for the user to correct.
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingPass")->text(), QString(256, 'x'));
    EXPECT_EQ(beeps, 2);

    sheet->findChild<QLineEdit *>("accSettingPass")->setText("fine");
    confirmSheet();
    EXPECT_FALSE(sheet->isVisible());
    // A confirm that succeeds does not beep, so the count stays at two.
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(accounts().size(), 1);

    // The message is gone when the sheet opens again.
    w<QPushButton>("accAddBut")->click();
    // Reopening hides the message left from the earlier refusal.
    EXPECT_FALSE(message->isVisible());
    w<QPushButton>("accCancelBut")->click();
}

TEST_F(WindowTest, AddingToAStoreWithoutAnAccountListCreatesIt)
{
    // A store with no "accounts" key at all; the reload makes the table show zero rows for it.
    dict().remove("accounts");
    controller->reloadAccounts();
    EXPECT_EQ(w<QTableView>("accList")->model()->rowCount(), 0);
    w<QPushButton>("accAddBut")->click();
    sheet->findChild<QLineEdit *>("accSettingServer")->setText("pop.example.org");
    sheet->findChild<QLineEdit *>("accSettingUser")->setText("ann");
    // Confirming creates the list with the single new record.
    confirmSheet();
    ASSERT_EQ(accounts().size(), 1);
    EXPECT_EQ(accounts()[0].toMap()["server"].toString(), "pop.example.org");
    EXPECT_EQ(w<QTableView>("accList")->model()->rowCount(), 1);
}

TEST_F(WindowTest, CancelledSheetChangesNothing)
{
    setAccounts({account("One", "one.example.org")});
    select(0);
    w<QPushButton>("accEditBut")->click();
    sheet->findChild<QLineEdit *>("accSettingServer")->setText("changed.example.org");
    // Escape rejects the dialog, the same path as Cancel, and the changed server must not reach
    // the store.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(accounts()[0].toMap(), account("One", "one.example.org"));
    EXPECT_FALSE(controller->isDirty());
}

// What is read out when the sheet refuses input, where the focus goes, and
// a message that stays readable on a light and on a dark palette.
TEST_F(WindowTest, SheetMessageIsAnnouncedFocusesItsFieldAndIsReadable)
{
    // installUpdateHandler takes a plain function pointer, so the recorder is a static member and
    // keeps its list in a function-local static.
    struct Announced {
        static void record(QAccessibleEvent *event)
        {
            // Only Alert events are kept, one entry per announced object.
            if (event->type() == QAccessible::Alert)
                alerts() << event->object();
        }
        static QList<QObject *> &alerts()
        {
            static QList<QObject *> list;
            return list;
        }
    };
    // Turned on so accessibility events are delivered to the handler at all.
    QAccessible::setActive(true);
    QAccessible::installUpdateHandler(&Announced::record);
    // Relative luminance contrast, as the accessibility guidelines count it.
    const auto contrast = [](QColor a, QColor b) {
        const auto lum = [](QColor c) {
            // Small values are scaled linearly, larger ones by a power curve: 0.5 becomes about
            // 0.214.
            const auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
        };
        const double x = lum(a), y = lum(b);
        return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    };
    // Two light and two dark window colours; the trace names the colour in any failure.
    for (const QColor window : {QColor("#f0f0f0"), QColor("#ffffff"), QColor("#2a2a2a"), QColor("#000000")}) {
        SCOPED_TRACE(window.name().toStdString());
        QPalette palette = sheet->palette();
        palette.setColor(QPalette::Window, window);
        sheet->setPalette(palette);
        // Each pass starts from an empty store, with the alert list cleared, so each pass is
        // checked only against its own announcements.
        setAccounts({});
        Announced::alerts().clear();
        w<QPushButton>("accAddBut")->click();
        sheet->findChild<QLineEdit *>("accSettingServer")->setText("pop.example.org");
        // A line break in the user name is refused.
        sheet->findChild<QLineEdit *>("accSettingUser")->setText("ann\nbob");
        confirmSheet();
        auto *message = sheet->findChild<QLabel *>("accSheetMessage");
        ASSERT_TRUE(message->isVisible());
        // Read out only where an accessibility bridge is active (not on
        // every test platform).
        if (QAccessible::isActive()) {
            EXPECT_TRUE(Announced::alerts().contains(message));
        }
        auto *user = sheet->findChild<QLineEdit *>("accSettingUser");
        EXPECT_EQ(sheet->focusWidget(), user);
        // The line break, shown as a blank, is what is selected.
        EXPECT_EQ(user->selectionStart(), 3);
        EXPECT_EQ(user->selectedText(), "\n");
        // Polishing applies the style before the label's palette is read.
        message->ensurePolished();
        const QColor text = message->palette().color(message->foregroundRole());
        // The ratio must reach at least 4.5, whatever the window colour.
        EXPECT_GE(contrast(text, window), 4.5) << text.name().toStdString();
        w<QPushButton>("accCancelBut")->click();
    }
    // The handler is removed so later tests do not report into this list.
    QAccessible::installUpdateHandler(nullptr);
}

// The daemon itself reads what a new account with untouched defaults
// produces, and has nothing to warn about; an older record keeps its text.
TEST_F(WindowTest, NewAccountWithDefaultsGivesTheDaemonNothingToWarnAbout)
{
    // The test runs the real daemon binary and skips where it is not installed.
    if (!QFileInfo::exists("/usr/bin/fetchmail"))
        GTEST_SKIP() << "needs fetchmail";
    setAccounts({account("Old", "old.example.org")});
    w<QPushButton>("accAddBut")->click();
    sheet->findChild<QLineEdit *>("accSettingServer")->setText("pop.example.org");
    sheet->findChild<QLineEdit *>("accSettingUser")->setText("ann");
    confirmSheet();
    ASSERT_EQ(accounts().size(), 2);
    // A postmaster entry is added to the store before the run control text is generated.
    dict().insert("postmaster", "postmaster");
    const RunControlResult rc = generateFetchmailRC(dict());
    ASSERT_TRUE(rc.ok) << rc.error.toStdString();
    // The new account yields an envelope line straight after its poll line; the old record, which
    // lacks the envelope keys, goes on to localdomains.
    EXPECT_TRUE(rc.text.contains("poll pop.example.org proto AUTO\n\tenvelope \"Received\"\n"))
        << rc.text.toStdString();
    EXPECT_TRUE(rc.text.contains("poll old.example.org proto POP3\n\tlocaldomains")) << rc.text.toStdString();

    // Only the new account may be free of the warnings: the old one, as
    // before, is reported. Each account is checked on its own.
    QTemporaryDir home;
    // Writes the text as a run control file in a temporary home, runs the daemon on it and returns
    // the lines of its error output that contain "warning".
    const auto warnings = [&](const QString &text) {
        QFile file(home.filePath("fetchmailrc"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        file.close();
        // Owner read and write only, as fetchmail requires of its run control file.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QProcess daemon;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME points at the temporary directory so the daemon does not touch the real user's
        // files.
        env.insert("HOME", home.path());
        daemon.setProcessEnvironment(env);
        daemon.start("/usr/bin/fetchmail", {"-V", "-f", file.fileName()});
        EXPECT_TRUE(daemon.waitForFinished(20000));
        QStringList found;
        for (const QString &line : QString::fromLocal8Bit(daemon.readAllStandardError()).split('\n'))
            if (line.contains("warning", Qt::CaseInsensitive) && !line.contains("Running as root"))
                found << line;
        return found;
    };
    // Only the new account is written, so any warning would be its own.
    dict().insert("accounts", QVariantList {accounts()[1]});
    EXPECT_EQ(warnings(generateFetchmailRC(dict()).text), QStringList());
    dict().insert("accounts", QVariantList {account("Old", "old.example.org")});
    // The old record alone gives exactly two warnings.
    EXPECT_EQ(warnings(generateFetchmailRC(dict()).text).size(), 2);
}

TEST_F(WindowTest, SheetOpensWhereAndAsLargeAsItWasLeft)
{
    w<QPushButton>("accAddBut")->click();
    ASSERT_TRUE(sheet->isVisible());
    // Moved 40 right and 30 down, and made 60 wider and 50 taller, so the kept geometry cannot
    // match a default by chance.
    const QRect chosen(sheet->geometry().topLeft() + QPoint(40, 30), sheet->size() + QSize(60, 50));
    sheet->setGeometry(chosen);
    w<QPushButton>("accCancelBut")->click();
    w<QPushButton>("accAddBut")->click();
    EXPECT_EQ(sheet->geometry(), chosen);
    // A message takes room of its own: the fields keep their height.
    auto *server = sheet->findChild<QLineEdit *>("accSettingServer");
    const int height = server->height();
    // Confirming the empty new account is refused and shows the message.
    confirmSheet();
    // The layout settles before the field height is compared.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->findChild<QLabel *>("accSheetMessage")->isVisible());
    // The field keeps the height it had before the message appeared.
    EXPECT_EQ(server->height(), height);
    w<QPushButton>("accCancelBut")->click();
}

// The sheet on its own, on a bare parent: it hands back the record it was
// filled from, refuses unusable input without a word to its owner, and
// reports a cancel only as a rejection.
TEST(AccountSheet, HandsBackWhatItWasFilledFromAndOnlyUsableInput)
{
    // Makes sure the shared application object exists, since this test has no window fixture.
    apptest::application();
    QWidget parent;
    // The parent is shown so the sheet has a visible window to open over.
    parent.show();
    AccountSheet sheet(&parent);
    QList<QVariantMap> accepted;
    int rejected = 0;
    QObject::connect(&sheet, &AccountSheet::recordAccepted, [&](const QVariantMap &r) { accepted.append(r); });
    QObject::connect(&sheet, &QDialog::rejected, [&] { ++rejected; });
    auto *ok = sheet.findChild<QPushButton *>("accOKBut");
    auto *port = sheet.findChild<QLineEdit *>("accSettingPort");

    QVariantMap stored = account("One", "one.example.org", "p\u00e4ss");
    // Port and ssl as qint64, so the record handed back can compare equal to this one.
    stored.insert("port", qint64(995));
    stored.insert("ssl", qint64(1));
    // Fill first, then set the dependent controls, then open.
    sheet.fillFromRecord(stored);
    sheet.adjustControls();
    sheet.openAccountSheet();
    ASSERT_TRUE(sheet.isVisible());
    ok->click();
    ASSERT_EQ(accepted.size(), 1);
    // An unchanged confirm hands back exactly the record the sheet was filled from, and accepting
    // does not count as a rejection.
    EXPECT_EQ(accepted[0], stored);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(rejected, 0);

    sheet.fillForNewAccount();
    sheet.adjustControls();
    sheet.openAccountSheet();
    sheet.findChild<QLineEdit *>("accSettingServer")->setText("pop.example.org");
    sheet.findChild<QLineEdit *>("accSettingUser")->setText("ann");
    // "0x10" is not accepted as a port: record() has no value and OK neither emits nor closes.
    port->setText("0x10");
    EXPECT_FALSE(sheet.record().has_value());
    ok->click();
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_TRUE(sheet.isVisible());
    // The message names the Port field.
    EXPECT_TRUE(sheet.findChild<QLabel *>("accSheetMessage")->text().contains(QString::fromUtf8("\u201CPort\u201D")));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    // After Escape the sheet reports itself closed, and the owner learns of the cancel only
    // through one rejected signal.
    EXPECT_FALSE(sheet.isOpen());
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_EQ(rejected, 1);
}
