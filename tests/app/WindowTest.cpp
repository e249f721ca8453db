// The main window's logic, driven through its real widgets offscreen: the
// account sheet and its rules, the account table, the general settings, the
// log view and a quit that the user cancels. Nothing here touches the
// machine (no helper runs, no files), so the controller is made without its
// start-up work.
#include "AppDriver.h"
#include "WindowFixture.h"
#include "AccountValidation.h"
#include "CorvaneController.h"
#include "FolderLookup.h"
#include "IntervalSlider.h"
#include "SingleInstance.h"
#include "RunControlGenerator.h"

#include <QAbstractButton>
#include <QAction>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <atomic>
#include <cmath>

#include <gtest/gtest.h>

using apptest::AlertAnswerer;
using apptest::SeenAlert;
using apptest::waitFor;

namespace {

QVariantMap account(const QString &name, const QString &server, const QString &plainPass = QStringLiteral("secret"))
{
    QString pass = plainPass;
    obsficateString(pass);
    return QVariantMap{{"name", name},          {"server", server},       {"user", "u-" + name},
                       {"pass", pass},          {"qmailflag", 0},         {"qvirtual", ""},
                       {"envelopeflag", 1},     {"envelope", "Received:"}, {"domains", "example.org"},
                       {"smtphost", "localhost"}, {"keepflag", 0},        {"fetchallflag", 0},
                       {"protocol", 3}};
}

class WindowTest : public apptest::WindowFixture {};

} // namespace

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
        EXPECT_EQ(folderlookup::folderPathToAscii(c.path, &ascii), c.ok) << c.path.left(40).toStdString();
        if (c.ok) {
            EXPECT_EQ(ascii, c.path);
        }
    }
}

TEST(AccountInput, RefusesWhatTheDaemonCannotUseAndNamesTheField)
{
    const AccountInput good{"Work", "imap.example.org", "ann", "p\u00e4ss \"q\" \\ #", "", "Received:",
                            "example.org", "localhost"};
    EXPECT_EQ(accountInputProblem(good), QString());

    const struct {
        const char *what;
        std::function<void(AccountInput &)> change;
        const char *field;
    } cases[] = {
        {"empty server", [](AccountInput &a) { a.server.clear(); }, "\u201CServer\u201D"},
        {"empty user", [](AccountInput &a) { a.user.clear(); }, "\u201CUser name\u201D"},
        {"line break in domains", [](AccountInput &a) { a.domains = "a\nb"; }, "\u201CLocal domains\u201D"},
        {"tab in smtphost", [](AccountInput &a) { a.smtphost = "a\tb"; }, "\u201CSMTP host\u201D"},
        {"control char in name", [](AccountInput &a) { a.name = QString("x") + QChar(1); }, "\u201CAccount name\u201D"},
        {"password of 256 bytes", [](AccountInput &a) { a.plainPassword = QString(256, 'p'); }, "\u201CPassword\u201D"},
        {"password beyond Latin-1", [](AccountInput &a) { a.plainPassword = "\u20ac"; }, "\u201CPassword\u201D"},
    };
    for (const auto &c : cases) {
        AccountInput in = good;
        c.change(in);
        const QString problem = accountInputProblem(in);
        EXPECT_TRUE(problem.contains(QString::fromUtf8(c.field))) << c.what << ": " << problem.toStdString();
    }
    AccountInput longest = good;
    longest.plainPassword = QString(255, QChar(0xff));
    EXPECT_EQ(accountInputProblem(longest), QString());
}

TEST_F(WindowTest, IntervalSliderTitlesAndFractionalValues)
{
    auto *slider = w<IntervalSlider>("accTimerSlider");
    auto *title = w<QLabel>("accTimerTitle");
    auto *apply = w<QPushButton>("applyNowBut");
    EXPECT_EQ(controller->currentTimerIndex(), 3u);
    EXPECT_EQ(title->text(), "1 hour");
    EXPECT_FALSE(apply->isEnabled());

    // 3 -> 5: index 5, dirty; back to 3 stays dirty.
    slider->setValue(5 * IntervalSlider::kScale);
    EXPECT_EQ(controller->currentTimerIndex(), 5u);
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(title->text(), "4 hours");
    slider->setValue(3 * IntervalSlider::kScale);
    EXPECT_EQ(controller->currentTimerIndex(), 3u);
    EXPECT_TRUE(controller->isDirty());

    // A fractional value counts as a change on a clean window.
    controller.reset();
    SetUp();
    slider = w<IntervalSlider>("accTimerSlider");
    slider->setValue(int(3.5 * IntervalSlider::kScale));
    EXPECT_EQ(controller->currentTimerIndex(), 3u);
    EXPECT_TRUE(controller->isDirty());

    slider->setValue(0);
    EXPECT_EQ(w<QLabel>("accTimerTitle")->text(), "5 minutes");
    slider->setValue(8 * IntervalSlider::kScale);
    EXPECT_EQ(w<QLabel>("accTimerTitle")->text(), "24 hours");
    EXPECT_EQ(controller->currentTimerIndex(), 8u);
}

