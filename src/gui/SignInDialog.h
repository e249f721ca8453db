// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QProgressBar;
class QPushButton;

// What the account sheet shows while an OAuth2 sign-in runs, window-modal
// on the sheet: either a wait for the desktop's browser, or the page and
// the code of a sign-in with a code (the device grant), with buttons to
// copy the code and open the page. Cancel rejects the dialog; the sheet
// then stops the sign-in. The dialog never holds a token.
class SignInDialog : public QDialog {
    Q_OBJECT
public:
    explicit SignInDialog(QWidget *parent);

    // "Waiting for the browser…" with Cancel.
    void showWaitingForBrowser();
    // The page to open (as a link) and the code to enter there (large and
    // selectable); `pageWithCode`, where the provider gives one, is what
    // Open Page opens.
    void showCode(const QUrl &page, const QString &code, const QUrl &pageWithCode, int expiresInSeconds);
    // Hides the dialog without rejecting it (the sign-in ended by itself).
    void dismiss();

private:
    void openPage();

    QLabel *message = nullptr;
    QLabel *pageLink = nullptr;
    QLabel *codeField = nullptr;
    QLabel *expiryField = nullptr;
    QProgressBar *progress = nullptr;
    QPushButton *copyBut = nullptr;
    QPushButton *openBut = nullptr;
    QPushButton *cancelBut = nullptr;
    QUrl pageToOpen;
};
