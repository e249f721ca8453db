// SPDX-License-Identifier: GPL-3.0-or-later
// The account sheet's delivery choice and its advanced options: the pop-ups,
// filling the controls from an account's fields and reading them back, and
// which fields the chosen delivery shows.
#include "AccountSheet.h"
#include "AccountValidation.h"
#include "RunControlValues.h"
#include "Utf8Text.h"

#include "ui_AccountSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace {
// The delivery pop-up's items, in the order of enum Delivery.
constexpr int kLocalUserItem = int(Delivery::LocalUser);
} // namespace

void AccountSheet::setUpOptions()
{
    ui->accSettingDelivery->setAccessibleName(tr("Delivery"));
    ui->accSettingMda->setAccessibleName(tr("Delivery program"));
    ui->accSettingSslProto->setAccessibleName(tr("TLS protocol"));
    // Only the programs the helper accepts, each with the command the
    // daemon runs for it (%T: the local user).
    const auto text = [](std::string_view view) { return QString::fromLatin1(view.data(), qsizetype(view.size())); };
    for (const corvane::DeliveryProgram &program : corvane::kDeliveryPrograms)
        ui->accSettingMda->addItem(text(program.command), text(program.id));
    ui->accSettingSslProto->addItem(tr("default (STARTTLS where offered)"));
    for (const std::string_view word : corvane::kTlsProtocols) {
        const QString protocol = text(word);
        ui->accSettingSslProto->addItem(protocol.isEmpty() ? tr("none: no STARTTLS") : protocol, protocol);
    }
    ui->accSettingSMTPHost->setProperty("smtpPlaceholder", ui->accSettingSMTPHost->placeholderText());

    connect(ui->accSettingDelivery, &QComboBox::currentIndexChanged, this, [this] { updateDeliveryControls(); });
    connect(ui->accSettingLocalUser, &QLineEdit::textChanged, this, [this] { updateDeliveryControls(); });
    connect(ui->accAdvancedBut, &QToolButton::toggled, this, [this](bool on) { showAdvanced(on); });
    connect(ui->accSettingIdleFlag, &QCheckBox::toggled, this, [this] { updateDeliveryControls(); });
}

void AccountSheet::setOtherAccounts(bool others)
{
    idleStallsOthers = others;
    updateDeliveryControls();
}

void AccountSheet::fillOptions(const AccountFields &f)
{
    ui->accSettingDelivery->setCurrentIndex(int(f.delivery));
    ui->accSettingLocalUser->setText(f.localUser);
    int program = ui->accSettingMda->findData(f.mda);
    if (program < 0 && !f.mda.isEmpty()) {
        // A program this version does not offer stays as stored; the field
        // check names it.
        ui->accSettingMda->addItem(f.mda, f.mda);
        program = ui->accSettingMda->count() - 1;
    }
    ui->accSettingMda->setCurrentIndex(std::max(program, 0));
    ui->accSettingFolders->setText(f.folders);
    ui->accSettingNoRewriteFlag->setChecked(f.noRewrite);
    ui->accSettingTimeout->setText(f.timeout);
    ui->accSettingFetchLimit->setText(f.fetchLimit);
    ui->accSettingSizeLimit->setText(f.sizeLimit);
    ui->accSettingIdleFlag->setChecked(f.idle);
    ui->accSettingUidlFlag->setChecked(f.uidl);
    ui->accSettingAntispam->setText(f.antispam);
    ui->accSettingSmtpName->setText(f.smtpName);
    ui->accSettingSmtpAddress->setText(f.smtpAddress);
    int proto = 0;
    if (f.sslProto) {
        for (int i = 1; i < ui->accSettingSslProto->count() && proto == 0; ++i) {
            if (ui->accSettingSslProto->itemData(i).toString() == *f.sslProto)
                proto = i;
        }
        if (proto == 0) {
            ui->accSettingSslProto->addItem(*f.sslProto, *f.sslProto);
            proto = ui->accSettingSslProto->count() - 1;
        }
    }
    ui->accSettingSslProto->setCurrentIndex(proto);
    ui->accSettingSslCertPath->setText(f.sslCertPath);
    ui->accSettingSslCert->setText(f.sslCert);
    ui->accSettingSslKey->setText(f.sslKey);
    ui->accSettingSslCertCheckFlag->setChecked(f.sslCertCheck);
    // An account that uses an advanced option shows them; one that does not
    // keeps the sheet short.
    const bool advanced = !f.folders.isEmpty() || f.noRewrite || !f.timeout.isEmpty() || !f.fetchLimit.isEmpty()
        || !f.sizeLimit.isEmpty() || f.idle || f.uidl || !f.antispam.isEmpty() || !f.smtpName.isEmpty()
        || !f.smtpAddress.isEmpty() || f.sslProto || !f.sslCertPath.isEmpty() || !f.sslCert.isEmpty()
        || !f.sslKey.isEmpty() || f.sslCertCheck;
    showAdvanced(advanced);
    updateDeliveryControls();
}

