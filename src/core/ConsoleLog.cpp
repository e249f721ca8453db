// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConsoleLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <cstdio>
#include <syslog.h>
#include <unistd.h>

void consoleLog(const QString &message)
{
    // Checking the instance lets this run before the application object exists or after it is
    // gone; without one, or with an empty name, the fixed name is used.
    QString program = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    if (program.isEmpty())
        program = QStringLiteral("CorvaneGateway");
    const QString line = QStringLiteral("%1 %2[%3] %4\n")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                                 program, QString::number(getpid()), message);
    const QByteArray bytes = line.toUtf8();
    // The whole line goes out in one write and is flushed at once, so it is not left in the
    // stream's buffer.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void systemLog(const QString &message)
{
    QString program = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    if (program.isEmpty())
        program = QStringLiteral("CorvaneGateway");
    // openlog keeps the pointer: the identity must outlive the call.
    static QByteArray identity;
    identity = program.toUtf8();
    openlog(identity.constData(), LOG_PID, LOG_USER);
    // The "%s" format keeps any % in the message from being read as a conversion; the log is
    // opened and closed around each message.
    syslog(LOG_INFO, "%s", message.toUtf8().constData());
    closelog();
}
