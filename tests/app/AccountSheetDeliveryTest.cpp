// SPDX-License-Identifier: GPL-3.0-or-later
// The account sheet's delivery choice and advanced options, driven through
// its real widgets offscreen: which fields each delivery shows, what the
// record holds and how it comes back, the Advanced disclosure, the
// local-user warning, IDLE for an account on its own, and messages that
// leave every control where it was.
#include "AppDriver.h"
#include "WindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using apptest::account;

namespace {

// Adds object-name lookups below the sheet and a helper that fills a new account's basic fields.
// The window, the sheet, the account list and confirmSheet come from WindowTest.
class SheetDeliveryTest : public WindowTest {
protected:
    // findChild searches all descendants of the sheet, not only its direct children, and matches
    // by both object name and widget type.
    QLineEdit *field(const char *name) { return sheet->findChild<QLineEdit *>(name); }
    QComboBox *popUp(const char *name) { return sheet->findChild<QComboBox *>(name); }
    QCheckBox *box(const char *name) { return sheet->findChild<QCheckBox *>(name); }
    // A field's row is shown: the field and its label alike.
    bool rowShown(QWidget *field)
    {
        // When the field's parent has no form layout, form stays null and row stays -1, so only
        // the field's own visibility decides the result.
        auto *form = qobject_cast<QFormLayout *>(field->parentWidget()->layout());
        int row = -1;
        QFormLayout::ItemRole role;
        if (form)
            form->getWidgetPosition(field, &row, &role);
        // The label is taken from the same form row as the field. A row with no label item, or
        // with a label item that holds no widget, counts as shown, so the field alone decides.
        QLayoutItem *label = row >= 0 ? form->itemAt(row, QFormLayout::LabelRole) : nullptr;
        const bool labelShown = !label || !label->widget() || label->widget()->isVisible();
        // isVisible is true only when the widget and every ancestor are shown, so a field inside a
        // hidden box reads as not shown.
        return field->isVisible() && labelShown;
    }
    void openNewAccount()
    {
        // Add opens an empty sheet. The four values below are enough for the sheet to accept the
        // account in these tests, so each case only needs to set the fields it is checking.
        w<QPushButton>("accAddBut")->click();
        ASSERT_TRUE(sheet->isVisible());
        field("accSettingName")->setText("Joe");
        field("accSettingServer")->setText("pop.example.com");
        field("accSettingUser")->setText("joe");
        field("accSettingPass")->setText("x");
    }
};

// Each case picks a delivery, checks which rows it shows, saves the account, then edits it again
// to check that the stored record comes back unchanged.
TEST_F(SheetDeliveryTest, EachDeliveryShowsItsFieldsAndComesBackAsStored)
{
    // One row per delivery item. sortFields covers the three sort-only rows and the two flags.
    // Only item 2 (LMTP) has a host placeholder, and only item 3 (MDA) has a program.
    const struct {
        int item;
        const char *delivery; // the record's key, "" when absent
        const char *localUser, *program;
        bool sortFields, localUserField, programField, smtpHostField;
        const char *hostPlaceholder;
    } cases[] = {
        {0, "", "", "", true, false, false, true, ""},
        {1, "user", "root", "", false, true, false, true, ""},
        {2, "lmtp", "root", "", false, true, false, true, "/var/run/dovecot/lmtp or host/port"},
        {3, "mda", "root", "maildrop", false, true, true, false, ""},
    };
    // Each case starts from an empty list, so accounts()[0] is always the account that case just
    // saved.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        setAccounts({});
        openNewAccount();
        // A new account sorts by recipient.
        EXPECT_EQ(popUp("accSettingDelivery")->currentIndex(), 0);
        popUp("accSettingDelivery")->setCurrentIndex(c.item);
        field("accSettingLocalUser")->setText(c.localUser);
        // An empty program means the MDA pop-up is left alone. findData matches on item data, so
        // the pop-up's data has to hold the program name itself.
        if (*c.program)
            popUp("accSettingMda")->setCurrentIndex(popUp("accSettingMda")->findData(QString(c.program)));
        // LMTP without an SMTP host is refused (see the refusal test below), so a socket path is
        // filled in before saving.
        if (c.item == 2)
            field("accSettingSMTPHost")->setText("/var/run/dovecot/lmtp");
        // The three sort-only rows and the two flags below are expected only for item 0, which
        // sorts mail by recipient.
        for (const char *sortOnly : {"accSettingDomains", "accSettingQVirtual", "accSettingEnvelope"})
            EXPECT_EQ(rowShown(field(sortOnly)), c.sortFields) << sortOnly;
        EXPECT_EQ(box("accSettingQMailFlag")->isVisible(), c.sortFields);
        EXPECT_EQ(box("accSettingEnvelopeFlag")->isVisible(), c.sortFields);
        EXPECT_EQ(rowShown(field("accSettingLocalUser")), c.localUserField);
        EXPECT_EQ(rowShown(popUp("accSettingMda")), c.programField);
        EXPECT_EQ(rowShown(field("accSettingSMTPHost")), c.smtpHostField);
        // An empty expected placeholder also checks that the other deliveries leave no LMTP hint
        // behind.
        EXPECT_EQ(field("accSettingSMTPHost")->placeholderText(), c.hostPlaceholder);
        // Only the local-user delivery puts the typed user name into the pop-up item's own text.
        if (c.item == 1) {
            EXPECT_EQ(popUp("accSettingDelivery")->currentText(), "Deliver everything to the local user root");
        }

        // The refusal text is streamed into the failure so that a rejected save shows its reason.
        confirmSheet();
        ASSERT_FALSE(sheet->isVisible()) << sheet->findChild<QLabel *>("accSheetMessage")->text().toStdString();
        ASSERT_EQ(accounts().size(), 1);
        // value().toString() on a missing key gives an empty string, so "" in the table covers an
        // absent key as well as an empty one.
        const QVariantMap stored = accounts()[0].toMap();
        EXPECT_EQ(stored.value("delivery").toString(), c.delivery);
        EXPECT_EQ(stored.value("localuser").toString(), c.localUser);
        EXPECT_EQ(stored.value("mda").toString(), c.program);

        // Edited again, the sheet shows what was stored and hands it back
        // unchanged.
        setAccounts({stored});
        // setAccounts replaces the list with the stored record. Row 0 is then selected so that
        // Edit opens it.
        select(0);
        w<QPushButton>("accEditBut")->click();
        EXPECT_EQ(popUp("accSettingDelivery")->currentIndex(), c.item);
        EXPECT_EQ(field("accSettingLocalUser")->text(), c.localUser);
        confirmSheet();
        // The whole map is compared, and the controller must not be dirty: opening and confirming
        // without changes must not alter the record.
        EXPECT_EQ(accounts()[0].toMap(), stored);
        EXPECT_FALSE(controller->isDirty());
    }
}

