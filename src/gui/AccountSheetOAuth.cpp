// SPDX-License-Identifier: GPL-3.0-or-later
// The account sheet's sign-in: password or OAuth2, the OAuth2 fields, and a
// sign-in in the desktop's browser or with a code.
#include "AccountSheet.h"

#include "AccountRecords.h"
#include "Alerts.h"
#include "OAuthProviders.h"
#include "OAuthSignIn.h"
#include "PopUpMenu.h"
#include "SettingsKeys.h"
#include "SignInDialog.h"

#include "ui_AccountSheet.h"

#include <QAccessible>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>

namespace {

// The data the "Other OAuth2 provider" item carries. Only for this provider are the endpoint and
// scope fields shown and read back.
const QString &kGeneric = accountkey::kOAuthGeneric;

// Protocol indexes (kTagProtocolVals).
constexpr int kAuto = 0;
// These are positions in the protocol pop-up, in its item order. They are used to enable, disable
// and re-select the items by index.
constexpr int kImap = 1;
constexpr int kApop = 2;
constexpr int kPop3 = 3;
constexpr int kPop2 = 4;

} // namespace

// The auth row goes in at the password's row, and the OAuth fields follow the password. For
// example, if the password sits at row 3, the auth row takes row 3 and pushes the password to 4.
// Then row++ and ++row give 5, and the client ID lands at row 5.
void AccountSheet::setUpOAuth()
{
    QFormLayout *form = ui->fieldsLayout;
    accSettingAuth = new PopUpMenu(this);
    accSettingAuth->setObjectName(QStringLiteral("accSettingAuth"));
    // An empty data value means password sign-in. chosenProvider returns it, and every check here
    // treats empty as "not OAuth2".
    accSettingAuth->addItem(tr("Password"), QString());
    accSettingAuth->addItem(tr("Microsoft 365 (OAuth2)"), accountkey::kOAuthMicrosoft);
    accSettingAuth->addItem(tr("Google (OAuth2)"), accountkey::kOAuthGoogle);
    accSettingAuth->addItem(tr("Other OAuth2 provider"), kGeneric);
    accSettingAuth->setAccessibleName(tr("Sign-in"));
    auto *authLabel = new QLabel(tr("S&ign-in:"), this);
    authLabel->setBuddy(accSettingAuth);
    // Beside the password it replaces.
    int row = 0;
    form->getWidgetPosition(ui->accSettingPass, &row, nullptr);
    form->insertRow(row++, authLabel, accSettingAuth);
    ++row;

    // The lambda captures row by reference, so each call inserts one row below the previous one
    // and advances the shared counter.
    const auto field = [this, form, &row](const char *name, const QString &label, const QString &accessible) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(accessible);
        auto *text = new QLabel(label, this);
        text->setBuddy(edit);
        form->insertRow(row++, text, edit);
        return edit;
    };
    accSettingOAuthClientId = field("accSettingOAuthClientId", tr("Client &ID:"), tr("Client ID"));
    accSettingOAuthClientId->setToolTip(tr("The application (client) ID of your own app registration at the "
                                           "provider (see the README)"));
    accSettingOAuthClientSecret = field("accSettingOAuthClientSecret", tr("Client secret:"), tr("Client secret"));
    accSettingOAuthClientSecret->setEchoMode(QLineEdit::Password);
    accSettingOAuthClientSecret->setPlaceholderText(tr("optional"));
    accSettingOAuthClientSecret->setToolTip(tr("Only where the provider gives your app registration one "
                                               "(Google's desktop clients do)"));
    accSettingOAuthAuthUrl = field("accSettingOAuthAuthUrl", tr("Authorization URL:"), tr("Authorization URL"));
    accSettingOAuthTokenUrl = field("accSettingOAuthTokenUrl", tr("Token URL:"), tr("Token URL"));
    accSettingOAuthDeviceUrl = field("accSettingOAuthDeviceUrl", tr("Device URL:"), tr("Device URL"));
    accSettingOAuthDeviceUrl->setPlaceholderText(tr("optional: for signing in with a code"));
    accSettingOAuthScope = field("accSettingOAuthScope", tr("Scope:"), tr("Scope"));
    for (QLineEdit *url : {accSettingOAuthAuthUrl, accSettingOAuthTokenUrl})
        url->setPlaceholderText(QStringLiteral("https://"));

    auto *buttons = new QHBoxLayout;
    accSignInBut = new QPushButton(this);
    accSignInBut->setObjectName(QStringLiteral("accSignInBut"));
    accSignInCodeBut = new QPushButton(tr("Sign in with a C&ode\u2026"), this);
    accSignInCodeBut->setObjectName(QStringLiteral("accSignInCodeBut"));
    accSignInCodeBut->setToolTip(tr("Shows a page address and a code to enter there, in a browser on this "
                                    "or any other device"));
    accSignInState = new QLabel(this);
    accSignInState->setObjectName(QStringLiteral("accSignInState"));
    accSignInState->setTextFormat(Qt::PlainText);
    for (QPushButton *button : {accSignInBut, accSignInCodeBut}) {
        // These buttons are not auto-default, so pressing Return in a field does not start a
        // sign-in through them.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addWidget(accSignInState);
    buttons->addStretch(1);
    // This row goes below the last field. The layout is kept in accSignInRow because setRowVisible
    // can then show or hide the whole row by its layout.
    form->insertRow(row, QString(), buttons);
    accSignInRow = buttons;

    // A new provider changes which rows show, and a preset may fill in its server.
    connect(accSettingAuth, &QComboBox::currentIndexChanged, this, [this] {
        updateOAuthControls();
        fillPresetServer();
    });
    // Switching between IMAP and POP3 can swap a preset's IMAP server for its POP3 server.
    connect(ui->accSettingProtocol, &QComboBox::currentIndexChanged, this, [this] { fillPresetServer(); });
    // For the generic provider, whether the device URL has text decides whether the code button is
    // shown.
    connect(accSettingOAuthDeviceUrl, &QLineEdit::textChanged, this, [this] { updateOAuthControls(); });
    // A sign-in is for one server and user: another one is not signed in.
    for (QLineEdit *identity : {ui->accSettingServer, ui->accSettingUser})
        connect(identity, &QLineEdit::textEdited, accSignInState, &QLabel::clear);
    connect(accSignInBut, &QPushButton::clicked, this, [this] { signIn(false); });
    connect(accSignInCodeBut, &QPushButton::clicked, this, [this] { signIn(true); });
    // This brings the rows into line with the pop-up's first item, Password, before any account is
    // filled in.
    updateOAuthControls();
}

