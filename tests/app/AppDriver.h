// SPDX-License-Identifier: GPL-3.0-or-later
// Driving the application's widgets from a test: one application object per
// process, a poller that answers alert panels and sheets the way a user
// would (by pressing one of their buttons) for tests about what an alert
// shows, and waiting with the event loop served. A test about the answer
// alone sets it beforehand with alerts::setNextAnswer.
#pragma once

#include "Alerts.h"
#include "Application.h"

#include <QAccessible>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

class QTableView;

#include <functional>

namespace apptest {

// The process's application object, made on first use.
Application &application();

struct SeenAlert {
    QString title;
    QString message;
    QStringList buttons;
    bool sheet = false; // window-modal on a parent window
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString defaultButton;    // the one Return presses
    bool plainMessage = true; // the message is shown as plain text, never as markup
    // Each button's title with its role (placing it in the desktop's order).
    QList<QPair<QString, QMessageBox::ButtonRole>> roles;
    // What a screen reader is told: the panel's role and name, and the
    // text of each of its parts (labels and buttons), in their order.
    QAccessible::Role accessibleRole = QAccessible::NoRole;
    QString accessibleName;
    QStringList accessibleTexts;
};

// Answers every alert panel that becomes the active modal widget: records
// it, then presses the button that `choose` names (the default button when
// `choose` is empty or answers an empty text).
class AlertAnswerer : public QObject {
public:
    explicit AlertAnswerer(std::function<QString(const SeenAlert &)> choose = {});
    QList<SeenAlert> seen;
    QStringList titles() const;

private:
    void poll();
    std::function<QString(const SeenAlert &)> choose;
    QTimer timer;
};

// Checks what the account list draws: one visible, non-empty row inside
// the viewport for each name, top to bottom in this order, each showing its
// name (gtest expectations; the window must be shown).
void expectAccountRows(QTableView *table, const QStringList &names);

// Serves the event loop until `done` answers true or `ms` have passed.
bool waitFor(const std::function<bool()> &done, int ms = 5000);

// Serves the event loop until `count` alerts answered through
// alerts::setNextAnswer have ended (their replies given), or `ms` have
// passed; answers the alerts ended so far, oldest first.
QList<alerts::Answered> answeredAlerts(int count = 1, int ms = 5000);

} // namespace apptest
