// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's logic, driven through its real widgets offscreen: the
// account table (delete, rename), the general settings, the log view, the
// alerts (delete, quit, About, import), what screen readers are told, and a
// second start. Nothing here touches the machine (no helper runs, no
// files), so the controller is made without its start-up work. The account
// sheet has AccountSheetTest.cpp.
#include "WindowTest.h"
#include "Alerts.h"
#include "AppDriver.h"
#include "CorvaneController.h"
#include "FolderLookup.h"
#include "IntervalSlider.h"
#include "MailLogView.h"
#include "SingleInstance.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

using apptest::account;
using apptest::AlertAnswerer;
using apptest::SeenAlert;
using apptest::waitFor;

// Each case pairs a path with whether folderPathToAscii accepts it. The accented path fails for
// its non-ASCII characters. The two long paths sit on either side of the limit: "/" plus 1022
// letters is 1023 characters and is accepted, while "/" plus 1023 letters is 1024 and is refused.
TEST(FolderLookup, PathMustBeAsciiWithin1023Bytes)
{
    const struct {
        QString path;
        bool ok;
    } cases[] = {
        {QStringLiteral("/Library/Preferences"), true},
        {QStringLiteral("/Library/Pr\u00e9f\u00e9rences"), false},
        {QStringLiteral("/") + QString(1022, QChar('a')), true},
        {QStringLiteral("/") + QString(1023, QChar('a')), false},
    };
    for (const auto &c : cases) {
        QString ascii;
        // The path is cut to 40 characters in the failure message so that the long cases stay
        // readable.
        EXPECT_EQ(folderlookup::folderPathToAscii(c.path, &ascii), c.ok) << c.path.left(40).toStdString();
        // Only an accepted path has its output checked, and an ASCII path must come back
        // unchanged.
        if (c.ok) {
            EXPECT_EQ(ascii, c.path);
        }
    }
}

TEST_F(WindowTest, IntervalSliderTitlesAndFractionalValues)
{
    // Slider positions are scaled by IntervalSlider::kScale, so setting n times kScale selects
    // interval index n. Index 3 shows "1 hour", 5 shows "4 hours", 0 shows "5 minutes" and 8 shows
    // "24 hours".
    auto *slider = w<IntervalSlider>("accTimerSlider");
    auto *title = w<QLabel>("accTimerTitle");
    auto *apply = w<QPushButton>("applyNowBut");
    // A fresh window starts at index 3. Apply stays disabled because nothing differs from the
    // store yet.
    EXPECT_EQ(controller->currentTimerIndex(), 3u);
    EXPECT_EQ(title->text(), "1 hour");
    EXPECT_FALSE(apply->isEnabled());

    // 3 -> 5: index 5, dirty; back to 3 stays dirty.
    slider->setValue(5 * IntervalSlider::kScale);
    EXPECT_EQ(controller->currentTimerIndex(), 5u);
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(title->text(), "4 hours");
    // Going back to the starting index leaves the window dirty, so moving the slider back does not
    // undo the dirty mark.
    slider->setValue(3 * IntervalSlider::kScale);
    EXPECT_EQ(controller->currentTimerIndex(), 3u);
    EXPECT_TRUE(controller->isDirty());

    // A fractional value counts as a change on a clean window.
    controller.reset();
    // The old controller is reset before SetUp builds a new one, which gives a clean window and
    // fresh pointers in win and sheet.
    SetUp();
    slider = w<IntervalSlider>("accTimerSlider");
    // The value 3.5 times kScale lies between two positions. The index still reads 3, yet the
    // window becomes dirty, so the change is noticed even though the index stays the same.
    slider->setValue(int(3.5 * IntervalSlider::kScale));
    EXPECT_EQ(controller->currentTimerIndex(), 3u);
    EXPECT_TRUE(controller->isDirty());

    // The two ends of the scale: position 0 is the shortest interval and position 8 is the
    // longest.
    slider->setValue(0);
    EXPECT_EQ(w<QLabel>("accTimerTitle")->text(), "5 minutes");
    slider->setValue(8 * IntervalSlider::kScale);
    EXPECT_EQ(w<QLabel>("accTimerTitle")->text(), "24 hours");
    EXPECT_EQ(controller->currentTimerIndex(), 8u);
}

