// Driving the application's widgets from a test: one application object per
// process, a poller that answers alert panels and sheets the way a user
// would (by pressing one of their buttons), and waiting with the event loop
// served.
#pragma once

#include "Application.h"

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
    QString defaultButton; // the one Return presses
    bool plainMessage = true; // the message is shown as plain text, never as markup
    // Each button's title with its role (placing it in the desktop's order).
    QList<QPair<QString, QMessageBox::ButtonRole>> roles;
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

} // namespace apptest