// The advanced box is hidden on a new account, opens with the disclosure, and opens by itself for
// a record that uses any of its options.
TEST_F(SheetDeliveryTest, AdvancedOptionsStayHiddenUntilAskedForOrUsed)
{
    setAccounts({});
    openNewAccount();
    auto *advanced = sheet->findChild<QToolButton *>("accAdvancedBut");
    auto *options = sheet->findChild<QWidget *>("accAdvancedBox");
    EXPECT_FALSE(options->isVisible());
    // The closed height is recorded to show that opening the box grows the sheet instead of
    // squeezing the other rows.
    const int closedHeight = sheet->height();
    advanced->click();
    EXPECT_TRUE(options->isVisible());
    EXPECT_GT(sheet->height(), closedHeight);
    field("accSettingFolders")->setText("INBOX, Lists");
    box("accSettingNoRewriteFlag")->click();
    field("accSettingTimeout")->setText("60");
    field("accSettingFetchLimit")->setText("10");
    field("accSettingSizeLimit")->setText("500000");
    box("accSettingUidlFlag")->click();
    field("accSettingSmtpName")->setText("joe@example.com");
    // The empty protocol word: no STARTTLS.
    popUp("accSettingSslProto")->setCurrentIndex(popUp("accSettingSslProto")->findText("none: no STARTTLS"));
    // Every advanced field set above is checked below under its record key.
    confirmSheet();
    ASSERT_FALSE(sheet->isVisible()) << sheet->findChild<QLabel *>("accSheetMessage")->text().toStdString();
    const QVariantMap stored = accounts()[0].toMap();
    EXPECT_EQ(stored.value("folders").toString(), "INBOX, Lists");
    EXPECT_EQ(stored.value("norewrite").toInt(), 1);
    EXPECT_EQ(stored.value("timeout").toInt(), 60);
    EXPECT_EQ(stored.value("fetchlimit").toInt(), 10);
    EXPECT_EQ(stored.value("limit").toInt(), 500000);
    EXPECT_EQ(stored.value("uidl").toInt(), 1);
    EXPECT_EQ(stored.value("smtpname").toString(), "joe@example.com");
    // contains() is checked first because toString() alone cannot tell an empty protocol word
    // apart from a missing key.
    ASSERT_TRUE(stored.contains("sslproto"));
    EXPECT_EQ(stored.value("sslproto").toString(), "");
    // The IDLE box was never touched, so no idle key is written at all.
    EXPECT_FALSE(stored.contains("idle"));

    // An account that uses them opens with them shown; one that does not,
    // without.
    select(0);
    // The reopened record holds advanced keys, so the box is expected to be shown without the
    // disclosure being clicked.
    w<QPushButton>("accEditBut")->click();
    EXPECT_TRUE(options->isVisible());
    EXPECT_EQ(popUp("accSettingSslProto")->currentText(), "none: no STARTTLS");
    confirmSheet();
    EXPECT_EQ(accounts()[0].toMap(), stored);
    // A record made by apptest::account has none of the advanced keys, so its sheet opens with the
    // box closed.
    setAccounts({account("Plain", "plain.example.org")});
    select(0);
    w<QPushButton>("accEditBut")->click();
    EXPECT_FALSE(options->isVisible());
    // The disclosure is a checkable button, and its unchecked state is expected to match the
    // hidden box.
    EXPECT_FALSE(advanced->isChecked());
    w<QPushButton>("accCancelBut")->click();
}