TEST_F(WindowTest, GeneralSettingsDirtyOnlyWhenDifferentFromTheStore)
{
    dict().insert("postmaster", "admin@example.org");
    dict().insert("verbose", 0);
    auto *postmaster = w<QLineEdit>("accSettingPostmaster");
    postmaster->setText("admin@example.org");
    controller->touchGeneralSettings();
    EXPECT_FALSE(controller->isDirty());

    QTest::keyClick(postmaster, Qt::Key_X);
    EXPECT_TRUE(controller->isDirty());

    controller.reset();
    SetUp();
    dict().insert("postmaster", "");
    w<QCheckBox>("accSettingVerboseFlag")->click();
    EXPECT_TRUE(controller->isDirty());

    // A store without "postmaster" counts as different.
    controller.reset();
    SetUp();
    dict().remove("postmaster");
    controller->touchGeneralSettings();
    EXPECT_TRUE(controller->isDirty());
}

TEST_F(WindowTest, AddAppendsWithDefaultsAfterAnEditAndClearsTheSelection)
{
    setAccounts({account("One", "one.example.org", "pw1"), account("Two", "two.example.org")});
    select(0);
    EXPECT_TRUE(w<QPushButton>("accEditBut")->isEnabled());
    // Edit fills the sheet with the record, password shown plain and masked.
    w<QPushButton>("accEditBut")->click();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingPass")->text(), "pw1");
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingPass")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(sheet->findChild<QComboBox *>("accSettingProtocol")->currentText(), "POP3");
    w<QPushButton>("accCancelBut")->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(controller->isDirty());

    // Add: selection cleared, the sheet holds a new account's defaults.
    w<QPushButton>("accAddBut")->click();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(controller->selectedRow(), -1);
    EXPECT_FALSE(w<QPushButton>("accEditBut")->isEnabled());
    for (const char *field : {"accSettingName", "accSettingServer", "accSettingUser", "accSettingPass",
                              "accSettingQVirtual", "accSettingDomains", "accSettingSMTPHost"})
        EXPECT_EQ(sheet->findChild<QLineEdit *>(field)->text(), "") << field;
    EXPECT_EQ(sheet->findChild<QComboBox *>("accSettingProtocol")->currentText(), "AUTO");
    EXPECT_TRUE(sheet->findChild<QCheckBox *>("accSettingEnvelopeFlag")->isChecked());
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingEnvelope")->text(), "Received:");
    EXPECT_FALSE(sheet->findChild<QLineEdit *>("accSettingEnvelope")->isEnabled());
    for (const char *box : {"accSettingQMailFlag", "accSettingKeepFlag", "accSettingFetchAllFlag"})
        EXPECT_FALSE(sheet->findChild<QCheckBox *>(box)->isChecked()) << box;
    EXPECT_FALSE(sheet->findChild<QLineEdit *>("accSettingQVirtual")->isEnabled());

    sheet->findChild<QLineEdit *>("accSettingName")->setText("Three");
    sheet->findChild<QLineEdit *>("accSettingServer")->setText("three.example.org");
    sheet->findChild<QLineEdit *>("accSettingUser")->setText("carol");
    sheet->findChild<QLineEdit *>("accSettingPass")->setText("abc");
    sheet->findChild<QComboBox *>("accSettingProtocol")->setCurrentIndex(1);
    confirmSheet();
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_EQ(accounts().size(), 3);
    EXPECT_EQ(accounts()[0].toMap(), account("One", "one.example.org", "pw1"));
    const QVariantMap added = accounts()[2].toMap();
    EXPECT_EQ(added.size(), 14);
    EXPECT_EQ(added["envelopenamed"].toInt(), 1);
    EXPECT_EQ(added["name"].toString(), "Three");
    EXPECT_EQ(added["pass"].toString(), "`cb"); // abc scrambled
    EXPECT_EQ(added["protocol"].toInt(), 1);
    EXPECT_EQ(added["envelopeflag"].toInt(), 1);
    EXPECT_EQ(added["envelope"].toString(), "Received:");
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(w<QPushButton>("applyNowBut")->isEnabled());
    EXPECT_EQ(w<QTableView>("accList")->model()->rowCount(), 3);
}

