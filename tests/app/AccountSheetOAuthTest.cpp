// SPDX-License-Identifier: GPL-3.0-or-later
// The account sheet's OAuth2 sign-in through its real widgets offscreen: the
// sign-in pop-up and the fields it shows, what goes into the record, the
// record read back on a later start, and the sign-in dialog driven by the
// sign-in object's signals (its network requests go to a server that never
// answers, so that only the test ends the flow).
#include "AppDriver.h"
#include "OAuthProviders.h"
#include "OAuthSignIn.h"
#include "SettingsStore.h"
#include "WindowTest.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using apptest::waitFor;

namespace {

// Whether the object is gone once the deleteLater calls made so far have
// been carried out.
bool deleted(const QPointer<gateway::OAuthSignIn> &flow)
{
    // sendPostedEvents with DeferredDelete carries out pending deleteLater calls right away.
    // QPointer becomes null once its object is destroyed.
    return waitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return flow.isNull();
        },
        2000);
}

// Applies obsficateString to a stored value. The tests expect the result to equal the text that
// was typed, so stored secrets can be compared with their input.
QString unscrambled(const QVariant &stored)
{
    QString text = stored.toString();
    obsficateString(text);
    return text;
}

// Accepts connections and never answers: a sign-in against it waits until
// it is ended.
class SilentServer {
public:
    // Listening without a port asks the system for a free one, and serverPort reports the port it
    // picked.
    SilentServer() { EXPECT_TRUE(server.listen(QHostAddress::LocalHost)); }
    QString url(const char *path) const
    {
        // The server accepts connections but never answers, so any request sent to these addresses
        // waits until the test ends the sign-in.
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(server.serverPort()).arg(QLatin1String(path));
    }

private:
    // The listening socket lives as long as the object, so the endpoints stay reachable for the
    // whole test.
    QTcpServer server;
};

// The desktop's browser, for https addresses, while it exists.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    // setUrlHandler sends every QDesktopServices::openUrl call for https to the open slot by name,
    // which needs the slot and Q_OBJECT (hence the moc include at the end).
    BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    // The handler is removed on destruction, so later openUrl calls do not reach a destroyed
    // object.
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    // Records every https address the code opens, in order.
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

