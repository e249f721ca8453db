// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountSheet.h"
#include "AccountRecords.h"
#include "SettingsKeys.h"
#include "Utf8Text.h"

#include "AccountValidation.h"
#include "SettingsStore.h"
#include "SystemBeep.h"

#include "ui_AccountSheet.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include <utility>

AccountSheet::AccountSheet(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::AccountSheet>())
{
    ui->setupUi(this);
    setWindowModality(Qt::WindowModal);

    connect(ui->accOKBut, &QPushButton::clicked, this, &AccountSheet::confirm);
    connect(ui->accCancelBut, &QPushButton::clicked, this, &QDialog::reject);
    for (QCheckBox *box : {ui->accSettingQMailFlag, ui->accSettingEnvelopeFlag, ui->accSettingKeepFlag,
             ui->accSettingFetchAllFlag, ui->accSettingSSLFlag})
        connect(box, &QCheckBox::clicked, this, [this, box] { adjustControls(box); });
    // Touching the envelope box makes the record name the header it shows.
    connect(ui->accSettingEnvelopeFlag, &QCheckBox::clicked, this, [this] { namesStandardEnvelope = true; });
    connect(ui->accSettingProtocol, &QComboBox::currentIndexChanged, this, [this] { updatePortPlaceholder(); });
    connect(ui->accTestBut, &QPushButton::clicked, this, &AccountSheet::testAccount);
    connect(ui->accTestCancelBut, &QPushButton::clicked, this, &AccountSheet::cancelAccountTest);

    // Screen readers: the pop-up is announced by what it is, not by its
    // value.
    ui->accSettingProtocol->setAccessibleName(tr("Protocol"));
    // A message never moves a control: the message line and the test's
    // outcome each have a fixed room of a few lines, there whether they
    // show text or not; a longer text scrolls within it. What room the
    // sheet has to spare goes below the message, not between the fields.
    const int line = fontMetrics().lineSpacing();
    const auto reserveRoom = [this, line](QLabel *label, QLayout *layout, int lines) {
        auto *room = new QScrollArea(this);
        room->setObjectName(label->objectName() + QStringLiteral("Room"));
        room->setFrameShape(QFrame::NoFrame);
        room->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        room->setWidgetResizable(true);
        room->setFixedHeight(lines * line + 2);
        room->viewport()->setAutoFillBackground(false);
        delete layout->replaceWidget(label, room);
        room->setWidget(label);
        label->setAutoFillBackground(false);
        return room;
    };
    QScrollArea *messageRoom = reserveRoom(ui->accSheetMessage, ui->sheetLayout, 3);
    reserveRoom(ui->accTestOutcome, ui->securityLayout, 3);
    ui->sheetLayout->insertStretch(ui->sheetLayout->indexOf(messageRoom) + 1, 1);
    connect(ui->accSettingPort, &QLineEdit::textChanged, this, [this] { updateTlsHint(); });
    connect(ui->accSettingSSLFlag, &QCheckBox::toggled, this, [this] { updateTlsHint(); });
    // A certificate the test refused: the administrator who trusts it puts
    // its fingerprint into the field with one click.
    connect(ui->accUseFingerprintBut, &QPushButton::clicked, this, [this] {
        ui->accSettingFingerprint->setText(offeredFingerprint);
        ui->accUseFingerprintBut->setVisible(false);
        ui->accTestOutcome->setText(tr("The fingerprint %1 is in the field “Certificate fingerprint”: "
                                       "test the account again, then press OK.")
                                        .arg(offeredFingerprint));
    });
    connect(ui->accSettingLocalUser, &QLineEdit::textChanged, this, [this] { updateLocalUserWarning(); });
    setUpOptions();
    setUpOAuth();
}

AccountSheet::~AccountSheet() = default;