TEST_F(WindowTest, EditAndConfirmUnchangedStoresAnEqualRecordAndDirties)
{
    setAccounts({account("One", "one.example.org", "p\u00e4ss"), account("Two", "two.example.org")});
    select(1);
    // Double-click opens Edit.
    auto *table = w<QTableView>("accList");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    const QRect cell = table->visualRect(table->model()->index(1, 0));
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }, 2000));
    confirmSheet();
    EXPECT_EQ(accounts()[1].toMap(), account("Two", "two.example.org"));
    EXPECT_EQ(controller->selectedRow(), 1);
    EXPECT_TRUE(controller->isDirty());

    select(0);
    w<QPushButton>("accEditBut")->click();
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingPass")->text(), "p\u00e4ss");
    confirmSheet();
    EXPECT_EQ(accounts()[0].toMap()["pass"], account("One", "x", "p\u00e4ss")["pass"]);
}

TEST_F(WindowTest, RecordWithoutOptionalKeysKeepsThoseControlsAndGainsTheKeys)
{
    QVariantMap bare = account("Old", "old.example.org");
    bare.remove("qvirtual");
    bare.remove("envelopeflag");
    bare.remove("envelope");
    bare.insert("extra", "dropped");
    setAccounts({account("Full", "full.example.org"), bare});

    // Leave the sheet's envelope controls in a state of their own.
    w<QPushButton>("accAddBut")->click();
    sheet->findChild<QCheckBox *>("accSettingEnvelopeFlag")->click(); // off: field editable
    sheet->findChild<QLineEdit *>("accSettingEnvelope")->setText("X-Original-To:");
    w<QPushButton>("accCancelBut")->click();

    select(1);
    w<QPushButton>("accEditBut")->click();
    EXPECT_FALSE(sheet->findChild<QCheckBox *>("accSettingEnvelopeFlag")->isChecked());
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingEnvelope")->text(), "X-Original-To:");
    // Both boxes off: the field is editable from the start.
    EXPECT_TRUE(sheet->findChild<QLineEdit *>("accSettingEnvelope")->isEnabled());
    confirmSheet();
    const QVariantMap stored = accounts()[1].toMap();
    EXPECT_EQ(stored.value("envelopeflag").toInt(), 0);
    EXPECT_EQ(stored.value("envelope").toString(), "X-Original-To:");
    EXPECT_TRUE(stored.contains("qvirtual"));
    EXPECT_FALSE(stored.contains("extra"));

    // Opening a record with the envelope box on after that: field fixed.
    select(0);
    w<QPushButton>("accEditBut")->click();
    EXPECT_FALSE(sheet->findChild<QLineEdit *>("accSettingEnvelope")->isEnabled());
    w<QPushButton>("accCancelBut")->click();
}