// Adds typed lookups below the sheet, a sign-in chooser, and helpers that build a generic OAuth2
// account and start a code sign-in on it.
class AccountSheetOAuthTest : public WindowTest {
protected:
    template <typename T>
    T *s(const char *name)
    {
        // A missing widget records a test failure, but null is still returned.
        T *found = sheet->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // isVisibleTo(sheet) asks whether the widget would be shown when the sheet is, whether or not
    // the sheet is open right now.
    bool shown(const char *name) { return s<QWidget>(name)->isVisibleTo(sheet); }
    void chooseSignIn(const QString &provider)
    {
        auto *auth = s<QComboBox>("accSettingAuth");
        // The choice is found by its item data. An empty string selects the password choice. The
        // assert stops the test if no item carries that data.
        auth->setCurrentIndex(auth->findData(provider));
        ASSERT_EQ(auth->currentData().toString(), provider);
    }
    // A new "Other OAuth2 provider" account whose endpoints are `endpoints`,
    // its sheet open.
    void openGenericAccount(const SilentServer &endpoints)
    {
        // All three endpoint fields point at the given silent server, so any sign-in started from
        // this account waits without end.
        w<QPushButton>("accAddBut")->click();
        s<QLineEdit>("accSettingName")->setText("Contoso");
        s<QLineEdit>("accSettingServer")->setText("mail.test");
        s<QLineEdit>("accSettingUser")->setText("joe@contoso.example");
        chooseSignIn("generic");
        s<QLineEdit>("accSettingOAuthClientId")->setText("client-1");
        s<QLineEdit>("accSettingOAuthAuthUrl")->setText(endpoints.url("authorize"));
        s<QLineEdit>("accSettingOAuthTokenUrl")->setText(endpoints.url("token"));
        s<QLineEdit>("accSettingOAuthDeviceUrl")->setText(endpoints.url("device"));
        s<QLineEdit>("accSettingOAuthScope")->setText("IMAP offline_access");
    }
    // Starts a sign-in with a code and answers the sign-in object that the
    // sheet made for it.
    gateway::OAuthSignIn *startCodeSignIn()
    {
        // The code button starts a device-code sign-in, which puts a new sign-in object under the
        // sheet.
        s<QPushButton>("accSignInCodeBut")->click();
        // The newest child: an ended sign-in's object may not be gone yet.
        const QList<gateway::OAuthSignIn *> flows = sheet->findChildren<gateway::OAuthSignIn *>();
        gateway::OAuthSignIn *flow = flows.isEmpty() ? nullptr : flows.constLast();
        EXPECT_NE(flow, nullptr);
        // Right after the click, the sheet must report a sign-in in progress.
        EXPECT_TRUE(sheet->isSigningIn());
        return flow;
    }
};

// Runs four choices in turn: password, Microsoft, Google and a generic provider. Each adds one
// account.
TEST_F(AccountSheetOAuthTest, TheSignInChoiceShowsItsFieldsAndOnlyThoseGoIntoTheRecord)
{
    // secret, endpoints and withCode say which fields and buttons should show. button is the
    // expected sign-in label. The two server names are null where the choice fills in no server.
    struct Choice {
        const char *provider;
        bool secret, endpoints, withCode;
        const char *button;
        const char *imapServer, *pop3Server; // filled into an empty server field
    };
    const Choice choices[] = {
        {"", false, false, false, "", nullptr, nullptr},
        {"microsoft", false, false, true, "Sign in with &Microsoft\u2026", "outlook.office365.com",
            "outlook.office365.com"},
        {"google", true, false, false, "Sign in with &Google\u2026", "imap.gmail.com", "pop.gmail.com"},
        {"generic", true, true, true, "Si&gn In\u2026", nullptr, nullptr},
    };
    for (const Choice &c : choices) {
        SCOPED_TRACE(c.provider);
        // An empty provider string means the password choice.
        const bool oauth = *c.provider != '\0';
        w<QPushButton>("accAddBut")->click();
        ASSERT_TRUE(sheet->isVisible());
        s<QLineEdit>("accSettingName")->setText(QStringLiteral("Account %1").arg(c.provider));
        s<QLineEdit>("accSettingUser")->setText(QStringLiteral("joe-%1@contoso.example").arg(c.provider));
        s<QLineEdit>("accSettingPass")->setText("typed before the choice");
        // Fields typed under another choice first: none of them may reach
        // the record of the choice made last.
        chooseSignIn("generic");
        // Every generic field gets a leftover value before the final choice.
        for (const char *field : {"accSettingOAuthClientId", "accSettingOAuthClientSecret", "accSettingOAuthAuthUrl",
                 "accSettingOAuthTokenUrl", "accSettingOAuthDeviceUrl", "accSettingOAuthScope"})
            s<QLineEdit>(field)->setText("https://left.over/");
        // Switching to the final choice must hide the fields it does not use and keep them out of
        // the record.
        chooseSignIn(c.provider);

        // The password field and the client ID field are expected to swap: each shows only when
        // the other is hidden.
        EXPECT_EQ(shown("accSettingPass"), !oauth);
        EXPECT_EQ(shown("accSettingOAuthClientId"), oauth);
        EXPECT_EQ(shown("accSettingOAuthClientSecret"), c.secret);
        for (const char *endpoint :
            {"accSettingOAuthAuthUrl", "accSettingOAuthTokenUrl", "accSettingOAuthDeviceUrl", "accSettingOAuthScope"})
            EXPECT_EQ(shown(endpoint), c.endpoints) << endpoint;
        EXPECT_EQ(shown("accSignInBut"), oauth);
        EXPECT_EQ(shown("accSignInCodeBut"), c.withCode);
        if (oauth) {
            EXPECT_EQ(s<QPushButton>("accSignInBut")->text(), QString(c.button));
        }
        // The account test cannot reach the server through the proxy: off,
        // with the reason in its tooltip.
        EXPECT_EQ(s<QPushButton>("accTestBut")->isEnabled(), !oauth);
        // The tooltip mentions the proxy only while the test button is disabled for OAuth2.
        EXPECT_EQ(s<QPushButton>("accTestBut")->toolTip().contains("proxy"), oauth);
        // IMAP and POP3 only: AUTO became IMAP (with the first OAuth2
        // choice), and AUTO, APOP and POP2 cannot be chosen.
        auto *protocol = s<QComboBox>("accSettingProtocol");
        // The items' enabled state is read through the combo's QStandardItemModel, which is the
        // type QComboBox uses by default.
        const auto *items = qobject_cast<QStandardItemModel *>(protocol->model());
        ASSERT_NE(items, nullptr);
        EXPECT_EQ(protocol->currentText(), "IMAP");
        // Items 0, 2 and 4 are the AUTO, APOP and POP2 entries. Items 1 and 3 are IMAP and POP3,
        // as the server swaps below show.
        for (const int other : {0, 2, 4})
            EXPECT_EQ(items->item(other)->isEnabled(), !oauth) << other;

        auto *server = s<QLineEdit>("accSettingServer");
        // A provider with known servers fills the empty server field and turns on SSL. Switching
        // between POP3 and IMAP swaps the server name.
        if (c.imapServer) {
            EXPECT_EQ(server->text(), c.imapServer);
            EXPECT_TRUE(s<QCheckBox>("accSettingSSLFlag")->isChecked());
            protocol->setCurrentIndex(3);
            EXPECT_EQ(server->text(), c.pop3Server);
            protocol->setCurrentIndex(1);
            EXPECT_EQ(server->text(), c.imapServer);
        } else {
            // Without a known server the field stays empty, so a server is typed for the save to
            // succeed.
            EXPECT_EQ(server->text(), "");
            server->setText("mail.test");
        }
        if (c.endpoints) {
            s<QLineEdit>("accSettingOAuthAuthUrl")->setText("https://auth.test:8443/authorize");
            s<QLineEdit>("accSettingOAuthTokenUrl")->setText("https://auth.test:8443/token");
            // With the device URL empty, the code button is expected to hide, and it returns as
            // soon as the URL is filled in.
            s<QLineEdit>("accSettingOAuthDeviceUrl")->setText("");
            EXPECT_FALSE(shown("accSignInCodeBut"));
            s<QLineEdit>("accSettingOAuthDeviceUrl")->setText("https://auth.test:8443/device");
            EXPECT_TRUE(shown("accSignInCodeBut"));
            s<QLineEdit>("accSettingOAuthScope")->setText("IMAP offline_access");
        }
        s<QLineEdit>("accSettingOAuthClientId")->setText("client-1");
        // The secret is typed for every choice, so only the choices that show its field may store
        // it.
        s<QLineEdit>("accSettingOAuthClientSecret")->setText("non-confidential");
        confirmSheet();
        ASSERT_FALSE(sheet->isVisible()) << sheet->findChild<QLabel *>("accSheetMessage")->text().toStdString();

        // The list is never cleared between choices, so the last record is this choice's, and the
        // count reaches four at the end.
        const QVariantMap record = accounts().constLast().toMap();
        EXPECT_EQ(record.value("oauth").toString(), QString(c.provider));
        EXPECT_EQ(record.contains("oauthclientid"), oauth);
        if (oauth) {
            EXPECT_EQ(record.value("oauthclientid").toString(), "client-1");
            // An OAuth2 record keeps an empty pass, even though a password was typed before the
            // choice.
            EXPECT_EQ(unscrambled(record.value("pass")), "");
        } else {
            EXPECT_FALSE(record.contains("oauth"));
            EXPECT_EQ(unscrambled(record.value("pass")), "typed before the choice");
        }
        EXPECT_EQ(record.contains("oauthclientsecret"), c.secret);
        if (c.secret) {
            EXPECT_EQ(unscrambled(record.value("oauthclientsecret")), "non-confidential");
        }
        for (const char *key : {"oauthauthurl", "oauthtokenurl", "oauthdeviceurl", "oauthscope"})
            EXPECT_EQ(record.contains(key), c.endpoints) << key;
        if (c.endpoints) {
            EXPECT_EQ(record.value("oauthtokenurl").toString(), "https://auth.test:8443/token");
            EXPECT_EQ(record.value("oauthscope").toString(), "IMAP offline_access");
        }
    }
    // Four records: one for each choice.
    EXPECT_EQ(accounts().size(), 4);
}

// Saves a Microsoft account on POP3, then rebuilds the window with the saved list and checks that
// editing shows the same choice and stores the record unchanged.
TEST_F(AccountSheetOAuthTest, ASavedOAuthAccountReopensWithItsProviderOnTheNextStart)
{
    w<QPushButton>("accAddBut")->click();
    s<QLineEdit>("accSettingName")->setText("Contoso");
    s<QLineEdit>("accSettingUser")->setText("joe@contoso.example");
    chooseSignIn("microsoft");
    // Index 3 is POP3, so the filled-in server is expected to follow the POP3 entry.
    s<QComboBox>("accSettingProtocol")->setCurrentIndex(3);
    s<QLineEdit>("accSettingOAuthClientId")->setText("00000000-0000-0000-0000-000000000001");
    confirmSheet();
    const QVariantList saved = accounts();
    ASSERT_EQ(saved.size(), 1);

    // Another window, as on the next start, with the saved settings.
    controller.reset();
    // Once the old controller is released, SetUp builds a new window and controller, as at the
    // start of a test.
    SetUp();
    setAccounts(saved);
    select(0);
    w<QPushButton>("accEditBut")->click();
    ASSERT_TRUE(sheet->isVisible());
    // Both the item data and the visible text are checked, so the choice is matched by key and
    // shown under its provider label.
    EXPECT_EQ(s<QComboBox>("accSettingAuth")->currentData().toString(), "microsoft");
    EXPECT_EQ(s<QComboBox>("accSettingAuth")->currentText(), "Microsoft 365 (OAuth2)");
    EXPECT_EQ(s<QLineEdit>("accSettingOAuthClientId")->text(), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(s<QComboBox>("accSettingProtocol")->currentText(), "POP3");
    EXPECT_EQ(s<QLineEdit>("accSettingServer")->text(), "outlook.office365.com");
    EXPECT_FALSE(shown("accSettingPass"));
    // A record read back shows no "Signed in"; that text only follows a sign-in finished in this
    // sheet.
    EXPECT_EQ(s<QLabel>("accSignInState")->text(), "");
    // No password is asked for, and OK stores the record unchanged.
    EXPECT_FALSE(s<QLabel>("accSheetMessage")->isVisible());
    confirmSheet();
    // An unchanged reopen must give the saved list back and leave the controller clean.
    EXPECT_EQ(accounts(), saved);
    EXPECT_FALSE(controller->isDirty());

    // A password account opened after it shows the password again.
    setAccounts({apptest::account("Plain", "plain.example.org")});
    select(0);
    w<QPushButton>("accEditBut")->click();
    // The password record brings back the password choice, whose item data is the empty string.
    EXPECT_EQ(s<QComboBox>("accSettingAuth")->currentData().toString(), "");
    EXPECT_TRUE(shown("accSettingPass"));
    w<QPushButton>("accCancelBut")->click();
}

// Starts a code sign-in, feeds it a device code, checks the dialog, then ends the sign-in twice:
// once with the dialog's Cancel and once by closing the sheet.
TEST_F(AccountSheetOAuthTest, TheCodeDialogShowsPageAndCodeAndCancelEndsTheSignIn)
{
    const SilentServer provider;
    openGenericAccount(provider);
    // signInEnded carries a bool, which is expected to be false for a cancelled sign-in.
    QSignalSpy ended(sheet, &AccountSheet::signInEnded);
    QPointer<gateway::OAuthSignIn> flow = startCodeSignIn();
    ASSERT_TRUE(flow);
    // The signal is emitted directly, because the silent server never sends a device code. The
    // page address holds & and angle brackets to test escaping.
    emit flow->deviceCodeReady(QUrl("https://auth.test:8443/device?a=1&b=<2>"), "WDJB-MJHT",
        QUrl("https://auth.test:8443/device?user_code=WDJB-MJHT"), 900);

    auto *dialog = sheet->findChild<QDialog *>("signInDialog");
    ASSERT_TRUE(dialog && dialog->isVisible());
    // Window-modal blocks only the sheet's window, not the rest of the application.
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto *code = dialog->findChild<QLabel *>("signInCode");
    EXPECT_EQ(code->text(), "WDJB-MJHT");
    // The code is plain, selectable text shown in a larger font than the sheet's.
    EXPECT_EQ(code->textFormat(), Qt::PlainText);
    EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_GT(code->font().pointSizeF(), sheet->font().pointSizeF());
    // The page is a link that shows its own address, escaped.
    auto *link = dialog->findChild<QLabel *>("signInPageLink");
    EXPECT_TRUE(link->openExternalLinks());
    // In the link text, & is expected as &amp; and the angle brackets as percent escapes.
    EXPECT_TRUE(link->text().contains("https://auth.test:8443/device?a=1&amp;b=%3C2%3E")) << link->text().toStdString();
    dialog->findChild<QPushButton *>("signInCopyBut")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "WDJB-MJHT");
    for (const char *button : {"signInOpenBut", "signInCancelBut"})
        EXPECT_TRUE(dialog->findChild<QPushButton *>(button)->isVisible()) << button;

    // The answerer collects in seen the alerts shown while it exists, so the checks below can tell
    // that no alert appeared.
    apptest::AlertAnswerer answerer;
    dialog->findChild<QPushButton *>("signInCancelBut")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(sheet->isSigningIn());
    ASSERT_EQ(ended.size(), 1);
    EXPECT_FALSE(ended.at(0).at(0).toBool());
    // The sign-in object goes, and a cancelled sign-in says nothing more.
    EXPECT_TRUE(deleted(flow));
    // Waiting 100 ms gives a late alert time to appear before the check that none came.
    QTest::qWait(100);
    EXPECT_TRUE(answerer.seen.isEmpty());
    EXPECT_EQ(s<QLabel>("accSignInState")->text(), "");
    EXPECT_TRUE(sheet->isVisible());

    // Closing the sheet ends a sign-in in progress as well.
    flow = startCodeSignIn();
    // Cancelling the sheet with a sign-in running must also end the sign-in and delete its object.
    w<QPushButton>("accCancelBut")->click();
    EXPECT_FALSE(sheet->isSigningIn());
    EXPECT_TRUE(deleted(flow));
}

// Starts a browser sign-in against the silent server and checks the page it opens and the waiting
// dialog.
TEST_F(AccountSheetOAuthTest, TheBrowserSignInOpensTheProvidersPageAndWaitsWithCancel)
{
    const SilentServer provider;
    openGenericAccount(provider);
    // Created before the click, so the page is recorded here instead of being handed to a real
    // browser.
    BrowserStandIn browser;
    QSignalSpy ended(sheet, &AccountSheet::signInEnded);
    s<QPushButton>("accSignInBut")->click();
    // The page may be opened after a short delay, so the test waits up to 3000 ms for it.
    ASSERT_TRUE(waitFor([&] { return !browser.opened.isEmpty(); }, 3000));
    const QUrl page = browser.opened.constFirst();
    // With the query removed, the address is the authorization endpoint typed into the sheet.
    EXPECT_EQ(page.adjusted(QUrl::RemoveQuery).toString(), provider.url("authorize"));
    const QUrlQuery query(page);
    EXPECT_EQ(query.queryItemValue("client_id"), "client-1");
    // S256 is the PKCE challenge method. The redirect goes to the loopback address, where the
    // sheet waits for the browser's answer.
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(QUrl(query.queryItemValue("redirect_uri", QUrl::FullyDecoded)).host(), "127.0.0.1");

    auto *dialog = sheet->findChild<QDialog *>("signInDialog");
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_TRUE(dialog->findChild<QLabel *>("signInMessage")->text().startsWith("Waiting for the browser\u2026"));
    // The code label is only used by the device-code sign-in, so it is expected to be hidden here.
    EXPECT_FALSE(dialog->findChild<QLabel *>("signInCode")->isVisible());
    dialog->findChild<QPushButton *>("signInCancelBut")->click();
    EXPECT_FALSE(sheet->isSigningIn());
    ASSERT_EQ(ended.size(), 1);
    EXPECT_FALSE(ended.at(0).at(0).toBool());
    w<QPushButton>("accCancelBut")->click();
}

// Ends three sign-ins in turn: a success, a provider refusal that contains markup, and a success
// whose token store reports failure.
TEST_F(AccountSheetOAuthTest, ASignInEndsSignedInOrWithThePlainTextReasonAndTheTokenOnlyInTheStore)
{
    const SilentServer provider;
    const QString token = QStringLiteral("1//refresh-token-never-shown");
    // storeSays is what the store callback returns: empty for success, otherwise its error. An
    // empty alertHas means the sign-in is expected to end with no alert.
    struct Outcome {
        const char *name;
        bool ok;
        QString error;     // the provider's, when not ok
        QString storeSays; // the store's answer, when ok
        QString alertHas;  // empty: no alert
    };
    // A refusal never reaches the store. A failed store turns a successful sign-in into an alert,
    // and its text is expected in that alert.
    const Outcome outcomes[] = {
        {"signed in", true, {}, {}, {}},
        {"refused", false, "invalid_grant: <b>AADSTS70000</b> consent revoked", {},
            "The provider said: invalid_grant: <b>AADSTS70000</b> consent revoked"},
        {"not stored", true, {}, "the helper ended with exit status 1", "the helper ended with exit status 1"},
    };
    QStringList storedFor;
    QString storeAnswer;
    // The callback checks the token it is given, records the account id, and returns the current
    // case's answer.
    sheet->setRefreshTokenStore([&](const QString &accountId, const QString &refreshToken) {
        EXPECT_EQ(refreshToken, token);
        storedFor << accountId;
        return storeAnswer;
    });
    openGenericAccount(provider);
    // One account serves all three cases. Each case starts a new sign-in on it.
    for (const Outcome &o : outcomes) {
        SCOPED_TRACE(o.name);
        storedFor.clear();
        storeAnswer = o.storeSays;
        apptest::AlertAnswerer answerer;
        QSignalSpy ended(sheet, &AccountSheet::signInEnded);
        gateway::OAuthSignIn *flow = startCodeSignIn();
        ASSERT_NE(flow, nullptr);
        // finished carries the success flag, the refresh token and the provider's error text.
        emit flow->finished(o.ok, o.ok ? token : QString(), o.error);
        ASSERT_EQ(ended.size(), 1);
        // The sign-in counts as ended well only when no alert is expected, which is why the
        // not-stored case reports false.
        EXPECT_EQ(ended.at(0).at(0).toBool(), o.alertHas.isEmpty());
        // The store is called exactly once on success, keyed by oauthAccountId of the server and
        // user, and never on refusal.
        EXPECT_EQ(storedFor, o.ok ? QStringList {oauthAccountId("mail.test", "joe@contoso.example")} : QStringList {});
        EXPECT_EQ(s<QLabel>("accSignInState")->text(), o.alertHas.isEmpty() ? "Signed in" : "");
        if (o.alertHas.isEmpty()) {
            QTest::qWait(100);
            EXPECT_TRUE(answerer.seen.isEmpty());
        } else {
            // The alert can appear after the signal has returned, so the test waits up to 3000 ms
            // for it.
            ASSERT_TRUE(waitFor([&] { return !answerer.seen.isEmpty(); }, 3000));
            const apptest::SeenAlert &alert = answerer.seen.constFirst();
            EXPECT_EQ(alert.title, "Not Signed In");
            EXPECT_TRUE(alert.message.contains(o.alertHas)) << alert.message.toStdString();
            // plainMessage keeps the provider's markup from being rendered in the alert.
            EXPECT_TRUE(alert.plainMessage);
            EXPECT_EQ(alert.icon, QMessageBox::Critical);
        }
        EXPECT_FALSE(sheet->isSigningIn());
    }
    // The token is in no widget of the sheet or the window.
    for (QWidget *top : {static_cast<QWidget *>(sheet), static_cast<QWidget *>(win)}) {
        // Every line edit and label of both the sheet and the window is searched for any part of
        // the token.
        for (const QLineEdit *field : top->findChildren<QLineEdit *>())
            EXPECT_FALSE(field->text().contains("refresh-token")) << field->objectName().toStdString();
        for (const QLabel *label : top->findChildren<QLabel *>())
            EXPECT_FALSE(label->text().contains("refresh-token")) << label->objectName().toStdString();
    }
    // The mail log must not contain the token either.
    EXPECT_FALSE(w<QPlainTextEdit>("mailLogTextField")->toPlainText().contains("refresh-token"));
    // Another server or user is another account, not signed in.
    QTest::keyClick(s<QLineEdit>("accSettingUser"), Qt::Key_X);
    // Typing changes the user, and with it the account id, so the "Signed in" state is cleared.
    EXPECT_EQ(s<QLabel>("accSignInState")->text(), "");
    w<QPushButton>("accCancelBut")->click();
}

// Checks the accessible names of the sign-in controls on the sheet and in the code dialog.
TEST_F(AccountSheetOAuthTest, TheSignInControlsAreNamedForScreenReaders)
{
    const SilentServer provider;
    openGenericAccount(provider);
    // queryAccessibleInterface can return null, in which case the name is taken as empty.
    const auto nameOf = [](QWidget *c) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(c);
        return a ? a->text(QAccessible::Name) : QString();
    };
    const std::pair<const char *, const char *> named[] = {
        {"accSettingAuth", "Sign-in"},
        {"accSettingOAuthClientId", "Client ID"},
        {"accSettingOAuthClientSecret", "Client secret"},
        {"accSettingOAuthAuthUrl", "Authorization URL"},
        {"accSettingOAuthTokenUrl", "Token URL"},
        {"accSettingOAuthDeviceUrl", "Device URL"},
        {"accSettingOAuthScope", "Scope"},
        {"accSignInBut", "Sign In\u2026"},
        {"accSignInCodeBut", "Sign in with a Code\u2026"},
    };
    // The expected names match the visible texts without mnemonic ampersands.
    for (const auto &[name, expected] : named)
        EXPECT_EQ(nameOf(s<QWidget>(name)), QString(expected)) << name;

    gateway::OAuthSignIn *flow = startCodeSignIn();
    ASSERT_NE(flow, nullptr);
    // An empty complete-page URL still opens the dialog with every part named.
    emit flow->deviceCodeReady(QUrl("https://auth.test:8443/device"), "WDJB-MJHT", QUrl(), 600);
    auto *dialog = sheet->findChild<QDialog *>("signInDialog");
    ASSERT_NE(dialog, nullptr);
    const std::pair<const char *, const char *> parts[] = {
        {"signInCode", "Code"},
        {"signInPageLink", "Sign-in page"},
        {"signInCopyBut", "Copy Code"},
        {"signInOpenBut", "Open Page"},
        {"signInCancelBut", "Cancel"},
    };
    for (const auto &[name, expected] : parts)
        EXPECT_EQ(nameOf(dialog->findChild<QWidget *>(name)), QString(expected)) << name;
    // Cancelling both the sign-in and the sheet leaves nothing open for the next test.
    dialog->findChild<QPushButton *>("signInCancelBut")->click();
    w<QPushButton>("accCancelBut")->click();
}

#include "AccountSheetOAuthTest.moc"