TEST_F(WindowTest, GeneralSettingsDirtyOnlyWhenDifferentFromTheStore)
{
    // The store and the field are given the same address. touchGeneralSettings then makes the
    // controller compare them, and equal values leave it clean.
    dict().insert("postmaster", "admin@example.org");
    dict().insert("verbose", 0);
    auto *postmaster = w<QLineEdit>("accSettingPostmaster");
    postmaster->setText("admin@example.org");
    controller->touchGeneralSettings();
    EXPECT_FALSE(controller->isDirty());

    // A typed key moves the field away from the stored address, which is enough to mark the
    // settings dirty.
    QTest::keyClick(postmaster, Qt::Key_X);
    EXPECT_TRUE(controller->isDirty());

    controller.reset();
    SetUp();
    dict().insert("postmaster", "");
    // A click on the verbose checkbox marks the window dirty, even with an empty postmaster in the
    // store.
    w<QCheckBox>("accSettingVerboseFlag")->click();
    EXPECT_TRUE(controller->isDirty());

    // A store without "postmaster" counts as different.
    controller.reset();
    SetUp();
    dict().remove("postmaster");
    // The key is removed after SetUp, so it is the explicit touchGeneralSettings that compares the
    // field with a store that lacks the key.
    controller->touchGeneralSettings();
    EXPECT_TRUE(controller->isDirty());
}

TEST_F(WindowTest, DeleteAsksWithTheNameAndOnlyDeleteRemoves)
{
    setAccounts({account("One", "one.example.org"), account("Two", "two.example.org")});
    // The answerer picks Cancel for every alert it sees, so the first delete only records the
    // question.
    AlertAnswerer answerer([&](const SeenAlert &) { return QStringLiteral("Cancel"); });

    select(1);
    w<QPushButton>("accDelBut")->click();
    // waitFor polls until the answerer has seen an alert and no modal widget is left, meaning the
    // alert has been answered and closed.
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.isEmpty() && !QApplication::activeModalWidget(); }));
    const SeenAlert question = answerer.seen.first();
    EXPECT_EQ(question.title, "Are you sure you want to delete the account named \"Two\"?");
    // The whole question is carried by the title, and the message stays empty.
    EXPECT_EQ(question.message, "");
    EXPECT_EQ(question.buttons.size(), 2);
    EXPECT_TRUE(question.buttons.contains("Delete") && question.buttons.contains("Cancel"));
    // A question, and Return loses nothing.
    EXPECT_EQ(question.icon, QMessageBox::Question);
    EXPECT_EQ(question.defaultButton, "Cancel");
    EXPECT_TRUE(question.sheet);
    EXPECT_EQ(accounts().size(), 2);
    EXPECT_FALSE(controller->isDirty());

    alerts::setNextAnswer(alerts::Reply::Default); // Delete
    w<QPushButton>("accDelBut")->click();
    // Deleting row 1 removes "Two" straight from the store's list. The window stays dirty until
    // the change is applied.
    ASSERT_TRUE(waitFor([&] { return accounts().size() == 1; }));
    EXPECT_EQ(accounts()[0].toMap()["name"].toString(), "One");
    EXPECT_TRUE(controller->isDirty());

    // Deleting the only record: empty table, Edit and Delete disabled.
    select(0);
    alerts::setNextAnswer(alerts::Reply::Default);
    w<QPushButton>("accDelBut")->click();
    ASSERT_TRUE(waitFor([&] { return accounts().isEmpty(); }));
    // With no rows there is nothing selected, so both Edit and Delete are disabled.
    EXPECT_EQ(w<QTableView>("accList")->model()->rowCount(), 0);
    EXPECT_FALSE(w<QPushButton>("accEditBut")->isEnabled());
    EXPECT_FALSE(w<QPushButton>("accDelBut")->isEnabled());
}

TEST_F(WindowTest, RenamingInPlaceStoresTheNameOnly)
{
    setAccounts({account("One", "one.example.org")});
    auto *model = w<QTableView>("accList")->model();
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "One");
    // Renaming through the model's setData with an empty string is accepted. Comparing the whole
    // map shows that only "name" changed and every other field is as it was.
    ASSERT_TRUE(model->setData(model->index(0, 0), QString(), Qt::EditRole));
    QVariantMap expected = account("One", "one.example.org");
    expected["name"] = "";
    EXPECT_EQ(accounts()[0].toMap(), expected);
    EXPECT_TRUE(controller->isDirty());
}

