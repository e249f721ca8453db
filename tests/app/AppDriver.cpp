// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QThread>

#include <gtest/gtest.h>

namespace apptest {

Application &application()
{
    // QApplication keeps references to argc and argv, so they are static.
    static int argc = 1;
    static char name[] = "CorvaneGateway";
    static char *argv[] = {name, nullptr};
    // The application is created once and never deleted, and every test in the process shares it.
    static Application *app = new Application(argc, argv);
    return *app;
}

// Checks every 20 ms for a modal message box, records what it shows and presses a button; the
// choose function may pick the button from what was seen.
AlertAnswerer::AlertAnswerer(std::function<QString(const SeenAlert &)> c)
    : choose(std::move(c))
{
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
    timer.start();
}

QStringList AlertAnswerer::titles() const
{
    QStringList out;
    for (const SeenAlert &a : seen)
        out << a.title;
    return out;
}

void AlertAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    // The property marks a box as answered, so a box that stays open over several polls is
    // recorded and pressed only once.
    if (!box || !box->isVisible() || box->property("apptestAnswered").toBool())
        return;
    box->setProperty("apptestAnswered", true);
    SeenAlert alert;
    alert.title = box->text();
    alert.message = box->informativeText();
    // plainMessage is cleared when the label showing the informative text does not use plain-text
    // format.
    for (const QLabel *label : box->findChildren<QLabel *>()) {
        if (label->text() == alert.message && label->textFormat() != Qt::PlainText)
            alert.plainMessage = false;
    }
    for (QAbstractButton *b : box->buttons())
        alert.buttons << b->text();
    // A window-modal box counts as a sheet.
    alert.sheet = box->windowModality() == Qt::WindowModal;
    alert.icon = box->icon();
    if (box->defaultButton())
        alert.defaultButton = box->defaultButton()->text();
    for (QAbstractButton *b : box->buttons())
        alert.roles.append({b->text(), box->buttonRole(b)});
    if (QAccessibleInterface *a = QAccessible::queryAccessibleInterface(box)) {
        alert.accessibleRole = a->role();
        alert.accessibleName = a->text(QAccessible::Name);
        // Walks the accessible tree depth-first, skipping invisible parts and collecting every
        // non-empty name; std::function lets the lambda call itself.
        const std::function<void(QAccessibleInterface *)> collect = [&](QAccessibleInterface *parent) {
            for (int i = 0; i < parent->childCount(); ++i) {
                QAccessibleInterface *part = parent->child(i);
                if (!part || part->state().invisible)
                    continue;
                if (!part->text(QAccessible::Name).isEmpty())
                    alert.accessibleTexts << part->text(QAccessible::Name);
                collect(part);
            }
        };
        collect(a);
    }
    seen << alert;
    // The chosen text picks the matching button; an empty or unmatched choice falls back to the
    // default button, and with no default nothing is pressed.
    const QString wanted = choose ? choose(alert) : QString();
    QAbstractButton *press = box->defaultButton();
    for (QAbstractButton *b : box->buttons()) {
        if (!wanted.isEmpty() && b->text() == wanted)
            press = b;
    }
    // QPointer skips the click if the button is gone when the timer fires; the box as timer
    // context drops it if the box is destroyed first.
    QPointer<QAbstractButton> target(press);
    // Pressed from a later pass, as a user would, not from inside the poll.
    QTimer::singleShot(0, box, [target] {
        if (target)
            target->click();
    });
}

void expectAccountRows(QTableView *table, const QStringList &names)
{
    // Pending layout is processed first so the rectangles below are current.
    QCoreApplication::processEvents();
    QAbstractItemModel *model = table->model();
    ASSERT_EQ(model->rowCount(), names.size());
    const QRect viewport = table->viewport()->rect();
    int below = viewport.top();
    // Each row must be on screen, start no higher than the previous row's bottom, hit-test back to
    // itself and show the expected name.
    for (int row = 0; row < names.size(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const QModelIndex index = model->index(row, 0);
        const QRect rect = table->visualRect(index);
        EXPECT_FALSE(rect.isEmpty());
        EXPECT_TRUE(viewport.contains(rect)) << rect.y() << "+" << rect.height() << " in " << viewport.height();
        EXPECT_GE(rect.top(), below);
        below = rect.bottom();
        EXPECT_EQ(table->indexAt(rect.center()), index);
        EXPECT_EQ(index.data().toString(), names[row]);
    }
}

// Returns true as soon as done() holds, false once more than ms milliseconds pass; each round runs
// events for up to 20 ms, then sleeps 5 ms.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Collects answered alerts until at least count have arrived or ms runs out, and returns however
// many were gathered, which may be fewer.
QList<alerts::Answered> answeredAlerts(int count, int ms)
{
    QList<alerts::Answered> ended;
    waitFor(
        [&] {
            ended += alerts::takeAnswered();
            return ended.size() >= count;
        },
        ms);
    return ended;
}

} // namespace apptest