// Returns an empty string for password sign-in, or the provider key stored on the chosen item.
QString AccountSheet::chosenProvider() const
{
    return accSettingAuth->currentData().toString();
}

void AccountSheet::fillOAuth(const AccountFields &f)
{
    // A sign-in still running belongs to the account shown before, so it is cancelled first.
    cancelSignIn();
    // Signals are blocked so that setting the index does not run fillPresetServer, which could
    // overwrite the server of the account being filled. updateOAuthControls is called at the end
    // instead.
    const QSignalBlocker blocker(accSettingAuth);
    int item = accSettingAuth->findData(f.oauthProvider);
    if (item < 0 && !f.oauthProvider.isEmpty()) {
        // A provider this version does not offer stays as stored; the field
        // check names it.
        accSettingAuth->addItem(f.oauthProvider, f.oauthProvider);
        item = accSettingAuth->count() - 1;
    }
    // An empty provider that matches no item falls back to index 0, the Password item.
    accSettingAuth->setCurrentIndex(std::max(item, 0));
    accSettingOAuthClientId->setText(f.oauthClientId);
    accSettingOAuthClientSecret->setText(f.oauthClientSecret);
    accSettingOAuthAuthUrl->setText(f.oauthAuthorizationUrl);
    accSettingOAuthTokenUrl->setText(f.oauthTokenUrl);
    accSettingOAuthDeviceUrl->setText(f.oauthDeviceUrl);
    accSettingOAuthScope->setText(f.oauthScope);
    // A "Signed in" from the previous account must not carry over.
    accSignInState->clear();
    updateOAuthControls();
}

// Only the fields the chosen provider uses are written. For password sign-in, the OAuth fields in
// f stay as they were.
void AccountSheet::readOAuth(AccountFields *f) const
{
    const QString provider = chosenProvider();
    f->oauthProvider = provider;
    if (provider.isEmpty())
        return;
    // The password field is hidden, and what it may still hold is not
    // stored.
    f->plainPassword.clear();
    f->oauthClientId = accSettingOAuthClientId->text();
    // The secret row is hidden for Microsoft, so its text is not read.
    if (provider != accountkey::kOAuthMicrosoft)
        f->oauthClientSecret = accSettingOAuthClientSecret->text();
    // Presets supply their own endpoints and scope, so only the generic provider reads these four
    // fields.
    if (provider != kGeneric)
        return;
    f->oauthAuthorizationUrl = accSettingOAuthAuthUrl->text();
    f->oauthTokenUrl = accSettingOAuthTokenUrl->text();
    f->oauthDeviceUrl = accSettingOAuthDeviceUrl->text();
    f->oauthScope = accSettingOAuthScope->text();
}