void AccountSheet::fillForNewAccount()
{
    fillOAuth(AccountFields {});
    sheetNotice.clear();
    for (QLineEdit *field : {ui->accSettingName, ui->accSettingServer, ui->accSettingUser, ui->accSettingPass,
             ui->accSettingQVirtual, ui->accSettingDomains, ui->accSettingSMTPHost})
        field->clear();
    ui->accSettingQMailFlag->setChecked(false);
    ui->accSettingEnvelopeFlag->setChecked(true);
    ui->accSettingEnvelope->setText(QStringLiteral("Received:"));
    namesStandardEnvelope = true;
    ui->accSettingKeepFlag->setChecked(false);
    ui->accSettingFetchAllFlag->setChecked(false);
    ui->accSettingProtocol->setCurrentIndex(0);
    ui->accSettingSSLFlag->setChecked(false);
    ui->accSettingPort->clear();
    ui->accSettingFingerprint->clear();
    fillOptions(AccountFields {});
    fillOAuth(AccountFields {});
}

void AccountSheet::fillFromRecord(const QVariantMap &record)
{
    fillOAuth(AccountFields {});
    const auto text = [&record](const char *key) { return record.value(QString::fromLatin1(key)).toString(); };
    const auto flag = [&record](const char *key) { return record.value(QString::fromLatin1(key)).toBool(); };
    ui->accSettingName->setText(text("name"));
    ui->accSettingServer->setText(text("server"));
    ui->accSettingUser->setText(text("user"));
    // A stored password that does not turn back into text (saved on another
    // system, say) is not shown as a row of odd characters: the field stays
    // empty and the sheet asks for the password again.
    QString pass = text("pass");
    const bool readable = obsficateString(pass) && !holdsControlCharacter(pass);
    ui->accSettingPass->setText(readable ? pass : QString());
    sheetNotice = readable ? QString()
                           : tr("The stored password of this account could not be read back (it may have been "
                                "saved on another system). Please type the password again.");
    ui->accSettingQMailFlag->setChecked(flag("qmailflag"));
    if (record.contains(accountkey::kQvirtual))
        ui->accSettingQVirtual->setText(text("qvirtual"));
    if (record.contains(accountkey::kEnvelopeFlag))
        ui->accSettingEnvelopeFlag->setChecked(flag("envelopeflag"));
    if (record.contains(accountkey::kEnvelope))
        ui->accSettingEnvelope->setText(text("envelope"));
    namesStandardEnvelope = flag("envelopenamed");
    ui->accSettingDomains->setText(text("domains"));
    ui->accSettingSMTPHost->setText(text("smtphost"));
    ui->accSettingKeepFlag->setChecked(flag("keepflag"));
    ui->accSettingFetchAllFlag->setChecked(flag("fetchallflag"));
    ui->accSettingProtocol->setCurrentIndex(record.value(accountkey::kProtocol).toInt());
    // The security keys are optional: absent means off, default, none.
    ui->accSettingSSLFlag->setChecked(flag("ssl"));
    const qint64 port = record.value(accountkey::kPort).toLongLong();
    ui->accSettingPort->setText(port > 0 ? QString::number(port) : QString());
    ui->accSettingFingerprint->setText(text("sslfingerprint"));
    const AccountFields fields = gateway::fieldsFromRecord(record);
    fillOptions(fields);
    fillOAuth(fields);
}

void AccountSheet::openAccountSheet()
{
    // The envelope field is free text exactly while neither the qmail nor
    // the envelope box is ticked.
    ui->accSettingEnvelope->setEnabled(
        !ui->accSettingQMailFlag->isChecked() && !ui->accSettingEnvelopeFlag->isChecked());
    colourSheetMessage(true);
    ui->accSheetMessage->setText(sheetNotice);
    ui->accSheetMessage->setVisible(!sheetNotice.isEmpty());
    refusalShown = !sheetNotice.isEmpty();
    sheetNotice.clear();
    ui->accTestOutcome->clear();
    ui->accTestOutcome->setProperty("tlsHint", false);
    offeredFingerprint.clear();
    ui->accUseFingerprintBut->setVisible(false);
    updateTlsHint();
    updateLocalUserWarning();
    sheetOpen = true;
    if (!sheetGeometry.isEmpty())
        restoreGeometry(sheetGeometry);
    open();
    ui->accSettingName->setFocus();
}

void AccountSheet::confirm()
{
    if (!sheetOpen)
        return;
    // Refuse what the daemon could not use: the sheet stays open with
    // everything typed, and says which field is wrong.
    const std::optional<QVariantMap> edited = record();
    if (!edited)
        return;
    // A test still running ends with the sheet, before the account is
    // stored.
    cancelAccountTest();
    sheetOpen = false;
    emit recordAccepted(*edited);
    accept();
}