TEST_F(WindowTest, DependentControlsFollowTheFourRules)
{
    w<QPushButton>("accAddBut")->click();
    auto *qmail = sheet->findChild<QCheckBox *>("accSettingQMailFlag");
    auto *qvirtual = sheet->findChild<QLineEdit *>("accSettingQVirtual");
    auto *envFlag = sheet->findChild<QCheckBox *>("accSettingEnvelopeFlag");
    auto *envelope = sheet->findChild<QLineEdit *>("accSettingEnvelope");
    auto *keep = sheet->findChild<QCheckBox *>("accSettingKeepFlag");
    auto *fetchAll = sheet->findChild<QCheckBox *>("accSettingFetchAllFlag");

    qvirtual->setText("vdom-");
    qmail->click();
    EXPECT_TRUE(qvirtual->isEnabled());
    EXPECT_FALSE(envFlag->isChecked());
    EXPECT_FALSE(envFlag->isEnabled());
    EXPECT_EQ(envelope->text(), "Delivered-To:");
    EXPECT_FALSE(envelope->isEnabled());

    qmail->click();
    EXPECT_TRUE(envFlag->isEnabled());
    EXPECT_TRUE(envFlag->isChecked());
    EXPECT_EQ(envelope->text(), "Received:");
    EXPECT_FALSE(envelope->isEnabled());
    EXPECT_FALSE(qvirtual->isEnabled());
    EXPECT_EQ(qvirtual->text(), "vdom-");

    envelope->setText("Received:");
    envFlag->click(); // off
    EXPECT_TRUE(envelope->isEnabled());
    EXPECT_EQ(envelope->text(), "Received:");
    envelope->setText("X-Envelope-To:");
    envFlag->click(); // on again
    EXPECT_EQ(envelope->text(), "Received:");
    EXPECT_FALSE(envelope->isEnabled());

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
    setAccounts({});
    w<QPushButton>("accAddBut")->click();
    sheet->findChild<QLineEdit *>("accSettingName")->setText("Broken");
    sheet->findChild<QLineEdit *>("accSettingUser")->setText("ann");
    confirmSheet();
    auto *message = sheet->findChild<QLabel *>("accSheetMessage");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains(QString::fromUtf8("\u201CServer\u201D"))) << message->text().toStdString();
    EXPECT_EQ(sheet->findChild<QLineEdit *>("accSettingName")->text(), "Broken");
    EXPECT_TRUE(accounts().isEmpty());
    EXPECT_FALSE(controller->isDirty());

    sheet->findChild<QLineEdit *>("accSettingServer")->setText("pop.example.org");
    sheet->findChild<QLineEdit *>("accSettingPass")->setText(QString(256, 'x'));
    confirmSheet();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(message->text().contains(QString::fromUtf8("\u201CPassword\u201D")));

    sheet->findChild<QLineEdit *>("accSettingPass")->setText("fine");
    confirmSheet();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(accounts().size(), 1);

    // The message is gone when the sheet opens again.
    w<QPushButton>("accAddBut")->click();
    EXPECT_FALSE(message->isVisible());
    w<QPushButton>("accCancelBut")->click();
}

TEST_F(WindowTest, AddingToAStoreWithoutAnAccountListCreatesIt)
{
    dict().remove("accounts");
    controller->reloadAccounts();
    EXPECT_EQ(w<QTableView>("accList")->model()->rowCount(), 0);
    w<QPushButton>("accAddBut")->click();
    sheet->findChild<QLineEdit *>("accSettingServer")->setText("pop.example.org");
    sheet->findChild<QLineEdit *>("accSettingUser")->setText("ann");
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
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(accounts()[0].toMap(), account("One", "one.example.org"));
    EXPECT_FALSE(controller->isDirty());
}

TEST_F(WindowTest, DeleteAsksWithTheNameAndOnlyDeleteRemoves)
{
    setAccounts({account("One", "one.example.org"), account("Two", "two.example.org")});
    QString answer = "Cancel";
    AlertAnswerer answerer([&](const SeenAlert &) { return answer; });

    select(1);
    w<QPushButton>("accDelBut")->click();
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.isEmpty() && !QApplication::activeModalWidget(); }));
    const SeenAlert question = answerer.seen.first();
    EXPECT_EQ(question.title, "Are you sure you want to delete the account named \"Two\"?");
    EXPECT_EQ(question.message, "");
    EXPECT_EQ(question.buttons.size(), 2);
    EXPECT_TRUE(question.buttons.contains("Delete") && question.buttons.contains("Cancel"));
    // A question, and Return loses nothing.
    EXPECT_EQ(question.icon, QMessageBox::Question);
    EXPECT_EQ(question.defaultButton, "Cancel");
    EXPECT_TRUE(question.sheet);
    EXPECT_EQ(accounts().size(), 2);
    EXPECT_FALSE(controller->isDirty());

    answer = "Delete";
    w<QPushButton>("accDelBut")->click();
    ASSERT_TRUE(waitFor([&] { return accounts().size() == 1; }));
    EXPECT_EQ(accounts()[0].toMap()["name"].toString(), "One");
    EXPECT_TRUE(controller->isDirty());

    // Deleting the only record: empty table, Edit and Delete disabled.
    select(0);
    w<QPushButton>("accDelBut")->click();
    ASSERT_TRUE(waitFor([&] { return accounts().isEmpty(); }));
    EXPECT_EQ(w<QTableView>("accList")->model()->rowCount(), 0);
    EXPECT_FALSE(w<QPushButton>("accEditBut")->isEnabled());
    EXPECT_FALSE(w<QPushButton>("accDelBut")->isEnabled());
}

