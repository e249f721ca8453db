// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-gateway-cli: the gateway's settings, start and stop from a shell.
// main reads the command line (parseCommandLine: --json, the command from the
// command table in CommandTable.cpp, its options), loads the preferences and
// hands over to the command's function.
#include "CliCommands.h"
#include "CliOutput.h"
#include "CorvaneVersion.h"

#include <QCoreApplication>

using namespace cli;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-gateway-cli"));

    CommandLine line;
    QString error;
    const bool parsed = parseCommandLine(QCoreApplication::arguments().mid(1), &line, &error);
    jsonOutput = line.json;
    if (!parsed)
        return fail(kExitUsage, error);
    if (line.request == CommandLine::Request::Help) {
        printOut(usage());
        return kExitOk;
    }
    if (line.request == CommandLine::Request::Version) {
        printOut(QString::fromUtf8(corvane::kVersionText));
        return kExitOk;
    }

    Session session;
    int code = 0;
    if (line.command->readsPreferences && !load(session, &code))
        return code;
    return line.command->handler(line.arguments, session);
}
