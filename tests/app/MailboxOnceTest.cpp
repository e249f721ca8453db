// SPDX-License-Identifier: GPL-3.0-or-later
// The account sheet refuses a second account for one mailbox: the alert
// says which account collects it, and the sheet opens again as typed.
#include "AppDriver.h"
#include "WindowTest.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using apptest::account;
using apptest::waitFor;

TEST_F(WindowTest, ASecondAccountForOneMailboxIsRefused)
{
    setAccounts({account("One", "one.example.org"), account("Two", "two.example.org")});
    const auto field = [&](const char *name) { return sheet->findChild<QLineEdit *>(name); };

    // A new account for One's mailbox (the server in another case), then
    // Two edited to become one.
    w<QPushButton>("accAddBut")->click();
    field("accSettingName")->setText("Again");
    field("accSettingServer")->setText("ONE.example.org");
    field("accSettingUser")->setText("u-One");
    field("accSettingPass")->setText("pw");
    alerts::setNextAnswer(alerts::Reply::Default);
    confirmSheet();
    QList<alerts::Answered> answered = apptest::answeredAlerts();
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered[0].title, "Mailbox Already Collected");
    EXPECT_TRUE(answered[0].message.startsWith(
        QString::fromUtf8("The account \u201COne\u201D already collects the mailbox of u-One on ONE.example.org.")))
        << answered[0].message.toStdString();
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
    EXPECT_EQ(field("accSettingName")->text(), "Again");
    EXPECT_EQ(field("accSettingServer")->text(), "ONE.example.org");
    EXPECT_EQ(field("accSettingPass")->text(), "pw");
    EXPECT_EQ(accounts().size(), 2);
    EXPECT_FALSE(controller->isDirty());

    field("accSettingUser")->setText("ann");
    confirmSheet();
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); }));
    ASSERT_EQ(accounts().size(), 3);
    EXPECT_EQ(accounts()[2].toMap()["user"].toString(), "ann");
    // Storing an account again over itself is no second account.
    select(0);
    w<QPushButton>("accEditBut")->click();
    confirmSheet();
    EXPECT_TRUE(apptest::answeredAlerts(1, 200).isEmpty());
    EXPECT_EQ(accounts().size(), 3);
}
