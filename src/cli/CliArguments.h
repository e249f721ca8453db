// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: the usage text, the options after the command, and the
// account options applied to an account's fields.
#pragma once

#include "GatewayOperations.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace cli {

extern const char kUsage[];

struct Arguments {
    QStringList positional;
    QMap<QString, QString> values; // options with a value
    QStringList flags;             // options without one
    bool has(const char *flag) const { return flags.contains(QLatin1String(flag)); }
};

// Splits the arguments after the command; *error names what is wrong.
bool parseArguments(const QStringList &args, Arguments *out, QString *error);

// Applies the account options to `f` with the account sheet's couplings;
// *error names a contradiction.
bool applyAccountOptions(const Arguments &a, gateway::AccountFields *f, QString *error);

} // namespace cli