TEST_F(WindowTest, LogViewAppendsChunksAsTheyComeAndKeepsTheEndInView)
{
    auto *log = w<QPlainTextEdit>("mailLogTextField");
    // Output arrives in chunks that may split a line. Each chunk is shown at once, and the next
    // chunk carries on the same line, so "second li" becomes "second line continued".
    controller->appendOutput("first line\nsecond li");
    EXPECT_EQ(log->toPlainText(), "first line\nsecond li"); // shown at once
    controller->appendOutput("ne continued\n");
    EXPECT_EQ(log->toPlainText(), "first line\nsecond line continued\n");

    // Five hundred lines make the log taller than the view, which gives the scroll bar a range to
    // test.
    for (int i = 0; i < 500; ++i)
        controller->appendOutput(QStringLiteral("Dec 12 10:00:%1 mx postfix/smtpd[1]: line %2\n").arg(i % 60).arg(i));
    QScrollBar *bar = log->verticalScrollBar();
    EXPECT_LT(bar->value(), bar->maximum()); // the scroll is deferred
    // Handling the pending events runs the deferred scroll, which moves the bar to its maximum.
    QCoreApplication::processEvents();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(log->toPlainText().endsWith("line 499\n"));
}

TEST_F(WindowTest, CancelledQuitKeepsTheWindowAndTheChanges)
{
    // makeDirty leaves unsaved changes, so closing the window has to ask first.
    controller->makeDirty();
    AlertAnswerer answerer([](const SeenAlert &) { return QStringLiteral("Cancel"); });
    // Closing the window raises the save question; the close is refused.
    EXPECT_FALSE(win->close());
    EXPECT_TRUE(win->isVisible());
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.isEmpty() && !QApplication::activeModalWidget(); }));
    const SeenAlert q = answerer.seen.first();
    EXPECT_EQ(q.title, "Do you want to save the changes you made to the settings before quitting?");
    EXPECT_EQ(q.message, "Your changes will be lost if you don't save them.");
    EXPECT_EQ(q.buttons.size(), 3);
    // Roles let the desktop put them in its own order.
    EXPECT_TRUE(q.roles.contains({"Save", QMessageBox::AcceptRole}));
    EXPECT_TRUE(q.roles.contains({"Don't Save", QMessageBox::DestructiveRole}));
    EXPECT_TRUE(q.roles.contains({"Cancel", QMessageBox::RejectRole}));
    // Save is the default button, so pressing Return keeps the changes.
    EXPECT_EQ(q.defaultButton, "Save");
    // Read out as an alert named by its title, with the message and every
    // button.
    EXPECT_EQ(q.accessibleRole, QAccessible::AlertMessage);
    EXPECT_EQ(q.accessibleName, q.title);
    for (const QString &part : {q.title, q.message, QString("Save"), QString("Don't Save"), QString("Cancel")})
        EXPECT_TRUE(q.accessibleTexts.contains(part))
            << part.toStdString() << " not in " << q.accessibleTexts.join(" | ").toStdString();
    EXPECT_TRUE(q.sheet);
    EXPECT_TRUE(win->isVisible());
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(w<QPushButton>("applyNowBut")->isEnabled());
    // Cancel leaves the application neither quitting nor with a quit waiting.
    EXPECT_FALSE(apptest::application().isQuitting());
    EXPECT_FALSE(apptest::application().isQuitPending());
}

