/*
 * Builds QMessageBox alert panels whose buttons each carry an integer return code in a dynamic
 * property, and reads back the code of the button that closed them. getAlertPanel creates the box
 * with a style icon and up to three buttons. runAlertPanel shows it application-modally and
 * deletes it once the code is read. beginSheet shows it window-modally and hands the code to a
 * callback. setDefaultReturn picks the default button by its code after construction.
 */
#include "platform/AlertPanel.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace alertpanel {

namespace {
// Property name under which addButton stores each button's code; setDefaultReturn and returnCodeOf
// read it back.
const char kReturnCode[] = "returnCode";

QPushButton *addButton(QMessageBox *box, const QString &title, QMessageBox::ButtonRole role, int code)
{
    QPushButton *b = box->addButton(title, role);
    b->setProperty(kReturnCode, code);
    return b;
}
} // namespace

// The caller owns the returned box. An empty default title becomes "OK", and empty alternate or
// other titles add no button.
QMessageBox *getAlertPanel(AlertStyle style, const QString &title, const QString &message,
                           const QString &defaultButton, const QString &alternateButton,
                           const QString &otherButton, QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    switch (style) {
    case AlertStyle::Plain:
        box->setIcon(QMessageBox::Warning);
        break;
    case AlertStyle::Informational:
        box->setIcon(QMessageBox::Information);
        break;
    case AlertStyle::Critical:
        box->setIcon(QMessageBox::Critical);
        break;
    case AlertStyle::Question:
        box->setIcon(QMessageBox::Question);
        break;
    }
    box->setWindowTitle(title);
    box->setText(title);
    if (!message.isEmpty())
        box->setInformativeText(message);
    box->setTextFormat(Qt::PlainText);

    QPushButton *def = addButton(box, defaultButton.isEmpty() ? QStringLiteral("OK") : defaultButton,
                                 QMessageBox::AcceptRole, NSAlertDefaultReturn);
    box->setDefaultButton(def);
    // The roles place the buttons in the desktop's order: "Cancel" is the
    // rejecting button, a second choice beside it ("Don't Save") the
    // destructive one.
    const auto roleOf = [&](const QString &titleOfButton, bool alone) {
        if (titleOfButton == QLatin1String("Cancel"))
            return QMessageBox::RejectRole;
        // With alternate "Don't Save" and no other button, the alternate rejects; once an other
        // button exists, the alternate becomes destructive.
        return alone ? QMessageBox::RejectRole : QMessageBox::DestructiveRole;
    };
    QPushButton *escape = nullptr;
    if (!alternateButton.isEmpty())
        escape = addButton(box, alternateButton, roleOf(alternateButton, otherButton.isEmpty()),
                           NSAlertAlternateReturn);
    // With alternate "Don't Save" and other "Revert", neither is "Cancel", so the escape button
    // ends as "Revert", the last one added.
    if (!otherButton.isEmpty())
        escape = addButton(box, otherButton, roleOf(otherButton, false), NSAlertOtherReturn);
    // Escape presses the button that leaves things as they are: "Cancel"
    // where a panel has one, the only button otherwise.
    for (QAbstractButton *b : box->buttons()) {
        if (b->text() == QLatin1String("Cancel"))
            escape = static_cast<QPushButton *>(b);
    }
    // A panel with only the default button escapes to that button.
    box->setEscapeButton(escape ? escape : def);
    return box;
}

// Every matching button becomes default in turn, so the last match wins; with no match, the
// default is left unchanged.
void setDefaultReturn(QMessageBox *panel, int returnCode)
{
    for (QAbstractButton *b : panel->buttons()) {
        auto *push = qobject_cast<QPushButton *>(b);
        if (push && b->property(kReturnCode).toInt() == returnCode)
            panel->setDefaultButton(push);
    }
}

int returnCodeOf(QMessageBox *panel)
{
    QAbstractButton *b = panel->clickedButton();
    // A close with no clicked button, or a button without a stored code, counts as
    // NSAlertOtherReturn.
    if (!b || !b->property(kReturnCode).isValid())
        return NSAlertOtherReturn;
    return b->property(kReturnCode).toInt();
}

int runAlertPanel(AlertStyle style, const QString &title, const QString &message,
                  const QString &defaultButton, const QString &alternateButton, const QString &otherButton)
{
    QMessageBox *box = getAlertPanel(style, title, message, defaultButton, alternateButton, otherButton);
    box->setWindowModality(Qt::ApplicationModal);
    // exec blocks in a local event loop until the box closes. The code must be read before delete,
    // because the clicked button is destroyed with the box.
    box->exec();
    const int code = returnCodeOf(box);
    delete box;
    return code;
}

int NSRunCriticalAlertPanel(const QString &title, const QString &message, const QString &defaultButton,
                            const QString &alternateButton, const QString &otherButton)
{
    return runAlertPanel(AlertStyle::Critical, title, message, defaultButton, alternateButton, otherButton);
}

int NSRunInformationalAlertPanel(const QString &title, const QString &message, const QString &defaultButton,
                                 const QString &alternateButton, const QString &otherButton)
{
    return runAlertPanel(AlertStyle::Informational, title, message, defaultButton, alternateButton,
                         otherButton);
}

void beginSheet(QMessageBox *panel, QWidget *window, std::function<void(int)> didEnd)
{
    if (window && panel->parentWidget() != window)
        panel->setParent(window, panel->windowFlags());
    panel->setWindowModality(Qt::WindowModal);
    // Using panel as the context drops the connection if the panel dies first. The code is read
    // before deleteLater, and the deferred delete keeps the panel valid while didEnd runs.
    QObject::connect(panel, &QMessageBox::finished, panel, [panel, didEnd = std::move(didEnd)](int) {
        const int code = returnCodeOf(panel);
        panel->hide();
        panel->deleteLater();
        if (didEnd)
            didEnd(code);
    });
    // open returns at once; the result arrives later through finished.
    panel->open();
}

} // namespace alertpanel
