#pragma once

#include <QString>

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
enum class Reply { Default = 1, Alternate = 0, Other = -1 };

enum class Icon { Warning, Information, Critical, Question };

// Builds an alert (not shown). Empty button titles leave that button out;
// an empty default title gives "OK".
QMessageBox *create(Icon icon, const QString &title, const QString &message, const QString &defaultButton,
                    const QString &alternateButton = {}, const QString &otherButton = {},
                    QWidget *parent = nullptr);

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

// Makes the button that answers `reply` the one Return presses.
void setDefault(QMessageBox *alert, Reply reply);

// The button that ended the alert; Other when none did.
Reply replyOf(QMessageBox *alert);

} // namespace alerts