TEST_F(WindowTest, EveryControlHasANameForScreenReaders)
{
    // nameOf returns an empty string when Qt has no accessible interface for the widget, so such a
    // widget fails the check below.
    const auto nameOf = [](QWidget *c) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(c);
        return a ? a->text(QAccessible::Name) : QString();
    };
    QList<QWidget *> controls;
    // Both the window and the account sheet are searched. Only widgets with a name are kept,
    // leaving out Qt's internal "qt_" widgets, and only the interactive kinds listed.
    for (QWidget *top : {static_cast<QWidget *>(win), static_cast<QWidget *>(sheet)})
        for (QWidget *c : top->findChildren<QWidget *>())
            if (!c->objectName().isEmpty() && !c->objectName().startsWith("qt_")
                && (qobject_cast<QAbstractButton *>(c) || qobject_cast<QLineEdit *>(c) || qobject_cast<QComboBox *>(c)
                    || qobject_cast<QAbstractSlider *>(c) || qobject_cast<QAbstractItemView *>(c)
                    || qobject_cast<QPlainTextEdit *>(c)))
                controls << c;
    // Requiring more than 20 controls keeps the check from passing trivially if the filter stopped
    // matching.
    ASSERT_GT(controls.size(), 20);
    for (QWidget *c : controls)
        EXPECT_FALSE(nameOf(c).trimmed().isEmpty()) << c->objectName().toStdString();

    // Named for what they are. A pop-up's name is its value here; what it
    // is comes from the label it is labelled by.
    EXPECT_EQ(nameOf(w<QTableView>("accList")), "Mail accounts");
    EXPECT_EQ(nameOf(w<QLineEdit>("accSettingPostmaster")), "Postmaster:");
    auto *protocol = sheet->findChild<QComboBox *>("accSettingProtocol");
    // Index 3 is the entry whose accessible value reads "POP3".
    protocol->setCurrentIndex(3);
    EXPECT_EQ(nameOf(protocol), "Protocol");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(protocol)->text(QAccessible::Value), "POP3");
    // The slider is announced by the interval, not by its position.
    auto *slider = w<IntervalSlider>("accTimerSlider");
    EXPECT_EQ(nameOf(slider), "Poll interval: 1 hour");
    // Position 1 is "15 minutes", and the accessible name follows the slider's position.
    slider->setValue(1 * IntervalSlider::kScale);
    EXPECT_EQ(nameOf(slider), "Poll interval: 15 minutes");
}

// Apply lights up for real changes only.
TEST_F(WindowTest, OnlyRealChangesMarkTheSettingsDirty)
{
    setAccounts({account("One", "one.example.org")});
    auto *model = w<QTableView>("accList")->model();
    // A rename editor left with the name as it was.
    ASSERT_TRUE(model->setData(model->index(0, 0), QString("One"), Qt::EditRole));
    EXPECT_FALSE(controller->isDirty());
    // A Delete answered Cancel, and one closed without a button.
    for (const alerts::Reply answer : {alerts::Reply::Alternate, alerts::Reply::Other}) {
        alerts::setNextAnswer(answer);
        select(0);
        w<QPushButton>("accDelBut")->click();
        // answeredAlerts takes the alerts answered since the last call, so each pass sees exactly
        // one.
        ASSERT_EQ(apptest::answeredAlerts().size(), 1);
        EXPECT_EQ(accounts().size(), 1);
        EXPECT_FALSE(controller->isDirty()) << static_cast<int>(answer);
        EXPECT_FALSE(w<QPushButton>("applyNowBut")->isEnabled());
    }
    // A different name is a real change and marks the window dirty.
    ASSERT_TRUE(model->setData(model->index(0, 0), QString("Uno"), Qt::EditRole));
    EXPECT_TRUE(controller->isDirty());
}

TEST_F(WindowTest, HelpMenuHasAboutAndDocumentation)
{
    auto *about = win->findChild<QAction *>("actionAbout");
    auto *documentation = win->findChild<QAction *>("actionDocumentation");
    ASSERT_NE(about, nullptr);
    ASSERT_NE(documentation, nullptr);
    // The queued reply answers the About alert, so nothing stays open and blocks the test.
    alerts::setNextAnswer(alerts::Reply::Default);
    about->trigger();
    const QList<alerts::Answered> answered = apptest::answeredAlerts();
    ASSERT_EQ(answered.size(), 1);
    const alerts::Answered &a = answered.first();
    EXPECT_EQ(a.title, "About Corvane Gateway");
    // CORVANE_TEST_VERSION is set at build time, so the About text must carry the version being
    // built.
    EXPECT_TRUE(a.message.contains(QStringLiteral(CORVANE_TEST_VERSION))) << a.message.toStdString();
    EXPECT_TRUE(a.message.contains("GPL-3.0-or-later"));
    EXPECT_TRUE(a.message.contains(CorvaneController::documentationUrl()));
    EXPECT_TRUE(CorvaneController::documentationUrl().endsWith("/doc/corvane-gateway/README.md"));
}