void AccountSheet::updateOAuthControls()
{
    const QString provider = chosenProvider();
    const bool oauth = !provider.isEmpty();
    const bool generic = provider == kGeneric;
    const std::optional<OAuthProvider> preset = oauthPreset(provider);
    QFormLayout *form = ui->fieldsLayout;
    form->setRowVisible(ui->accSettingPass, !oauth);
    form->setRowVisible(accSettingOAuthClientId, oauth);
    // Microsoft's public clients have no secret; Google's desktop clients
    // and other providers may.
    form->setRowVisible(accSettingOAuthClientSecret, oauth && provider != accountkey::kOAuthMicrosoft);
    for (QLineEdit *endpoint :
        {accSettingOAuthAuthUrl, accSettingOAuthTokenUrl, accSettingOAuthDeviceUrl, accSettingOAuthScope})
        form->setRowVisible(endpoint, generic);
    form->setRowVisible(accSignInRow, oauth);
    // The proxy checks the server's certificate against the system's
    // authorities: no fingerprint.
    ui->securityLayout->setRowVisible(ui->accSettingFingerprint, !oauth);

    if (provider == accountkey::kOAuthMicrosoft)
        accSignInBut->setText(tr("Sign in with &Microsoft\u2026"));
    else if (provider == accountkey::kOAuthGoogle)
        accSignInBut->setText(tr("Sign in with &Google\u2026"));
    else
        accSignInBut->setText(tr("Si&gn In\u2026"));
    accSignInBut->setToolTip(tr("Signs in in your web browser; the gateway keeps the sign-in where only "
                                "root can read it"));
    // For the generic provider, a non-blank device URL enables the code flow. For a preset, the
    // preset must offer the device flow and have a device URL.
    const bool withCode = generic ? !accSettingOAuthDeviceUrl->text().trimmed().isEmpty()
                                  : preset && preset->deviceFlow && !preset->deviceUrl.isEmpty();
    accSignInCodeBut->setVisible(oauth && withCode);

    // The daemon reaches an OAuth2 account through the sign-in proxy, which
    // speaks IMAP and POP3: the other protocols are not offered.
    if (auto *items = qobject_cast<QStandardItemModel *>(ui->accSettingProtocol->model())) {
        // For OAuth2, Auto, APOP and POP2 are disabled; switching back to password enables them
        // again. A missing item is skipped.
        for (const int protocol : {kAuto, kApop, kPop2}) {
            if (QStandardItem *item = items->item(protocol))
                item->setEnabled(!oauth);
        }
    }
    const int protocol = ui->accSettingProtocol->currentIndex();
    // The selection moves off a disabled item. Auto becomes IMAP, while APOP and POP2 become POP3.
    if (oauth && (protocol == kAuto || protocol == kApop || protocol == kPop2))
        ui->accSettingProtocol->setCurrentIndex(protocol == kAuto ? kImap : kPop3);

    // The account test runs the daemon against the server directly, with a
    // password: an OAuth2 account can only be checked through the proxy.
    ui->accTestBut->setEnabled(!oauth && !isTestingAccount());
    ui->accTestBut->setToolTip(oauth ? tr("An account that signs in with OAuth2 is collected through the "
                                          "gateway's sign-in proxy, which the test cannot use: apply the "
                                          "account and watch its status, or use Check Now.")
                                     : QString());
}

// The preset's server is filled in only when the server field is empty or holds one of the
// preset's own servers. A server the user typed in is never replaced.
void AccountSheet::fillPresetServer()
{
    const std::optional<OAuthProvider> preset = oauthPreset(chosenProvider());
    if (!preset)
        return;
    const bool pop3 = ui->accSettingProtocol->currentIndex() == kPop3;
    const QString server = ui->accSettingServer->text().trimmed();
    // Empty, or the preset's server for the other protocol: the preset's
    // server for this one.
    if (!server.isEmpty() && server != preset->imapServer && server != preset->pop3Server)
        return;
    const QString wanted = pop3 ? preset->pop3Server : preset->imapServer;
    // Nothing happens if the preset has no server for this protocol, or if the right one is
    // already there.
    if (wanted.isEmpty() || server == wanted)
        return;
    ui->accSettingServer->setText(wanted);
    ui->accSettingSSLFlag->setChecked(true);
    const int port = pop3 ? preset->pop3Port : preset->imapPort;
    const QString defaultPort = tlsPortForProtocol(pop3 ? kPop3 : kImap);
    // The port is left empty when its decimal text equals tlsPortForProtocol's text for the
    // protocol. Otherwise the preset's port is written out.
    ui->accSettingPort->setText(QString::number(port) == defaultPort ? QString() : QString::number(port));
    // The server changed, so an earlier sign-in no longer applies.
    accSignInState->clear();
    updatePortPlaceholder();
}

