// SPDX-License-Identifier: GPL-3.0-or-later
#include "Alerts.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <utility>

namespace alerts {

namespace {
// Each button carries the reply it gives in this property.
const char kReply[] = "alertReply";

QPushButton *addButton(QMessageBox *box, const QString &title, QMessageBox::ButtonRole role, Reply reply)
{
    QPushButton *b = box->addButton(title, role);
    b->setProperty(kReply, static_cast<int>(reply));
    return b;
}

std::deque<Reply> &nextAnswers()
{
    static std::deque<Reply> answers;
    return answers;
}

QList<Answered> &answered()
{
    static QList<Answered> list;
    return list;
}

// Takes the next answer set by setNextAnswer with a record of what the
// alert said; false when no answer is waiting.
bool takeNextAnswer(QMessageBox *alert, bool onWindow, Answered *record)
{
    if (nextAnswers().empty())
        return false;
    record->reply = nextAnswers().front();
    nextAnswers().pop_front();
    record->title = alert->text();
    record->caption = alert->windowTitle();
    record->message = alert->informativeText();
    for (QAbstractButton *b : alert->buttons())
        record->buttons << b->text();
    record->onWindow = onWindow;
    return true;
}
} // namespace

void setNextAnswer(Reply reply)
{
    nextAnswers().push_back(reply);
}

QList<Answered> takeAnswered()
{
    return std::exchange(answered(), {});
}

int dropNextAnswers()
{
    const int count = static_cast<int>(nextAnswers().size());
    nextAnswers().clear();
    return count;
}

QString cancelTitle()
{
    return QCoreApplication::translate("alerts", "Cancel");
}

QMessageBox *create(Icon icon, const QString &title, const QString &message, const QString &defaultButton,
    const QString &alternateButton, const QString &otherButton, QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    switch (icon) {
    case Icon::Warning:
        box->setIcon(QMessageBox::Warning);
        break;
    case Icon::Information:
        box->setIcon(QMessageBox::Information);
        break;
    case Icon::Critical:
        box->setIcon(QMessageBox::Critical);
        break;
    case Icon::Question:
        box->setIcon(QMessageBox::Question);
        break;
    }
    box->setWindowTitle(title);
    box->setText(title);
    box->setTextFormat(Qt::PlainText);
    if (!message.isEmpty()) {
        box->setInformativeText(message);
        // setTextFormat covers the title only; the message (which quotes
        // files, servers and the helper) would otherwise be guessed to be
        // markup, links and all.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }

    QPushButton *def =
        addButton(box, defaultButton.isEmpty() ? QCoreApplication::translate("alerts", "OK") : defaultButton,
            QMessageBox::AcceptRole, Reply::Default);
    box->setDefaultButton(def);
    // The roles place the buttons in the desktop's order: "Cancel" is the
    // rejecting button, a second choice beside it ("Don't Save") the
    // destructive one.
    const auto roleOf = [&](const QString &titleOfButton, bool alone) {
        if (titleOfButton == cancelTitle())
            return QMessageBox::RejectRole;
        return alone ? QMessageBox::RejectRole : QMessageBox::DestructiveRole;
    };
    QPushButton *escape = nullptr;
    if (!alternateButton.isEmpty())
        escape = addButton(box, alternateButton, roleOf(alternateButton, otherButton.isEmpty()), Reply::Alternate);
    if (!otherButton.isEmpty())
        escape = addButton(box, otherButton, roleOf(otherButton, false), Reply::Other);
    // Escape presses the button that leaves things as they are: "Cancel"
    // where a panel has one, the only button otherwise.
    for (QAbstractButton *b : box->buttons()) {
        if (b->text() == cancelTitle())
            escape = static_cast<QPushButton *>(b);
    }
    box->setEscapeButton(escape ? escape : def);
    return box;
}

void setCaption(QMessageBox *alert, const QString &caption)
{
    alert->setWindowTitle(caption);
}

void setDefault(QMessageBox *alert, Reply reply)
{
    for (QAbstractButton *b : alert->buttons()) {
        auto *push = qobject_cast<QPushButton *>(b);
        if (push && b->property(kReply).toInt() == static_cast<int>(reply))
            alert->setDefaultButton(push);
    }
}

Reply replyOf(QMessageBox *alert)
{
    QAbstractButton *b = alert->clickedButton();
    if (!b || !b->property(kReply).isValid())
        return Reply::Other;
    return static_cast<Reply>(b->property(kReply).toInt());
}

Reply exec(QMessageBox *alert)
{
    Answered record;
    if (takeNextAnswer(alert, false, &record)) {
        delete alert;
        answered().append(record);
        return record.reply;
    }
    alert->setWindowModality(Qt::ApplicationModal);
    alert->exec();
    const Reply reply = replyOf(alert);
    delete alert;
    return reply;
}

Reply warning(const QString &title, const QString &message, const QString &defaultButton,
    const QString &alternateButton, const QString &otherButton)
{
    return exec(create(Icon::Warning, title, message, defaultButton, alternateButton, otherButton));
}

Reply critical(const QString &title, const QString &message, const QString &defaultButton,
    const QString &alternateButton, const QString &otherButton)
{
    return exec(create(Icon::Critical, title, message, defaultButton, alternateButton, otherButton));
}

Reply information(const QString &title, const QString &message, const QString &defaultButton,
    const QString &alternateButton, const QString &otherButton)
{
    return exec(create(Icon::Information, title, message, defaultButton, alternateButton, otherButton));
}

void open(QMessageBox *alert, QWidget *window, std::function<void(Reply)> finished)
{
    if (window && alert->parentWidget() != window)
        alert->setParent(window, alert->windowFlags());
    alert->setWindowModality(Qt::WindowModal);
    Answered record;
    if (takeNextAnswer(alert, window != nullptr, &record)) {
        // Recorded once the reply is given, so a test that sees the record
        // sees what the reply did.
        QTimer::singleShot(0, alert, [alert, record, finished = std::move(finished)] {
            alert->deleteLater();
            answered().append(record);
            if (finished)
                finished(record.reply);
        });
        return;
    }
    QObject::connect(alert, &QMessageBox::finished, alert, [alert, finished = std::move(finished)](int) {
        const Reply reply = replyOf(alert);
        alert->hide();
        alert->deleteLater();
        if (finished)
            finished(reply);
    });
    alert->open();
}

} // namespace alerts
