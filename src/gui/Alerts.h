// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

// Alerts: a title (the bold text), a message and up to three buttons, built
// on QMessageBox. The default button is the one Return presses; Escape
// presses "Cancel" where an alert has one, else its only button. An alert
// runs either application-modal (exec and the shortcuts below) or
// window-modal on a window (open), reporting which button ended it.
namespace alerts {

// Which button ended an alert. The values are what the console log prints
// for them.
// The title of the button that leaves things as they are, in the window's
// language; a panel with it gives it the Escape key.
QString cancelTitle();

enum class Reply { Default = 1, Alternate = 0, Other = -1 };

enum class Icon { Warning, Information, Critical, Question };

// Builds an alert (not shown). Empty button titles leave that button out;
// an empty default title gives "OK".
QMessageBox *create(Icon icon, const QString &title, const QString &message, const QString &defaultButton,
    const QString &alternateButton = {}, const QString &otherButton = {}, QWidget *parent = nullptr);

// Application-modal: shows the alert, waits for a button and deletes it.
Reply exec(QMessageBox *alert);
Reply warning(const QString &title, const QString &message, const QString &defaultButton,
    const QString &alternateButton = {}, const QString &otherButton = {});
Reply critical(const QString &title, const QString &message, const QString &defaultButton,
    const QString &alternateButton = {}, const QString &otherButton = {});
Reply information(const QString &title, const QString &message, const QString &defaultButton,
    const QString &alternateButton = {}, const QString &otherButton = {});

// Window-modal on `window`: shows the alert and returns at once. When a
// button ends it, the alert is hidden, `finished` hears which button it
// was, and the alert is deleted afterwards.
void open(QMessageBox *alert, QWidget *window, std::function<void(Reply)> finished);

// A short title for the alert's title bar, where a whole question would be
// cut off; the question stays the alert's bold text.
void setCaption(QMessageBox *alert, const QString &caption);

// Makes the button that answers `reply` the one Return presses.
void setDefault(QMessageBox *alert, Reply reply);

// The button that ended the alert; Other when none did.
Reply replyOf(QMessageBox *alert);

// For tests: the next alert is not shown but ends with `reply`, as if that
// button had been pressed (Other: closed without a button), and is
// recorded. Each call answers one alert; several calls answer the next
// alerts in turn. An application-modal alert returns the reply at once; a
// window-modal one reports it from the event loop, as a shown one would.
void setNextAnswer(Reply reply);

// An alert ended by setNextAnswer: what it said and offered.
struct Answered {
    QString title;
    QString caption; // the title bar's
    QString message;
    QStringList buttons;
    bool onWindow = false; // window-modal on a window
    Reply reply = Reply::Other;
};

// The alerts ended by setNextAnswer since the last call, oldest first.
QList<Answered> takeAnswered();

// Drops the answers no alert has used; answers how many there were.
int dropNextAnswers();

} // namespace alerts
