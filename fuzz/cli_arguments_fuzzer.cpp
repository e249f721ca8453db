// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's reading of its arguments, without running a command.
// The input is the argument list, NUL-separated; an argument that names an
// option must never be taken for a password, and every option accepted must
// belong to the command.
#include "CliArguments.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList args;
    for (const QByteArray &arg : bytes.split('\0'))
        args.append(QString::fromUtf8(arg));

    cli::CommandLine line;
    QString error;
    if (!cli::parseCommandLine(args, &line, &error)) {
        if (error.isEmpty())
            abort();
        return 0;
    }
    if (line.request != cli::CommandLine::Request::Run)
        return 0;
    if (!line.command)
        abort();
    for (const QString &flag : std::as_const(line.arguments.flags)) {
        if (!line.command->option(flag) || line.command->option(flag)->value)
            abort();
    }
    for (auto it = line.arguments.values.cbegin(); it != line.arguments.values.cend(); ++it) {
        if (!line.command->option(it.key()) || !line.command->option(it.key())->value)
            abort();
    }
    if (line.arguments.values.contains(QStringLiteral("--password")))
        abort();
    gateway::AccountFields fields;
    (void)cli::applyAccountOptions(line.arguments, &fields, &error);
    return 0;
}
