// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-gateway-cli: the gateway's settings, start and stop from a shell.
// main reads --json and the command, finds it in the command table
// (CommandTable.cpp), checks that the options belong to it, loads the
// preferences and hands over to the command's function.
#include "CliCommands.h"
#include "CliOutput.h"
#include "CorvaneVersion.h"

#include <QCoreApplication>

using namespace cli;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-gateway-cli"));

    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.removeAll(QStringLiteral("--json")) > 0)
        jsonOutput = true;
    if (args.isEmpty())
        return fail(kExitUsage, QStringLiteral("no command given"));
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")
        || args.first() == QLatin1String("help")) {
        printOut(usage());
        return kExitOk;
    }
    if (args.first() == QLatin1String("--version")) {
        printOut(QString::fromUtf8(corvane::kVersionText));
        return kExitOk;
    }
    const QString command = args.takeFirst();
    Arguments parsed;
    QString error;
    if (!parseArguments(args, &parsed, &error))
        return fail(kExitUsage, error);
    const Command *c = findCommand(command);
    if (!c)
        return fail(kExitUsage, QStringLiteral("unknown command \"%1\"").arg(command));

    // Options belong to the commands that take them.
    for (const QString &flag : std::as_const(parsed.flags)) {
        if (!c->option(flag))
            return fail(kExitUsage, QStringLiteral("%1 does not take %2").arg(command, flag));
    }
    for (auto it = parsed.values.cbegin(); it != parsed.values.cend(); ++it) {
        if (!c->option(it.key()))
            return fail(kExitUsage, QStringLiteral("%1 does not take %2").arg(command, it.key()));
    }

    Session session;
    int code = 0;
    if (c->readsPreferences && !load(session, &code))
        return code;
    return c->handler(parsed, session);
}