void AccountSheet::done(int result)
{
    cancelAccountTest();
    cancelSignIn();
    sheetOpen = false;
    sheetGeometry = saveGeometry();
    QDialog::done(result);
}

void AccountSheet::colourSheetMessage(bool refusal)
{
    // On a light window dark red or dark amber, on a dark one light red or
    // light amber: each at least 4.5:1 against the window's colour.
    QLabel *label = ui->accSheetMessage;
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const char *colour = refusal ? (dark ? "#ff8a80" : "#b00000") : (dark ? "#ffcc80" : "#7a4300");
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

void AccountSheet::showSheetMessage(const QString &message)
{
    colourSheetMessage(true);
    refusalShown = true;
    ui->accSheetMessage->setText(message);
    ui->accSheetMessage->setVisible(true);
    // The field the message names takes the focus (the advanced options
    // open when it is one of them), and a screen reader reads the message
    // out.
    if (QWidget *named = fieldNamedIn(message)) {
        if (ui->accAdvancedBox->isAncestorOf(named)) {
            showAdvanced(true);
            ui->accAdvancedArea->ensureWidgetVisible(named);
        }
        named->setFocus(Qt::OtherFocusReason);
        // A line break shows as a blank in a one-line field: select the
        // first one, so that the user sees where it is.
        if (auto *field = qobject_cast<QLineEdit *>(named)) {
            const QString text = field->text();
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (holdsControlCharacter(text.mid(i, 1))) {
                    field->setSelection(int(i), 1);
                    ui->accSheetMessage->setText(
                        message + tr(" It shows as a blank and is selected in the field: type over it."));
                    break;
                }
            }
        }
    }
    QAccessibleEvent alert(ui->accSheetMessage, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    SystemBeep::beep();
}

std::optional<QVariantMap> AccountSheet::record()
{
    AccountFields f;
    f.name = ui->accSettingName->text();
    f.server = ui->accSettingServer->text();
    f.user = ui->accSettingUser->text();
    f.plainPassword = ui->accSettingPass->text();
    f.qmail = ui->accSettingQMailFlag->isChecked();
    f.qvirtual = ui->accSettingQVirtual->text();
    f.defaultEnvelope = ui->accSettingEnvelopeFlag->isChecked();
    f.envelope = ui->accSettingEnvelope->text();
    f.domains = ui->accSettingDomains->text();
    f.smtphost = ui->accSettingSMTPHost->text();
    f.keep = ui->accSettingKeepFlag->isChecked();
    f.fetchAll = ui->accSettingFetchAllFlag->isChecked();
    f.protocol = ui->accSettingProtocol->currentIndex();
    f.ssl = ui->accSettingSSLFlag->isChecked();
    f.port = ui->accSettingPort->text();
    f.fingerprint = ui->accSettingFingerprint->text();
    f.namesStandardEnvelope = namesStandardEnvelope;
    readOptions(&f);
    readOAuth(&f);
    QString problem;
    std::optional<QVariantMap> record = accountRecord(f, &problem);
    if (!record) {
        showSheetMessage(problem);
        return std::nullopt;
    }
    ui->accSheetMessage->clear();
    ui->accSheetMessage->setVisible(false);
    refusalShown = false;
    updateLocalUserWarning();
    return record;
}

void AccountSheet::showAccountTestRunning(bool running)
{
    ui->accTestBut->setEnabled(!running);
    ui->accTestProgress->setVisible(running);
    ui->accTestCancelBut->setVisible(running);
}

void AccountSheet::testAccount()
{
    if (!sheetOpen || isTestingAccount())
        return;
    const std::optional<QVariantMap> tested = record();
    if (!tested)
        return;
    if (!accountTester) {
        accountTester = std::make_unique<AccountTester>();
        connect(accountTester.get(), &AccountTester::finished, this, &AccountSheet::accountTestDidEnd);
    }
    testedAccountName = ui->accSettingName->text();
    if (!accountTester->start(*tested, postmaster)) {
        ui->accTestOutcome->setText(accountTester->outcomeLine());
        return;
    }
    ui->accTestOutcome->setText(tr("Testing\u2026"));
    ui->accTestOutcome->setProperty("tlsHint", false);
    ui->accUseFingerprintBut->setVisible(false);
    showAccountTestRunning(true);
}

void AccountSheet::cancelAccountTest()
{
    if (accountTester)
        accountTester->cancel();
}

void AccountSheet::accountTestDidEnd(AccountTester::Outcome outcome, const QString &result)
{
    showAccountTestRunning(false);
    QString line = result;
    offeredFingerprint.clear();
    if (outcome == AccountTester::Outcome::CertificateError) {
        const QString hint = certificatePinHint(accountTester->transcript());
        if (!hint.isEmpty())
            line += QLatin1Char('\n') + hint;
        offeredFingerprint = certificateFingerprint(accountTester->transcript());
    }
    ui->accUseFingerprintBut->setVisible(!offeredFingerprint.isEmpty());
    ui->accTestOutcome->setText(line);
    QString transcript = accountTester->transcript();
    if (!transcript.isEmpty() && !transcript.endsWith(QLatin1Char('\n')))
        transcript += QLatin1Char('\n');
    emit accountTested(tr("Test of account \"%1\": %2\n%3").arg(testedAccountName, line, transcript));
}

void AccountSheet::adjustControls(const QCheckBox *clicked)
{
    // 1. Keep and fetch-all exclude each other.
    ui->accSettingKeepFlag->setEnabled(!ui->accSettingFetchAllFlag->isChecked());
    ui->accSettingFetchAllFlag->setEnabled(!ui->accSettingKeepFlag->isChecked());
    // 2. qvirtual only for qmail; the envelope box only without it.
    ui->accSettingQVirtual->setEnabled(ui->accSettingQMailFlag->isChecked());
    ui->accSettingEnvelopeFlag->setEnabled(!ui->accSettingQMailFlag->isChecked());
    // 3. qmail fixes the envelope header; unticking it goes back to Received:.
    if (ui->accSettingQMailFlag->isChecked()) {
        ui->accSettingEnvelopeFlag->setChecked(false);
        ui->accSettingEnvelope->setText(QStringLiteral("Delivered-To:"));
        ui->accSettingEnvelope->setEnabled(false);
    } else if (clicked == ui->accSettingQMailFlag) {
        ui->accSettingEnvelopeFlag->setChecked(true);
        ui->accSettingEnvelope->setText(QStringLiteral("Received:"));
        ui->accSettingEnvelope->setEnabled(false);
    }
    // 4. The envelope box: the standard header, or a header of one's own.
    if (clicked == ui->accSettingEnvelopeFlag) {
        if (ui->accSettingEnvelopeFlag->isChecked()) {
            ui->accSettingEnvelope->setText(QStringLiteral("Received:"));
            ui->accSettingEnvelope->setEnabled(false);
        } else {
            ui->accSettingEnvelope->setEnabled(true);
        }
    }
    // 5. The port field's placeholder follows the SSL/TLS box.
    updatePortPlaceholder();
}

void AccountSheet::updateTlsHint()
{
    const QString port = ui->accSettingPort->text().trimmed();
    const bool tlsPort = port == QLatin1String("993") || port == QLatin1String("995");
    QLabel *outcome = ui->accTestOutcome;
    const QString hint =
        tr("Port %1 expects SSL/TLS from the first byte: tick \u201CUse SSL/TLS\u201D, or the server will not answer.");
    const bool showing = outcome->property("tlsHint").toBool();
    if (tlsPort && !ui->accSettingSSLFlag->isChecked()) {
        outcome->setText(hint.arg(port));
        outcome->setProperty("tlsHint", true);
    } else if (showing) {
        outcome->clear();
        outcome->setProperty("tlsHint", false);
    }
}

void AccountSheet::updatePortPlaceholder()
{
    // An empty port means the protocol's default: with SSL/TLS its TLS port.
    const QString tlsPort = tlsPortForProtocol(ui->accSettingProtocol->currentIndex());
    ui->accSettingPort->setPlaceholderText(
        ui->accSettingSSLFlag->isChecked() && !tlsPort.isEmpty() ? tlsPort : tr("default"));
}