TEST_F(WindowTest, RenamingInPlaceStoresTheNameOnly)
{
    setAccounts({account("One", "one.example.org")});
    auto *model = w<QTableView>("accList")->model();
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "One");
    ASSERT_TRUE(model->setData(model->index(0, 0), QString(), Qt::EditRole));
    QVariantMap expected = account("One", "one.example.org");
    expected["name"] = "";
    EXPECT_EQ(accounts()[0].toMap(), expected);
    EXPECT_TRUE(controller->isDirty());
}

TEST_F(WindowTest, LogViewAppendsChunksAsTheyComeAndKeepsTheEndInView)
{
    auto *log = w<QPlainTextEdit>("mailLogTextField");
    controller->appendOutput("first line\nsecond li");
    EXPECT_EQ(log->toPlainText(), "first line\nsecond li"); // shown at once
    controller->appendOutput("ne continued\n");
    EXPECT_EQ(log->toPlainText(), "first line\nsecond line continued\n");

    for (int i = 0; i < 500; ++i)
        controller->appendOutput(QStringLiteral("Dec 12 10:00:%1 mx postfix/smtpd[1]: line %2\n").arg(i % 60).arg(i));
    QScrollBar *bar = log->verticalScrollBar();
    EXPECT_LT(bar->value(), bar->maximum()); // the scroll is deferred
    QCoreApplication::processEvents();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(log->toPlainText().endsWith("line 499\n"));
}

TEST_F(WindowTest, CancelledQuitKeepsTheWindowAndTheChanges)
{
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
    EXPECT_EQ(q.defaultButton, "Save");
    EXPECT_TRUE(q.sheet);
    EXPECT_TRUE(win->isVisible());
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(w<QPushButton>("applyNowBut")->isEnabled());
    EXPECT_FALSE(apptest::application().isQuitting());
    EXPECT_FALSE(apptest::application().isQuitPending());
}

TEST_F(WindowTest, EveryControlHasANameForScreenReaders)
{
    const auto nameOf = [](QWidget *c) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(c);
        return a ? a->text(QAccessible::Name) : QString();
    };
    QList<QWidget *> controls;
    for (QWidget *top : {static_cast<QWidget *>(win), static_cast<QWidget *>(sheet)})
        for (QWidget *c : top->findChildren<QWidget *>())
            if (!c->objectName().isEmpty() && !c->objectName().startsWith("qt_")
                && (qobject_cast<QAbstractButton *>(c) || qobject_cast<QLineEdit *>(c) || qobject_cast<QComboBox *>(c)
                    || qobject_cast<QAbstractSlider *>(c) || qobject_cast<QAbstractItemView *>(c)
                    || qobject_cast<QPlainTextEdit *>(c)))
                controls << c;
    ASSERT_GT(controls.size(), 20);
    for (QWidget *c : controls)
        EXPECT_FALSE(nameOf(c).trimmed().isEmpty()) << c->objectName().toStdString();

    // Named for what they are. A pop-up's name is its value here; what it
    // is comes from the label it is labelled by.
    EXPECT_EQ(nameOf(w<QTableView>("accList")), "Mail accounts");
    EXPECT_EQ(nameOf(w<QLineEdit>("accSettingPostmaster")), "Postmaster:");
    auto *protocol = sheet->findChild<QComboBox *>("accSettingProtocol");
    protocol->setCurrentIndex(3);
    EXPECT_EQ(nameOf(protocol), "Protocol");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(protocol)->text(QAccessible::Value), "POP3");
    // The slider is announced by the interval, not by its position.
    auto *slider = w<IntervalSlider>("accTimerSlider");
    EXPECT_EQ(nameOf(slider), "Poll interval: 1 hour");
    slider->setValue(1 * IntervalSlider::kScale);
    EXPECT_EQ(nameOf(slider), "Poll interval: 15 minutes");
}