// Each case types one bad value, confirms, and expects the sheet to stay open with the field
// named, the field focused, and nothing saved.
TEST_F(SheetDeliveryTest, ARefusedOptionIsNamedFocusedAndShownEvenWhenAdvanced)
{
    // The checks' own messages (the command line's too); the field they
    // name takes the focus, the advanced options opening for one of theirs.
    const struct {
        // what labels the trace. type makes the bad input. named is the quoted field label the
        // message must contain. focused is the object name of the widget expected to hold the
        // focus. advanced says whether the advanced box must be open afterwards.
        const char *what;
        std::function<void()> type;
        const char *named;
        const char *focused;
        bool advanced;
    } cases[] = {
        {"LMTP without its server",
            [&] {
                popUp("accSettingDelivery")->setCurrentIndex(2);
                field("accSettingLocalUser")->setText("joe");
            },
            "\u201CSMTP host\u201D", "accSettingSMTPHost", false},
        {"a local user that is no user name",
            [&] {
                popUp("accSettingDelivery")->setCurrentIndex(1);
                field("accSettingLocalUser")->setText("-joe");
            },
            "\u201CLocal user\u201D", "accSettingLocalUser", false},
        {"a timeout that is no number", [&] { field("accSettingTimeout")->setText("soon"); }, "\u201CTimeout\u201D",
            "accSettingTimeout", true},
        {"an SMTP name that is no address", [&] { field("accSettingSmtpName")->setText("joe"); },
            "\u201CSMTP name\u201D", "accSettingSmtpName", true},
    };
    // Each case begins from an empty list and a fresh sheet, and ends by cancelling it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        setAccounts({});
        openNewAccount();
        // QApplication::focusWidget reports focus only in the active window, so the sheet must be
        // exposed before the focus check.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        c.type();
        confirmSheet();
        ASSERT_TRUE(sheet->isVisible());
        auto *message = sheet->findChild<QLabel *>("accSheetMessage");
        // named holds typographic quotes as UTF-8 bytes, hence fromUtf8.
        EXPECT_TRUE(message->text().contains(QString::fromUtf8(c.named))) << message->text().toStdString();
        EXPECT_EQ(sheet->findChild<QWidget *>("accAdvancedBox")->isVisible(), c.advanced);
        EXPECT_EQ(QApplication::focusWidget(), sheet->findChild<QWidget *>(c.focused));
        // A refusal must save nothing: the list that started empty stays empty.
        EXPECT_TRUE(accounts().isEmpty());
        w<QPushButton>("accCancelBut")->click();
    }
}