void AccountSheet::signIn(bool withCode)
{
    // This does nothing while the sheet is closed, while a sign-in is running, or under password
    // sign-in.
    if (!sheetOpen || isSigningIn() || chosenProvider().isEmpty())
        return;
    const std::optional<QVariantMap> account = record();
    if (!account)
        return;
    QString problem;
    // When no endpoints can be made from the record, problem holds the text shown to the user.
    const std::optional<OAuthEndpoints> endpoints = oauthEndpointsForRecord(*account, &problem);
    if (!endpoints) {
        showSheetMessage(problem);
        return;
    }
    // The refresh token is stored under this id once the flow finishes. The id comes from the
    // record's server and user, which is why editing either one clears the state label.
    signInAccountId =
        oauthAccountId(account->value(accountkey::kServer).toString(), account->value(accountkey::kUser).toString());
    accSignInState->clear();
    signInFlow = new gateway::OAuthSignIn(*endpoints, this);
    // The dialog is made once and reused. Closing it cancels the running flow.
    if (!signInDialog) {
        signInDialog = new SignInDialog(this);
        connect(signInDialog, &QDialog::rejected, this, &AccountSheet::cancelSignIn);
    }
    connect(signInFlow.data(), &gateway::OAuthSignIn::finished, this, &AccountSheet::signInDidEnd);
    if (withCode) {
        // The device flow shows the page address and the code in the dialog.
        connect(signInFlow.data(), &gateway::OAuthSignIn::deviceCodeReady, signInDialog, &SignInDialog::showCode);
        signInFlow->startDeviceFlow();
    } else {
        // The loopback flow asks for the browser. The dialog first switches to waiting, then the
        // URL is opened.
        connect(signInFlow.data(), &gateway::OAuthSignIn::openBrowser, this, [this](const QUrl &url) {
            signInDialog->showWaitingForBrowser();
            QDesktopServices::openUrl(url);
        });
        signInFlow->startLoopbackFlow();
    }
}

void AccountSheet::cancelSignIn()
{
    if (!signInFlow)
        return;
    // The member is cleared before cancel(). If cancel() emits finished, signInDidEnd then finds
    // no flow and ignores it, so signInEnded is emitted only once.
    gateway::OAuthSignIn *flow = signInFlow;
    signInFlow.clear();
    flow->cancel();
    // The flow may be the sender of the signal that led here.
    flow->deleteLater();
    if (signInDialog)
        signInDialog->dismiss();
    emit signInEnded(false);
}

bool AccountSheet::isSigningIn() const
{
    // True from signIn's start until the flow is cleared by cancelSignIn or signInDidEnd.
    return !signInFlow.isNull();
}

void AccountSheet::signInDidEnd(bool ok, const QString &refreshToken, const QString &error)
{
    // Only the sign-in in progress ends here.
    if (!signInFlow || sender() != signInFlow.data())
        return;
    signInFlow->deleteLater();
    signInFlow.clear();
    if (signInDialog)
        signInDialog->dismiss();
    if (!ok) {
        showSignInFailure(tr("The provider said: %1").arg(error));
        emit signInEnded(false);
        return;
    }
    // The store returns an empty string on success and error text otherwise. With no store set,
    // the sign-in is reported as not kept.
    const QString stored = refreshTokenStore ? refreshTokenStore(signInAccountId, refreshToken)
                                             : tr("the sign-in cannot be kept from here");
    if (!stored.isEmpty()) {
        showSignInFailure(tr("The sign-in worked, but it could not be kept for the gateway: %1").arg(stored));
        emit signInEnded(false);
        return;
    }
    accSignInState->setText(tr("Signed in"));
    // This event lets assistive technology announce the new label text.
    QAccessibleEvent shown(accSignInState, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&shown);
    emit signInEnded(true);
}

// Shows a critical alert with a single OK button. The reply is ignored, since there is nothing to
// do after it.
void AccountSheet::showSignInFailure(const QString &message)
{
    // Plain text: the provider's words are shown, never interpreted.
    QMessageBox *alert = alerts::create(alerts::Icon::Critical, tr("Not Signed In"), message, tr("OK"), {}, {}, this);
    alerts::open(alert, this, [](alerts::Reply) {});
}