TEST(MailLogView, TailsRefusalBecomesOneExplainingLine)
{
    // Both forms of tail's refusal, with and without the path to tail, must be replaced by an
    // explanation. A postfix line that merely contains "Permission denied", and an ordinary line,
    // must pass through unchanged.
    const struct {
        QString output;
        bool explained;
    } cases[] = {
        {"/usr/bin/tail: cannot open '/var/log/mail.log' for reading: Permission denied\n", true},
        {"tail: cannot open '/var/log/mail.log' for reading: Permission denied\n", true},
        {"Dec 12 postfix: Permission denied to relay\n", false},
        {"Dec 12 postfix: a line\n", false},
    };
    for (const auto &c : cases) {
        const QString shown = readableLogOutput(c.output);
        if (!c.explained) {
            EXPECT_EQ(shown, c.output);
        }
        // The explanation replaces tail's own wording, so "tail:" must not remain in it.
        EXPECT_FALSE(c.explained && shown.contains("tail:")) << shown.toStdString();
        EXPECT_EQ(shown.contains("members of the group adm"), c.explained) << c.output.toStdString();
        // Explained or not, the result is always exactly one line.
        EXPECT_EQ(shown.count('\n'), 1);
        if (c.explained) {
            EXPECT_TRUE(shown.contains("/var/log/mail.log") && shown.contains("sudo adduser ")) << shown.toStdString();
        }
    }
}