// The warning follows the typed local user, and it does not block the save.
TEST_F(SheetDeliveryTest, AnUnknownLocalUserIsWarnedOfAndStillAccepted)
{
    setAccounts({});
    openNewAccount();
    auto *message = sheet->findChild<QLabel *>("accSheetMessage");
    popUp("accSettingDelivery")->setCurrentIndex(1);
    field("accSettingLocalUser")->setText("root");
    // root is expected to exist wherever the tests run, so no warning is shown for it.
    EXPECT_FALSE(message->isVisible());
    field("accSettingLocalUser")->setText("no-such-user-here");
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains("no-such-user-here")) << message->text().toStdString();
    // Sorting by recipient delivers to no one user: nothing to warn of.
    popUp("accSettingDelivery")->setCurrentIndex(0);
    // Going back to the local-user delivery afterwards puts the warned-of name back in force for
    // the save.
    EXPECT_FALSE(message->isVisible());
    popUp("accSettingDelivery")->setCurrentIndex(1);
    confirmSheet();
    // The sheet closes even though the warning applies, showing that the warning is not a refusal.
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_EQ(accounts().size(), 1);
    EXPECT_EQ(accounts()[0].toMap().value("localuser").toString(), "no-such-user-here");
}

TEST_F(SheetDeliveryTest, IdleIsOfferedOnlyToAnAccountOnItsOwn)
{
    // A single account being edited is on its own, so the IDLE box is expected to be enabled.
    setAccounts({account("One", "one.example.org")});
    select(0);
    w<QPushButton>("accEditBut")->click();
    EXPECT_TRUE(box("accSettingIdleFlag")->isEnabled());
    w<QPushButton>("accCancelBut")->click();

    // Beside another account it would stall that one's polls: not offered,
    // and the box says why.
    w<QPushButton>("accAddBut")->click();
    // Add with one account already in the list would make two, so the box is disabled for the new
    // one.
    EXPECT_FALSE(box("accSettingIdleFlag")->isEnabled());
    EXPECT_TRUE(box("accSettingIdleFlag")->toolTip().contains("only account"))
        << box("accSettingIdleFlag")->toolTip().toStdString();
    w<QPushButton>("accCancelBut")->click();

    // One that has it keeps the box, to turn it off.
    QVariantMap idle = account("Two", "two.example.org");
    // idle is set to 1 on the second of two accounts, which is a case the sheet would not offer
    // for a new account.
    idle.insert("idle", 1);
    setAccounts({account("One", "one.example.org"), idle});
    select(1);
    w<QPushButton>("accEditBut")->click();
    // The box keeps both its checked state and its enabled state, so the setting can still be
    // switched off.
    EXPECT_TRUE(box("accSettingIdleFlag")->isChecked());
    EXPECT_TRUE(box("accSettingIdleFlag")->isEnabled());
    w<QPushButton>("accCancelBut")->click();
}

