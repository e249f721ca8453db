#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

// Alert panels: a title (the bold text), a message and up to three buttons.
// The default button ends the panel with 1, the alternate with 0 and the
// other with -1. Panels run either application-modal (run*) or as a sheet:
// window-modal on a window, reporting their return code to an end handler.
namespace alertpanel {

inline constexpr int NSAlertDefaultReturn = 1;
inline constexpr int NSAlertAlternateReturn = 0;
inline constexpr int NSAlertOtherReturn = -1;

enum class AlertStyle { Plain, Informational, Critical, Question };

// Builds a panel (not shown). Empty button titles leave that button out; an
// empty default title gives "OK". Each button carries its return code in
// the dynamic property "returnCode".
QMessageBox *getAlertPanel(AlertStyle style, const QString &title, const QString &message,
                           const QString &defaultButton, const QString &alternateButton = {},
                           const QString &otherButton = {}, QWidget *parent = nullptr);

// Application-modal panels: block until a button is pressed.
int runAlertPanel(AlertStyle style, const QString &title, const QString &message,
                  const QString &defaultButton, const QString &alternateButton = {},
                  const QString &otherButton = {});
int NSRunCriticalAlertPanel(const QString &title, const QString &message, const QString &defaultButton,
                            const QString &alternateButton = {}, const QString &otherButton = {});
int NSRunInformationalAlertPanel(const QString &title, const QString &message, const QString &defaultButton,
                                 const QString &alternateButton = {}, const QString &otherButton = {});

// Shows `panel` as a sheet on `window` and returns at once. When a button
// ends it, the panel is hidden and `didEnd` receives the return code; the
// panel is deleted afterwards.
void beginSheet(QMessageBox *panel, QWidget *window, std::function<void(int)> didEnd);

// Makes the button that ends the panel with `returnCode` its default (the
// one Return presses).
void setDefaultReturn(QMessageBox *panel, int returnCode);

// The return code of a panel's button, or -1 for none.
int returnCodeOf(QMessageBox *panel);

} // namespace alertpanel