// A second start by the same user raises the first one's window. The first
// answers from a thread of its own, as another process would while this
// one waits for the answer.
TEST(SingleInstance, SecondClaimFailsAndAsksTheFirstToRaise)
{
    // application() provides the QApplication that the cross-thread calls and the serving thread's
    // event loop need.
    apptest::application();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QThread serving;
    serving.start();
    // The first instance lives on the heap and is moved to the serving thread. That way its event
    // loop can answer while the main thread waits inside second.claim().
    auto *first = new SingleInstance(folder.path());
    first->moveToThread(&serving);
    std::atomic<int> raised {0};
    // Because first is the context object, the lambda runs in the serving thread, and that is why
    // the counter is atomic.
    QObject::connect(first, &SingleInstance::raiseRequested, first, [&raised] { ++raised; });
    bool claimed = false;
    // claim runs in the serving thread. BlockingQueuedConnection waits until it returns, so
    // claimed is set before it is checked.
    QMetaObject::invokeMethod(
        first, [&] { claimed = first->claim(); }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(claimed);
    SingleInstance second(folder.path());
    // The second claim fails without being refused. If it were refused, problem() would print the
    // reason.
    EXPECT_FALSE(second.claim());
    EXPECT_FALSE(second.refused()) << second.problem().toStdString();
    // The raise has already been counted when second.claim() returns, so the claim waits for the
    // first instance's answer.
    EXPECT_EQ(raised.load(), 1);
    // Another user's folder is another lock.
    QTemporaryDir other;
    SingleInstance elsewhere(other.path());
    EXPECT_TRUE(elsewhere.claim());
    // first is deleted in its own thread, and the call blocks until it is gone. Only then is the
    // thread stopped.
    QMetaObject::invokeMethod(
        first, [first] { delete first; }, Qt::BlockingQueuedConnection);
    // The thread is told to quit and then waited for, so it has finished before the QThread object
    // is destroyed.
    serving.quit();
    serving.wait();
}

// File > Import: the daemon parses the file, the plan names what is added
// and what is not, and only Import adds it (unsaved, with Apply lit);
// a file the daemon cannot read is refused with its reason.
TEST_F(WindowTest, ImportShowsThePlanAndAddsOnlyWhenConfirmed)
{
    // The import needs the daemon to parse the file, so the test is skipped when the program is
    // absent.
    if (!QFileInfo(QStringLiteral("/usr/bin/fetchmail")).isExecutable())
        GTEST_SKIP() << "/usr/bin/fetchmail is not installed (scripts/install-deps.sh installs it)";
    // The existing account has the same name the import derives for alice, so the imported one
    // becomes "alice at mail.example.org (2)".
    setAccounts({account("alice at mail.example.org", "one.example.org")});
    QTemporaryDir dir;
    const QString path = dir.filePath(".fetchmailrc");
    QFile rc(path);
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    // daemon 7200 is seconds and becomes "Poll interval: 2 hours". The mda line carries markup
    // that must appear as plain text in the plan.
    rc.write("set daemon 7200\nset postmaster \"hostmaster\"\n"
             "poll mail.example.org proto pop3\n  user alice pass secret is alice here keep\n"
             "poll imap.example.org proto imap\n  user bob pass other is bob here fetchall\n"
             "  mda \"<a href='http://example.com/'>procmail</a>\"\n");
    rc.close();
    rc.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    auto *action = win->findChild<QAction *>("actionImport");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), "&Import Run-Control File\u2026");

    // The plan as the real panel shows it, answered Cancel.
    {
        // The answerer lives only inside this block, so later alerts are answered by setNextAnswer
        // instead.
        AlertAnswerer answerer([&](const SeenAlert &) { return QStringLiteral("Cancel"); });
        controller->importRunControlFile(path);
        ASSERT_TRUE(waitFor([&] { return !answerer.seen.isEmpty() && !QApplication::activeModalWidget(); }));
        const SeenAlert plan = answerer.seen.first();
        EXPECT_EQ(plan.title, "Import These Settings?");
        EXPECT_TRUE(plan.sheet);
        for (const char *expected :
            {"alice at mail.example.org (2) (alice on mail.example.org): everything to the local user alice",
                "bob at imap.example.org", "Postmaster: hostmaster", "Poll interval: 2 hours", "What will be different",
                "through the program \"<a href='http://example.com/'>procmail</a>\""})
            EXPECT_TRUE(plan.message.contains(expected)) << expected << " not in:\n" << plan.message.toStdString();
        EXPECT_TRUE(plan.plainMessage) << "the file's markup is shown as text, not as a link";
    }
    EXPECT_EQ(accounts().size(), 1) << "Cancel adds nothing";
    EXPECT_FALSE(controller->isDirty());

    alerts::setNextAnswer(alerts::Reply::Default); // Import
    controller->importRunControlFile(path);
    // The one existing account plus the two from the file gives 3.
    ASSERT_TRUE(waitFor([&] { return accounts().size() == 3; }));
    apptest::expectAccountRows(w<QTableView>("accList"),
        {"alice at mail.example.org", "alice at mail.example.org (2)", "bob at imap.example.org"});
    EXPECT_EQ(w<QLineEdit>("accSettingPostmaster")->text(), "hostmaster");
    // 7200 seconds, or 2 hours, maps to index 4, which lies between "1 hour" at 3 and "4 hours" at
    // 5.
    EXPECT_EQ(controller->currentTimerIndex(), 4u);
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(w<QPushButton>("applyNowBut")->isEnabled());

    // Only the plan alert was answered, and taking it clears the list for the missing-file case.
    EXPECT_EQ(apptest::answeredAlerts().size(), 1);
    alerts::setNextAnswer(alerts::Reply::Default);
    // A file that does not exist is refused with an alert and leaves the accounts as they were.
    controller->importRunControlFile(dir.filePath("missing"));
    const QList<alerts::Answered> missing = apptest::answeredAlerts();
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing.first().title, "Run-Control File Not Imported");
    EXPECT_EQ(accounts().size(), 3);

    // An account the sheet would refuse refuses the file, named with its field.
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The second server name holds an escape sequence that the sheet refuses for Server. One bad
    // account refuses the whole file, so the good first account is not added either and the count
    // stays at 3.
    rc.write("poll ok.example.org proto pop3 user fine pass p is * here\n"
             "poll \"bad\\x1b.example.org\" proto pop3 user carol pass p is * here\n");
    rc.close();
    alerts::setNextAnswer(alerts::Reply::Default);
    controller->importRunControlFile(path);
    const QList<alerts::Answered> refused = apptest::answeredAlerts();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().title, "Run-Control File Not Imported");
    EXPECT_TRUE(refused.first().message.contains(
        "The account \u201Ccarol at bad\\x1b.example.org\u201D cannot be imported: The field \u201CServer\u201D"))
        << refused.first().message.toStdString();
    EXPECT_EQ(accounts().size(), 3);
}