void AccountSheet::readOptions(AccountFields *f) const
{
    f->delivery = Delivery(std::clamp(ui->accSettingDelivery->currentIndex(), 0, int(Delivery::Program)));
    f->localUser = ui->accSettingLocalUser->text();
    f->mda = ui->accSettingMda->currentData().toString();
    f->folders = ui->accSettingFolders->text();
    f->noRewrite = ui->accSettingNoRewriteFlag->isChecked();
    f->timeout = ui->accSettingTimeout->text();
    f->fetchLimit = ui->accSettingFetchLimit->text();
    f->sizeLimit = ui->accSettingSizeLimit->text();
    f->idle = ui->accSettingIdleFlag->isChecked();
    f->uidl = ui->accSettingUidlFlag->isChecked();
    f->antispam = ui->accSettingAntispam->text();
    f->smtpName = ui->accSettingSmtpName->text();
    f->smtpAddress = ui->accSettingSmtpAddress->text();
    const int proto = ui->accSettingSslProto->currentIndex();
    f->sslProto = proto > 0 ? std::optional<QString>(ui->accSettingSslProto->itemData(proto).toString()) : std::nullopt;
    f->sslCertPath = ui->accSettingSslCertPath->text();
    f->sslCert = ui->accSettingSslCert->text();
    f->sslKey = ui->accSettingSslKey->text();
    f->sslCertCheck = ui->accSettingSslCertCheckFlag->isChecked();
}

void AccountSheet::updateDeliveryControls()
{
    const auto delivery = Delivery(ui->accSettingDelivery->currentIndex());
    const bool sorting = delivery == Delivery::SortByRecipient;
    // The item names the user it delivers to.
    const QString user = ui->accSettingLocalUser->text().trimmed();
    ui->accSettingDelivery->setItemText(kLocalUserItem,
        user.isEmpty() ? tr("Deliver everything to a local user")
                       : tr("Deliver everything to the local user %1").arg(user));

    QFormLayout *form = ui->fieldsLayout;
    form->setRowVisible(ui->accSettingLocalUser, !sorting);
    form->setRowVisible(ui->accSettingMda, delivery == Delivery::Program);
    // A delivery program takes the message itself: no SMTP host.
    form->setRowVisible(ui->accSettingSMTPHost, delivery != Delivery::Program);
    // What only sorting by recipient reads: the domains that count as local
    // and the header that names the envelope recipient.
    for (QWidget *field : {static_cast<QWidget *>(ui->accSettingDomains),
             static_cast<QWidget *>(ui->accSettingQMailFlag), static_cast<QWidget *>(ui->accSettingQVirtual),
             static_cast<QWidget *>(ui->accSettingEnvelopeFlag), static_cast<QWidget *>(ui->accSettingEnvelope)})
        form->setRowVisible(field, sorting);
    const bool lmtp = delivery == Delivery::Lmtp;
    // Over LMTP the SMTP host names the LMTP server.
    ui->accSettingSMTPHost->setPlaceholderText(lmtp ? tr("/var/run/dovecot/lmtp or host/port") : QString());

    // IDLE stalls every other account's polls: offered only to an account
    // on its own (one that has it keeps the box, to turn it off).
    QCheckBox *idle = ui->accSettingIdleFlag;
    const bool idleOffered = !idleStallsOthers || idle->isChecked();
    idle->setEnabled(idleOffered);
    idle->setToolTip(idleStallsOthers
            ? tr("The daemon waits for new mail on one account only, and polls no other account meanwhile: "
                 "offered only when this is the gateway's only account.")
            : tr("The daemon keeps the connection open and collects new mail as it arrives (IMAP IDLE). It "
                 "then polls no other account, so use it only for the gateway's only account."));
    updateLocalUserWarning();
}