// Each message is shown and then cleared. Around both steps, every visible named input must stay
// where it was, with the advanced box both closed and open.
TEST_F(SheetDeliveryTest, MessagesLeaveEveryControlWhereItWas)
{
    // Positions are taken in sheet coordinates along with sizes. Labels are left out because the
    // message labels are the widgets expected to change.
    const auto geometries = [this] {
        QMap<QString, QRect> places;
        for (QWidget *control : sheet->findChildren<QWidget *>()) {
            const bool input = qobject_cast<QLineEdit *>(control) || qobject_cast<QComboBox *>(control)
                || qobject_cast<QCheckBox *>(control) || qobject_cast<QPushButton *>(control);
            // Unnamed widgets cannot key the map, and hidden ones have no place to keep, so both
            // are skipped.
            if (input && control->isVisible() && !control->objectName().isEmpty())
                places.insert(control->objectName(), QRect(control->mapTo(sheet, QPoint()), control->size()));
        }
        return places;
    };
    // accSheetMessage carries warnings and refusals. accTestOutcome carries the port hint.
    auto *message = sheet->findChild<QLabel *>("accSheetMessage");
    auto *outcome = sheet->findChild<QLabel *>("accTestOutcome");
    // Each message comes (and goes) with the controls where they were; the
    // refusal last, as it stays until the input is usable.
    const struct {
        // Each entry has a trace label, a step that shows its message, and a step that clears it
        // again.
        const char *what;
        // The refusal's clear step does nothing, because the refusal stays until the input is
        // usable. That is why it comes last.
        std::function<void()> show, clear;
    } messages[] = {
        // The hint at the SSL/TLS box, which comes and goes with the port.
        {"port hint",
            [&] {
                // keyClicks sends real key events, so handlers that follow typing run, which
                // setText would not trigger for signals such as textEdited.
                QTest::keyClicks(field("accSettingPort"), "995");
                EXPECT_TRUE(outcome->text().contains("Port 995"));
            },
            [&] {
                // Clearing the port is expected to empty the outcome text completely, not just
                // hide it.
                field("accSettingPort")->clear();
                EXPECT_EQ(outcome->text(), "");
            }},
        {"local-user warning",
            [&] {
                // This name does not exist as a local user, so the warning from the test above
                // appears.
                field("accSettingLocalUser")->setText("no-such-user-here");
                EXPECT_TRUE(message->isVisible());
            },
            [&] {
                field("accSettingLocalUser")->setText("root");
                EXPECT_FALSE(message->isVisible());
            }},
        // A refusal with a control character selected: the longest text.
        {"refusal",
            [&] {
                // The newline in the user name is the control character the refusal asks the user
                // to type over.
                field("accSettingUser")->setText("joe\nx");
                confirmSheet();
                EXPECT_TRUE(message->isVisible());
                EXPECT_TRUE(message->text().contains("type over it"));
            },
            [] {}},
    };
    // With the advanced options hidden the sheet has room to spare; shown,
    // it has none.
    for (const bool advanced : {false, true}) {
        // Each pass starts from an empty list with a fresh sheet, and the same delivery and local
        // user, so only the advanced box differs.
        SCOPED_TRACE(advanced ? "advanced options shown" : "advanced options hidden");
        setAccounts({});
        openNewAccount();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        // The local-user delivery makes the local-user row visible, so the warning message can
        // appear in this test.
        popUp("accSettingDelivery")->setCurrentIndex(1);
        field("accSettingLocalUser")->setText("root");
        if (advanced)
            sheet->findChild<QToolButton *>("accAdvancedBut")->click();
        // Pending layout events are handled first, so that the positions measured next are settled
        // ones.
        QCoreApplication::processEvents();
        const QMap<QString, QRect> before = geometries();
        // Checks that the collection works at all: the test button must be among the measured
        // controls.
        ASSERT_TRUE(before.contains("accTestBut"));
        for (const auto &m : messages) {
            SCOPED_TRACE(m.what);
            m.show();
            QCoreApplication::processEvents();
            // The map must match both after the message appears and after it clears, so that
            // neither step moves a control.
            EXPECT_EQ(geometries(), before);
            m.clear();
            QCoreApplication::processEvents();
            EXPECT_EQ(geometries(), before);
        }
        // The sheet is cancelled so the next pass can open a new one.
        w<QPushButton>("accCancelBut")->click();
    }
}

} // namespace
