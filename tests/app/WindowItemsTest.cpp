// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window draws and announces beyond the basics: names and
// statuses on one line with the whole text in a tooltip, the width a larger
// window gains, short captions on alerts that ask a question, Help >
// Documentation without a viewer, and the log's access hint wrapped.
#include "AppDriver.h"
#include "MailLogFollower.h"
#include "WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

using apptest::account;

TEST_F(WindowTest, AccountListKeepsOneLinePerAccountAndSharesAWiderWindow)
{
    const QString longName = QStringLiteral("joe at a-very-long-server-name.mail.example.com (office)");
    setAccounts({account(longName, "one.example.org"), account("Two", "two.example.org")});
    auto *table = w<QTableView>("accList");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    // One line each, cut off with an ellipsis; the tooltip holds the name.
    EXPECT_FALSE(table->wordWrap());
    EXPECT_EQ(table->textElideMode(), Qt::ElideRight);
    const QModelIndex name = table->model()->index(0, 0);
    EXPECT_EQ(name.data(Qt::ToolTipRole).toString(), Qt::convertFromPlainText(longName, Qt::WhiteSpaceNormal));
    EXPECT_EQ(table->rowHeight(0), table->rowHeight(1));

    // A larger window widens the names as well as the statuses.
    QHeaderView *header = table->horizontalHeader();
    const int nameBefore = header->sectionSize(0), statusBefore = header->sectionSize(2);
    win->resize(win->width() + 600, win->height());
    QCoreApplication::processEvents();
    EXPECT_GT(header->sectionSize(0), nameBefore + 100);
    EXPECT_GT(header->sectionSize(2), statusBefore + 100);
}

TEST_F(WindowTest, QuestionsKeepTheQuestionInTheAlertAndAShortCaption)
{
    setAccounts({account("One", "one.example.org")});
    alerts::setNextAnswer(alerts::Reply::Alternate);
    select(0);
    w<QPushButton>("accDelBut")->click();
    const QList<alerts::Answered> answered = apptest::answeredAlerts();
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered[0].title, "Are you sure you want to delete the account named \"One\"?");
    EXPECT_EQ(answered[0].caption, "Delete Account");
}

TEST_F(WindowTest, DocumentationShowsInAWindowOfItsOwnOrSaysWhereItIs)
{
    auto *documentation = win->findChild<QAction *>("actionDocumentation");
    ASSERT_NE(documentation, nullptr);
    // Not installed: the alert names where it would be.
    controller->setDocumentationPath("/nonexistent/doc/README.md");
    alerts::setNextAnswer(alerts::Reply::Default);
    documentation->trigger();
    QList<alerts::Answered> answered = apptest::answeredAlerts();
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered[0].title, "Documentation Not Installed");
    EXPECT_TRUE(answered[0].message.contains("/nonexistent/doc/README.md"));

    // Installed: its text, in the window's own viewer, needing none on the
    // desktop.
    QTemporaryDir dir;
    QFile readme(dir.filePath("README.md"));
    ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
    readme.write("# Corvane Gateway\n\nTurns a Debian machine into a mail gateway.\n");
    readme.close();
    controller->setDocumentationPath(readme.fileName());
    documentation->trigger();
    auto *panel = win->findChild<QDialog *>("documentationPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->findChild<QTextBrowser *>("documentationText")
                    ->toPlainText()
                    .contains("Turns a Debian machine into a mail gateway."));
    panel->close();
}

TEST_F(WindowTest, TheLogsAccessHintIsShownWholeAboveTheLog)
{
    auto *hint = w<QLabel>("logHintField");
    EXPECT_FALSE(hint->isVisible());
    // What the follower reads when tail may not open the log.
    auto *follower = controller->findChild<MailLogFollower *>();
    ASSERT_NE(follower, nullptr);
    emit follower->textRead(
        readableLogOutput(QStringLiteral("tail: cannot open '/var/log/mail.log' for reading: Permission denied\n")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->text().endsWith("start Corvane Gateway again.")) << hint->text().toStdString();
    EXPECT_TRUE(hint->text().contains("sudo adduser"));
    // Wrapped to the window: every line of it inside the window, none cut.
    EXPECT_TRUE(hint->wordWrap());
    EXPECT_LE(hint->mapTo(win, QPoint(hint->width(), 0)).x(), win->width());
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
    // Lines of the log itself leave it as it is.
    emit follower->textRead(QStringLiteral("Dec 12 10:00:00 mx postfix/smtpd[7]: connect\n"));
    EXPECT_TRUE(hint->isVisible());
}

TEST_F(WindowTest, ApplyRefusesSettingsThatWouldLoseMailAndNamesTheAccounts)
{
    // Sorting by recipient under an empty postmaster, and an account
    // without a password: named, nothing saved, the changes kept.
    QVariantMap noPassword = account("Two", "two.example.org", "");
    noPassword.insert("delivery", "user");
    noPassword.insert("localuser", "root");
    dict().insert("postmaster", "");
    setAccounts({account("One", "one.example.org"), noPassword});
    w<QCheckBox>("accSettingVerboseFlag")->click();
    alerts::setNextAnswer(alerts::Reply::Default);
    w<QPushButton>("applyNowBut")->click();
    const QList<alerts::Answered> answered = apptest::answeredAlerts();
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered[0].title, "Settings Not Applied");
    EXPECT_TRUE(answered[0].message.contains("\u201COne\u201D")) << answered[0].message.toStdString();
    EXPECT_TRUE(answered[0].message.contains("\u201CTwo\u201D")) << answered[0].message.toStdString();
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(w<QPushButton>("applyNowBut")->isEnabled());
}