// What is read out when the sheet refuses input, where the focus goes, and
// a message that stays readable on a light and on a dark palette.
TEST_F(WindowTest, SheetMessageIsAnnouncedFocusesItsFieldAndIsReadable)
{
    struct Announced {
        static void record(QAccessibleEvent *event)
        {
            if (event->type() == QAccessible::Alert)
                alerts() << event->object();
        }
        static QList<QObject *> &alerts()
        {
            static QList<QObject *> list;
            return list;
        }
    };
    QAccessible::setActive(true);
    QAccessible::installUpdateHandler(&Announced::record);
    // Relative luminance contrast, as the accessibility guidelines count it.
    const auto contrast = [](QColor a, QColor b) {
        const auto lum = [](QColor c) {
            const auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
        };
        const double x = lum(a), y = lum(b);
        return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    };
    for (const QColor window : {QColor("#f0f0f0"), QColor("#ffffff"), QColor("#2a2a2a"), QColor("#000000")}) {
        SCOPED_TRACE(window.name().toStdString());
        QPalette palette = sheet->palette();
        palette.setColor(QPalette::Window, window);
        sheet->setPalette(palette);
        setAccounts({});
        Announced::alerts().clear();
        w<QPushButton>("accAddBut")->click();
        sheet->findChild<QLineEdit *>("accSettingServer")->setText("pop.example.org");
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
        message->ensurePolished();
        const QColor text = message->palette().color(message->foregroundRole());
        EXPECT_GE(contrast(text, window), 4.5) << text.name().toStdString();
        w<QPushButton>("accCancelBut")->click();
    }
    QAccessible::installUpdateHandler(nullptr);
}

// Apply lights up for real changes only.
TEST_F(WindowTest, OnlyRealChangesMarkTheSettingsDirty)
{
    setAccounts({account("One", "one.example.org")});
    auto *model = w<QTableView>("accList")->model();
    // A rename editor left with the name as it was.
    ASSERT_TRUE(model->setData(model->index(0, 0), QString("One"), Qt::EditRole));
    EXPECT_FALSE(controller->isDirty());
    // A Delete answered Cancel, and one closed with Escape.
    for (const char *answer : {"Cancel", ""}) {
        AlertAnswerer answerer([&](const SeenAlert &) { return QString::fromLatin1(answer); });
        select(0);
        w<QPushButton>("accDelBut")->click();
        ASSERT_TRUE(waitFor([&] { return !answerer.seen.isEmpty() && !QApplication::activeModalWidget(); }));
        EXPECT_EQ(accounts().size(), 1);
        EXPECT_FALSE(controller->isDirty()) << answer;
        EXPECT_FALSE(w<QPushButton>("applyNowBut")->isEnabled());
    }
    ASSERT_TRUE(model->setData(model->index(0, 0), QString("Uno"), Qt::EditRole));
    EXPECT_TRUE(controller->isDirty());
}

