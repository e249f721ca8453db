// SPDX-License-Identifier: GPL-3.0-or-later
// Drives BLAuthentication for the polkit tests, which run it as the
// unprivileged test user: polkit decides about the calling process, so the
// requests must come from a process of that user.
//
// Reads one operation a line from standard input, fields separated by tabs:
//   isauth|fetch|auth CMD...   exec PATH [ARG...]   getpid NAME
//   deauth   destroy
// and answers each with "RESULT <value> <milliseconds>" and "DONE". Beeps
// show as "BEEP", notifications as "NOTIFY <name>". Standard error is joined
// to standard output so that console lines keep their place among these.
#include "BLAuthentication.h"
#include "SystemBeep.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    setvbuf(stdout, nullptr, _IONBF, 0);

    auto auth = std::make_unique<BLAuthentication>();
    auto watch = [](BLAuthentication *a) {
        QObject::connect(a, &BLAuthentication::notificationPosted,
            [](const QString &name) { std::printf("NOTIFY %s\n", qPrintable(name)); });
    };
    watch(auth.get());
    QObject::connect(SystemBeep::instance(), &SystemBeep::beeped, [] { std::printf("BEEP\n"); });
    std::printf("READY %d\n", int(getpid()));

    std::string line;
    while (std::getline(std::cin, line)) {
        QStringList fields = QString::fromStdString(line).split(QLatin1Char('\t'));
        const QString op = fields.takeFirst();
        QElapsedTimer timer;
        timer.start();
        QString result;
        if (op == QLatin1String("isauth"))
            result = QString::number(auth->isAuthenticated(fields));
        else if (op == QLatin1String("fetch"))
            result = QString::number(auth->fetchPassword(fields));
        else if (op == QLatin1String("auth"))
            result = QString::number(auth->authenticate(fields));
        else if (op == QLatin1String("exec"))
            result = QString::number(auth->executeCommand(fields.value(0), fields.mid(1)));
        else if (op == QLatin1String("getpid"))
            result = QString::number(auth->getPID(fields.value(0)));
        else if (op == QLatin1String("deauth"))
            auth->deauthenticate();
        else if (op == QLatin1String("destroy")) {
            auth = std::make_unique<BLAuthentication>();
            watch(auth.get());
        } else
            result = QStringLiteral("unknown-op");
        std::printf("RESULT %s %lld\nDONE\n", qPrintable(result.isEmpty() ? QStringLiteral("-") : result),
            static_cast<long long>(timer.elapsed()));
    }
    return 0;
}
