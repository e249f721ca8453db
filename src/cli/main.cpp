// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-gateway-cli: the gateway's settings, start and stop from a shell.
// main reads --json and the command, checks that the options belong to it,
// loads the preferences and hands over to the command's function.
#include "CliCommands.h"
#include "CliOutput.h"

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
        printOut(QString::fromLatin1(kUsage));
        return kExitOk;
    }
    const QString command = args.takeFirst();
    Arguments parsed;
    QString error;
    if (!parseArguments(args, &parsed, &error))
        return fail(kExitUsage, error);

    // Options belong to the commands that take them.
    const bool accountCommand = command == QLatin1String("add") || command == QLatin1String("edit");
    const bool confirmCommand = command == QLatin1String("delete") || command == QLatin1String("import");
    static const QStringList exportOptions {
        QStringLiteral("--yaml"), QStringLiteral("--with-passwords"), QStringLiteral("--output")};
    static const QStringList syncOptions {QStringLiteral("--check"), QStringLiteral("--password-file")};
    const auto takes = [&](const QString &option) {
        if (exportOptions.contains(option))
            return command == QLatin1String("export");
        if (syncOptions.contains(option))
            return command == QLatin1String("sync");
        return option == QLatin1String("--yes") ? confirmCommand : accountCommand;
    };
    const QStringList options = parsed.flags + parsed.values.keys();
    for (const QString &option : options) {
        if (!takes(option))
            return fail(kExitUsage, QStringLiteral("%1 does not take %2").arg(command, option));
    }

    using Handler = int (*)(const Arguments &, Session &);
    struct Command {
        const char *name;
        Handler handler;
        bool readsPreferences;
    };
    static const Command commands[] = {
        {"status", cmdStatus, true},
        {"list", cmdList, true},
        {"show", cmdShow, true},
        {"add", cmdAdd, true},
        {"edit", cmdEdit, true},
        {"rename", cmdRename, true},
        {"delete", cmdDelete, true},
        {"set", cmdSet, true},
        {"apply", cmdApply, true},
        {"start", [](const Arguments &a, Session &) { return cmdStartStop(a, true); }, false},
        {"stop", [](const Arguments &a, Session &) { return cmdStartStop(a, false); }, false},
        {"check-now", [](const Arguments &a, Session &) { return cmdCheckNow(a); }, false},
        {"test", cmdTest, true},
        {"import", cmdImport, true},
        {"export", cmdExport, true},
        {"sync", cmdSync, true},
    };
    for (const Command &c : commands) {
        if (command != QLatin1String(c.name))
            continue;
        Session session;
        int code = 0;
        if (c.readsPreferences && !load(session, &code))
            return code;
        return c.handler(parsed, session);
    }
    return fail(kExitUsage, QStringLiteral("unknown command \"%1\"").arg(command));
}