void AccountSheet::showAdvanced(bool shown)
{
    const QSignalBlocker blocker(ui->accAdvancedBut);
    ui->accAdvancedBut->setChecked(shown);
    ui->accAdvancedBut->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    QScrollArea *area = ui->accAdvancedArea;
    if (area->isVisibleTo(this) == shown)
        return;
    // The options scroll within a part of the screen's height, so that the
    // sheet with them still fits on a small screen.
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    area->setMinimumHeight(std::min(ui->accAdvancedBox->sizeHint().height(), screen.height() / 3));
    area->setVisible(shown);
    // The sheet grows to hold the options, and shrinks back without them.
    if (isVisible()) {
        const int height = sizeHint().height();
        resize(width(), shown ? std::max(this->height(), height) : height);
    }
}

void AccountSheet::updateLocalUserWarning()
{
    if (refusalShown)
        return;
    const QString user = ui->accSettingLocalUser->text().trimmed();
    const bool delivering = ui->accSettingDelivery->currentIndex() != int(Delivery::SortByRecipient);
    const QString warning = delivering ? localUserWarning(user) : QString();
    colourSheetMessage(false);
    ui->accSheetMessage->setText(warning);
    ui->accSheetMessage->setVisible(!warning.isEmpty());
}

QWidget *AccountSheet::fieldNamedIn(const QString &message) const
{
    // The field checks name a field by its English label in quotes.
    const std::pair<const char *, QWidget *> fields[] = {
        {"Account name", ui->accSettingName},
        {"Server", ui->accSettingServer},
        {"User name", ui->accSettingUser},
        {"Password", ui->accSettingPass},
        {"Qvirtual prefix", ui->accSettingQVirtual},
        {"Envelope header", ui->accSettingEnvelope},
        {"Local domains", ui->accSettingDomains},
        {"SMTP host", ui->accSettingSMTPHost},
        {"Port", ui->accSettingPort},
        {"Certificate fingerprint", ui->accSettingFingerprint},
        {"Local user", ui->accSettingLocalUser},
        {"Delivery program", ui->accSettingMda},
        {"Folders", ui->accSettingFolders},
        {"Timeout", ui->accSettingTimeout},
        {"Fetch limit", ui->accSettingFetchLimit},
        {"Size limit", ui->accSettingSizeLimit},
        {"Antispam codes", ui->accSettingAntispam},
        {"SMTP name", ui->accSettingSmtpName},
        {"SMTP address", ui->accSettingSmtpAddress},
        {"TLS protocol", ui->accSettingSslProto},
        {"Certificate directory", ui->accSettingSslCertPath},
        {"Client certificate", ui->accSettingSslCert},
        {"Client key", ui->accSettingSslKey},
        {"Wait for new mail (idle)", ui->accSettingIdleFlag},
        {"Client ID", accSettingOAuthClientId},
        {"Client secret", accSettingOAuthClientSecret},
        {"Authorization URL", accSettingOAuthAuthUrl},
        {"Token URL", accSettingOAuthTokenUrl},
        {"Device URL", accSettingOAuthDeviceUrl},
        {"Scope", accSettingOAuthScope},
    };
    for (const auto &[label, field] : fields) {
        if (message.contains(QStringLiteral("\u201C%1\u201D").arg(utf8Text(label))))
            return field;
    }
    return nullptr;
}