// The daemon itself reads what a new account with untouched defaults
// produces, and has nothing to warn about; an older record keeps its text.
TEST_F(WindowTest, NewAccountWithDefaultsGivesTheDaemonNothingToWarnAbout)
{
    if (!QFileInfo::exists("/usr/bin/fetchmail"))
        GTEST_SKIP() << "needs fetchmail";
    setAccounts({account("Old", "old.example.org")});
    w<QPushButton>("accAddBut")->click();
    sheet->findChild<QLineEdit *>("accSettingServer")->setText("pop.example.org");
    sheet->findChild<QLineEdit *>("accSettingUser")->setText("ann");
    confirmSheet();
    ASSERT_EQ(accounts().size(), 2);
    dict().insert("postmaster", "postmaster");
    const RunControlResult rc = generateFetchmailRC(dict());
    ASSERT_TRUE(rc.ok) << rc.error.toStdString();
    EXPECT_TRUE(rc.text.contains("poll pop.example.org proto AUTO\n\tenvelope \"Received\"\n")) << rc.text.toStdString();
    EXPECT_TRUE(rc.text.contains("poll old.example.org proto POP3\n\tlocaldomains")) << rc.text.toStdString();

    // Only the new account may be free of the warnings: the old one, as
    // before, is reported. Each account is checked on its own.
    QTemporaryDir home;
    const auto warnings = [&](const QString &text) {
        QFile file(home.filePath("fetchmailrc"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QProcess daemon;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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
    dict().insert("accounts", QVariantList{accounts()[1]});
    EXPECT_EQ(warnings(generateFetchmailRC(dict()).text), QStringList());
    dict().insert("accounts", QVariantList{account("Old", "old.example.org")});
    EXPECT_EQ(warnings(generateFetchmailRC(dict()).text).size(), 2);
}

TEST_F(WindowTest, SheetOpensWhereAndAsLargeAsItWasLeft)
{
    w<QPushButton>("accAddBut")->click();
    ASSERT_TRUE(sheet->isVisible());
    const QRect chosen(sheet->geometry().topLeft() + QPoint(40, 30), sheet->size() + QSize(60, 50));
    sheet->setGeometry(chosen);
    w<QPushButton>("accCancelBut")->click();
    w<QPushButton>("accAddBut")->click();
    EXPECT_EQ(sheet->geometry(), chosen);
    // A message takes room of its own: the fields keep their height.
    auto *server = sheet->findChild<QLineEdit *>("accSettingServer");
    const int height = server->height();
    confirmSheet();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->findChild<QLabel *>("accSheetMessage")->isVisible());
    EXPECT_EQ(server->height(), height);
    w<QPushButton>("accCancelBut")->click();
}

// The sheet on its own, on a bare parent: it hands back the record it was
// filled from, refuses unusable input without a word to its owner, and
// reports a cancel only as a rejection.
TEST(AccountSheet, HandsBackWhatItWasFilledFromAndOnlyUsableInput)
{
    apptest::application();
    QWidget parent;
    parent.show();
    AccountSheet sheet(&parent);
    QList<QVariantMap> accepted;
    int rejected = 0;
    QObject::connect(&sheet, &AccountSheet::recordAccepted, [&](const QVariantMap &r) { accepted.append(r); });
    QObject::connect(&sheet, &QDialog::rejected, [&] { ++rejected; });
    auto *ok = sheet.findChild<QPushButton *>("accOKBut");
    auto *port = sheet.findChild<QLineEdit *>("accSettingPort");

    QVariantMap stored = account("One", "one.example.org", "p\u00e4ss");
    stored.insert("port", qint64(995));
    stored.insert("ssl", qint64(1));
    sheet.fillFromRecord(stored);
    sheet.adjustControls();
    sheet.openAccountSheet();
    ASSERT_TRUE(sheet.isVisible());
    ok->click();
    ASSERT_EQ(accepted.size(), 1);
    EXPECT_EQ(accepted[0], stored);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(rejected, 0);

    sheet.fillForNewAccount();
    sheet.adjustControls();
    sheet.openAccountSheet();
    sheet.findChild<QLineEdit *>("accSettingServer")->setText("pop.example.org");
    sheet.findChild<QLineEdit *>("accSettingUser")->setText("ann");
    port->setText("0x10");
    EXPECT_FALSE(sheet.record().has_value());
    ok->click();
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.findChild<QLabel *>("accSheetMessage")->text().contains(QString::fromUtf8("\u201CPort\u201D")));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(sheet.isOpen());
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_EQ(rejected, 1);
}

TEST_F(WindowTest, HelpMenuHasAboutAndDocumentation)
{
    auto *about = win->findChild<QAction *>("actionAbout");
    auto *documentation = win->findChild<QAction *>("actionDocumentation");
    ASSERT_NE(about, nullptr);
    ASSERT_NE(documentation, nullptr);
    AlertAnswerer answerer;
    about->trigger();
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.isEmpty() && !QApplication::activeModalWidget(); }));
    const SeenAlert a = answerer.seen.first();
    EXPECT_EQ(a.title, "About Corvane Gateway");
    EXPECT_TRUE(a.message.contains(QStringLiteral(CORVANE_TEST_VERSION))) << a.message.toStdString();
    EXPECT_TRUE(a.message.contains("all rights reserved"));
    EXPECT_TRUE(a.message.contains(CorvaneController::documentationUrl()));
    EXPECT_TRUE(CorvaneController::documentationUrl().endsWith("/doc/corvane-gateway/README.md"));
}

