// SPDX-License-Identifier: GPL-3.0-or-later
#include "SignInDialog.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

SignInDialog::SignInDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("signInDialog"));
    // Window-modal blocks only the sheet's window, not the rest of the application.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Sign In"));
    auto *layout = new QVBoxLayout(this);

    message = new QLabel(this);
    message->setObjectName(QStringLiteral("signInMessage"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    layout->addWidget(message);

    // The page comes from the provider: shown as a link to itself, its text
    // escaped.
    pageLink = new QLabel(this);
    pageLink->setObjectName(QStringLiteral("signInPageLink"));
    // Rich text is needed for the anchor, so showCode escapes the address before it goes in.
    pageLink->setTextFormat(Qt::RichText);
    pageLink->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // A click on the link opens it through the desktop, without a slot here.
    pageLink->setOpenExternalLinks(true);
    pageLink->setAccessibleName(tr("Sign-in page"));
    layout->addWidget(pageLink);

    codeField = new QLabel(this);
    codeField->setObjectName(QStringLiteral("signInCode"));
    codeField->setTextFormat(Qt::PlainText);
    codeField->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    codeField->setAlignment(Qt::AlignCenter);
    QFont large = codeField->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    large.setBold(true);
    large.setFamily(QStringLiteral("monospace"));
    codeField->setFont(large);
    codeField->setAccessibleName(tr("Code"));
    layout->addWidget(codeField);

    expiryField = new QLabel(this);
    expiryField->setObjectName(QStringLiteral("signInExpiry"));
    expiryField->setTextFormat(Qt::PlainText);
    expiryField->setWordWrap(true);
    layout->addWidget(expiryField);

    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("signInProgress"));
    // A range of 0..0 turns the bar into a busy indicator with no percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setAccessibleName(tr("Waiting for the sign-in"));
    layout->addWidget(progress);

    auto *buttons = new QHBoxLayout;
    copyBut = new QPushButton(tr("&Copy Code"), this);
    copyBut->setObjectName(QStringLiteral("signInCopyBut"));
    openBut = new QPushButton(tr("&Open Page"), this);
    openBut->setObjectName(QStringLiteral("signInOpenBut"));
    cancelBut = new QPushButton(tr("Cancel"), this);
    cancelBut->setObjectName(QStringLiteral("signInCancelBut"));
    // With auto-default off, no button becomes the default by taking focus, so Return does not
    // press whichever of them has focus.
    for (QPushButton *button : {copyBut, openBut, cancelBut})
        button->setAutoDefault(false);
    buttons->addWidget(copyBut);
    buttons->addWidget(openBut);
    buttons->addStretch(1);
    buttons->addWidget(cancelBut);
    layout->addLayout(buttons);

    // Copies the code as shown, which is the one from the latest showCode call.
    connect(copyBut, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(codeField->text()); });
    connect(openBut, &QPushButton::clicked, this, &SignInDialog::openPage);
    connect(cancelBut, &QPushButton::clicked, this, &QDialog::reject);
}

void SignInDialog::showWaitingForBrowser()
{
    message->setText(tr("Waiting for the browser\u2026\n\nSign in on the page that opened in your web browser. "
                        "This closes by itself when the sign-in ends."));
    // The two modes share one dialog: this hides what showCode shows, and showCode shows it again,
    // so a dialog can move from one to the other.
    for (QWidget *part : {static_cast<QWidget *>(pageLink), static_cast<QWidget *>(codeField),
             static_cast<QWidget *>(expiryField), static_cast<QWidget *>(copyBut), static_cast<QWidget *>(openBut)})
        part->setVisible(false);
    progress->setVisible(true);
    // open() shows the dialog window-modal and returns at once; the caller's code keeps running
    // while it is up.
    open();
    cancelBut->setFocus();
}

void SignInDialog::showCode(const QUrl &page, const QString &code, const QUrl &pageWithCode, int expiresInSeconds)
{
    message->setText(tr("Open this page in a web browser, on this or any other device, and enter the code:"));
    const QString address = page.toString(QUrl::FullyEncoded);
    // The fully encoded address is escaped both as the link target and as the shown text, so the
    // provider's page cannot add markup.
    pageLink->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), address.toHtmlEscaped()));
    codeField->setText(code);
    // Rounds up to whole minutes: 61 s gives 2 min and 600 s gives 10 min; zero or less shows no
    // expiry at all.
    const int minutes = (expiresInSeconds + 59) / 60;
    expiryField->setText(expiresInSeconds > 0 ? tr("The code is valid for %1 min.").arg(minutes) : QString());
    // Open Page falls back to the bare page when the provider gave no usable page with the code.
    pageToOpen = pageWithCode.isValid() && !pageWithCode.isEmpty() ? pageWithCode : page;
    for (QWidget *part : {static_cast<QWidget *>(pageLink), static_cast<QWidget *>(codeField),
             static_cast<QWidget *>(copyBut), static_cast<QWidget *>(openBut), static_cast<QWidget *>(progress)})
        part->setVisible(true);
    expiryField->setVisible(expiresInSeconds > 0);
    open();
    copyBut->setFocus();
    // A screen reader reads the code out.
    QAccessibleEvent shown(codeField, QAccessible::Alert);
    QAccessible::updateAccessibility(&shown);
}

void SignInDialog::dismiss()
{
    // Hides without going through reject(), so Cancel's path, on which the sheet stops the
    // sign-in, is not taken; result() then reads Accepted.
    hide();
    setResult(QDialog::Accepted);
}

void SignInDialog::openPage()
{
    // An empty QUrl is invalid, so before any showCode the button does nothing.
    if (pageToOpen.isValid())
        QDesktopServices::openUrl(pageToOpen);
}
