// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AccountTester.h"

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

struct AccountFields;
namespace gateway {
class OAuthSignIn;
} // namespace gateway
class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class SignInDialog;

namespace Ui {
class AccountSheet;
} // namespace Ui

// The account editor (AccountSheet.ui), shown window-modal on its parent.
// It fills itself from a stored account record or with a new account's
// defaults, checks what was typed and hands back the record, and runs the
// account test on its current values. Storing the record is its owner's
// business: OK with usable input emits recordAccepted() and closes the
// sheet; Cancel, Escape and the close box reject it.
class AccountSheet : public QDialog {
    Q_OBJECT
public:
    explicit AccountSheet(QWidget *parent);
    ~AccountSheet() override;

    // A new account: empty fields, the standard envelope header (named in
    // the run-control file), protocol AUTO, no SSL/TLS.
    void fillForNewAccount();
    // A stored record (password scrambled). A password that does not turn
    // back into text is left out, and the sheet asks for it when it opens.
    void fillFromRecord(const QVariantMap &record);
    // The postmaster address the account test delivers to.
    void setPostmaster(const QString &address) { postmaster = address; }
    // Whether the account in the sheet has others beside it: the daemon can
    // wait for new mail (IDLE) on one account only, and polls no other
    // account meanwhile, so IDLE is offered only to an account on its own.
    void setOtherAccounts(bool others);
    // Shows the sheet where and as large as it was left, with the notice a
    // fill left for it, the name field focused.
    void openAccountSheet();
    bool isOpen() const { return sheetOpen; }

    // The record the controls describe (password scrambled), or nothing
    // after showing the message naming the unusable field.
    std::optional<QVariantMap> record();

    // Applies the dependency rules between the controls; `clicked` is the
    // check box just clicked, none while the sheet is being prepared.
    void adjustControls(const QCheckBox *clicked = nullptr);

    // The account test on the sheet's current values; the outcome line
    // shows in the sheet, the whole report goes out through accountTested.
    void testAccount();
    void cancelAccountTest();
    bool isTestingAccount() const { return accountTester && accountTester->isRunning(); }

    // OAuth2 sign-in (AccountSheetOAuth.cpp). What keeps the refresh token a
    // sign-in brought, for the account ID (root's file, through the helper):
    // answers an empty text when it is stored, else why not. The token goes
    // nowhere else: no widget, no log, no notification.
    using RefreshTokenStore = std::function<QString(const QString &accountId, const QString &refreshToken)>;
    void setRefreshTokenStore(RefreshTokenStore store) { refreshTokenStore = std::move(store); }
    // Signs the account in with the sheet's provider: in the desktop's
    // browser, or with a code entered on the provider's page.
    void signIn(bool withCode);
    void cancelSignIn();
    bool isSigningIn() const;

signals:
    // OK with usable input: the account to store. The sheet closes next.
    void recordAccepted(const QVariantMap &record);
    // A test ended: the account's name, the outcome and what the daemon
    // printed (password masked), for the mail log view.
    void accountTested(const QString &report);
    // A sign-in ended: signed in and the token stored, or not (cancelled,
    // refused, or the token could not be stored; the last two alerted).
    void signInEnded(bool signedIn);

protected:
    // Every way of closing ends a running test and remembers the geometry.
    void done(int result) override;

private:
    void confirm();
    void accountTestDidEnd(AccountTester::Outcome outcome, const QString &line);
    void showSheetMessage(const QString &message);
    void showAccountTestRunning(bool running);
    void updatePortPlaceholder();
    // Hints at the SSL/TLS box when the port is one that speaks TLS from
    // the first byte and the box is off.
    void updateTlsHint();
    // Colours the sheet's message readably on the current palette: a
    // refusal red, a warning amber.
    void colourSheetMessage(bool refusal);
    // Shows the local-user warning (a warning, not a refusal) in the
    // message line, or clears it; a refusal shown there stays.
    void updateLocalUserWarning();

    // The delivery choice and the advanced options (AccountSheetOptions.cpp):
    // preparing the pop-ups, filling the controls from fields and reading
    // them back, and showing only the fields the chosen delivery uses.
    void setUpOptions();
    void fillOptions(const AccountFields &fields);
    void readOptions(AccountFields *fields) const;
    void updateDeliveryControls();
    void showAdvanced(bool shown);
    // The sign-in pop-up and the OAuth2 fields (AccountSheetOAuth.cpp):
    // made beside the password field, filled and read back, and shown as
    // the chosen sign-in needs them.
    void setUpOAuth();
    void fillOAuth(const AccountFields &fields);
    void readOAuth(AccountFields *fields) const;
    void updateOAuthControls();
    // A preset chosen with no server of one's own fills the preset's
    // server for the protocol.
    void fillPresetServer();
    QString chosenProvider() const;
    void signInDidEnd(bool ok, const QString &refreshToken, const QString &error);
    void showSignInFailure(const QString &message);

    // The control a field check's message names ("The field “Timeout” …"),
    // or none.
    QWidget *fieldNamedIn(const QString &message) const;
    // Whether a refusal (not a warning) is showing in the message line.
    bool refusalShown = false;
    // The fingerprint the last account test printed, for the button that
    // puts it into the fingerprint field.
    QString offeredFingerprint;
    bool idleStallsOthers = false;

    // The OAuth2 controls, made in code beside the form's fields.
    QComboBox *accSettingAuth = nullptr;
    QLineEdit *accSettingOAuthClientId = nullptr;
    QLineEdit *accSettingOAuthClientSecret = nullptr;
    QLineEdit *accSettingOAuthAuthUrl = nullptr;
    QLineEdit *accSettingOAuthTokenUrl = nullptr;
    QLineEdit *accSettingOAuthDeviceUrl = nullptr;
    QLineEdit *accSettingOAuthScope = nullptr;
    QLayout *accSignInRow = nullptr;
    QPushButton *accSignInBut = nullptr;
    QPushButton *accSignInCodeBut = nullptr;
    QLabel *accSignInState = nullptr;
    RefreshTokenStore refreshTokenStore;
    // The sign-in in progress (a child of the sheet), the account it is
    // for, and its dialog.
    QPointer<gateway::OAuthSignIn> signInFlow;
    QString signInAccountId;
    SignInDialog *signInDialog = nullptr;

    std::unique_ptr<Ui::AccountSheet> ui;
    std::unique_ptr<AccountTester> accountTester;
    QString testedAccountName;
    QString postmaster;
    bool sheetOpen = false;
    // Shown in the message line when the sheet opens.
    QString sheetNotice;
    // The account in the sheet names the standard envelope header in the
    // run-control file (new accounts do).
    bool namesStandardEnvelope = false;
    // Where the sheet was last, and its size; it opens there again.
    QByteArray sheetGeometry;
};