TEST(MailLogView, TailsRefusalBecomesOneExplainingLine)
{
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
        EXPECT_FALSE(c.explained && shown.contains("tail:")) << shown.toStdString();
        EXPECT_EQ(shown.contains("members of the group adm"), c.explained) << c.output.toStdString();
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
    apptest::application();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QThread serving;
    serving.start();
    auto *first = new SingleInstance(folder.path());
    first->moveToThread(&serving);
    std::atomic<int> raised{0};
    QObject::connect(first, &SingleInstance::raiseRequested, first, [&raised] { ++raised; });
    bool claimed = false;
    QMetaObject::invokeMethod(first, [&] { claimed = first->claim(); }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(claimed);
    SingleInstance second(folder.path());
    EXPECT_FALSE(second.claim());
    EXPECT_FALSE(second.refused()) << second.problem().toStdString();
    EXPECT_EQ(raised.load(), 1);
    // Another user's folder is another lock.
    QTemporaryDir other;
    SingleInstance elsewhere(other.path());
    EXPECT_TRUE(elsewhere.claim());
    QMetaObject::invokeMethod(first, [first] { delete first; }, Qt::BlockingQueuedConnection);
    serving.quit();
    serving.wait();
}

// File > Import: the daemon parses the file, the plan names what is added
// and what is not, and only Import adds it (unsaved, with Apply lit);
// a file the daemon cannot read is refused with its reason.
TEST_F(WindowTest, ImportShowsThePlanAndAddsOnlyWhenConfirmed)
{
    if (!QFileInfo(QStringLiteral("/usr/bin/fetchmail")).isExecutable())
        GTEST_SKIP() << "/usr/bin/fetchmail is not installed (scripts/install-deps.sh installs it)";
    setAccounts({account("alice@mail.example.org", "one.example.org")});
    QTemporaryDir dir;
    const QString path = dir.filePath(".fetchmailrc");
    QFile rc(path);
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    rc.write("set daemon 7200\nset postmaster \"hostmaster\"\n"
             "poll mail.example.org proto pop3\n  user alice pass secret is alice here keep\n"
             "poll imap.example.org proto imap\n  user bob pass other is bob here fetchall\n"
             "  mda \"<a href='http://example.com/'>procmail</a>\"\n");
    rc.close();
    rc.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    auto *action = win->findChild<QAction *>("actionImport");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), "&Import Run-Control File\u2026");

    QString answer = "Cancel";
    AlertAnswerer answerer([&](const SeenAlert &) { return answer; });
    controller->importRunControlFile(path);
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.isEmpty() && !QApplication::activeModalWidget(); }));
    const SeenAlert plan = answerer.seen.first();
    EXPECT_EQ(plan.title, "Import These Settings?");
    EXPECT_TRUE(plan.sheet);
    for (const char *expected : {"alice@mail.example.org (2) (alice on mail.example.org)", "bob@imap.example.org",
                                 "Postmaster: hostmaster", "Poll interval: 2 hours", "Not imported",
                                 "mda = \"<a href='http://example.com/'>procmail</a>\""})
        EXPECT_TRUE(plan.message.contains(expected)) << expected << " not in:\n" << plan.message.toStdString();
    EXPECT_TRUE(plan.plainMessage) << "the file's markup is shown as text, not as a link";
    EXPECT_EQ(accounts().size(), 1) << "Cancel adds nothing";
    EXPECT_FALSE(controller->isDirty());

    answer = "Import";
    controller->importRunControlFile(path);
    ASSERT_TRUE(waitFor([&] { return accounts().size() == 3; }));
    apptest::expectAccountRows(w<QTableView>("accList"),
                               {"alice@mail.example.org", "alice@mail.example.org (2)", "bob@imap.example.org"});
    EXPECT_EQ(w<QLineEdit>("accSettingPostmaster")->text(), "hostmaster");
    EXPECT_EQ(controller->currentTimerIndex(), 4u);
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(w<QPushButton>("applyNowBut")->isEnabled());

    answerer.seen.clear();
    controller->importRunControlFile(dir.filePath("missing"));
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.isEmpty() && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(answerer.seen.first().title, "Run-Control File Not Imported");
    EXPECT_EQ(accounts().size(), 3);

    // An account the sheet would refuse refuses the file, named with its field.
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rc.write("poll ok.example.org proto pop3 user fine pass p is * here\n"
             "poll \"bad\\x1b.example.org\" proto pop3 user carol pass p is * here\n");
    rc.close();
    answerer.seen.clear();
    controller->importRunControlFile(path);
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.isEmpty() && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(answerer.seen.first().title, "Run-Control File Not Imported");
    EXPECT_TRUE(answerer.seen.first().message.contains(
        "The account \u201Ccarol@bad\\x1b.example.org\u201D cannot be imported: The field \u201CServer\u201D"))
        << answerer.seen.first().message.toStdString();
    EXPECT_EQ(accounts().size(), 3);
}
