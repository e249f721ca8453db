// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailLogFollower.h"

#include "TaskWrapper.h"

#include <QRegularExpression>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>

QString readableLogOutput(const QString &output)
{
    // tail's own words for a log the user may not read, in ours: on Debian
    // the mail log is for the group adm.
    static const QRegularExpression denied(
        QStringLiteral("^(/usr/bin/)?tail: cannot open '([^']*)' for reading: Permission denied$"),
        QRegularExpression::MultilineOption);
    if (!output.contains(QLatin1String("Permission denied")))
        return output;
    QString text = output;
    text.replace(denied, unreadableLogHint(QStringLiteral("\\2")));
    return text;
}

QString unreadableLogHint(const QString &path)
{
    const passwd *pw = ::getpwuid(::getuid());
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::getuid());
    return QStringLiteral("The mail log %1 can be read only by members of the group adm. To see it "
                          "here: sudo adduser %2 adm, then log out, log in again and start Corvane "
                          "Gateway again.")
        .arg(path, user);
}

QString mailLogAccessHint(const QString &readable)
{
    static const QRegularExpression hint(
        QStringLiteral("^The mail log \\S+ can be read only by members of the group adm\\..*$"),
        QRegularExpression::MultilineOption);
    return hint.match(readable).captured(0);
}

MailLogFollower::MailLogFollower(QObject *parent)
    : QObject(parent)
{ }

MailLogFollower::~MailLogFollower() = default;

void MailLogFollower::follow(const QString &path)
{
    // Followed by name and retried: the weekly rotation replaces the file,
    // and on a fresh machine it appears only once the log daemon writes
    // mail lines.
    tail.reset();
    tail = std::make_unique<TaskWrapper>(
        QStringList {QStringLiteral("/usr/bin/tail"), QStringLiteral("-n100"), QStringLiteral("-F"), path});
    connect(tail.get(), &TaskWrapper::outputReceived, this,
        [this](const QString &text) { emit textRead(readableLogOutput(text)); });
    tail->startProcess(false);
}

void MailLogFollower::stop()
{
    tail.reset();
}
